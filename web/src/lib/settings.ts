// Addresses of the maker, chosen when the front end is built (VITE_QM_* in the build's
// environment). The defaults are placeholders under the project's own name.
const env = import.meta.env;

export const WEBSITE_URL: string = env.VITE_QM_WEBSITE_URL ?? 'https://quillmarsh.app';
// The code-hosting site that holds the maker's repositories; links into it open unchanged.
export const CODE_HOST_URL: string = env.VITE_QM_CODE_HOST_URL ?? 'https://code.quillmarsh.app';
export const SOURCE_REPOSITORY_URL: string = env.VITE_QM_SOURCE_REPOSITORY_URL ?? `${CODE_HOST_URL}/quillmarsh`;
export const TRANSLATIONS_REPOSITORY_URL: string = env.VITE_QM_TRANSLATIONS_REPOSITORY_URL ?? `${CODE_HOST_URL}/quillmarsh-i18n`;
export const DISCUSSION_URL: string = env.VITE_QM_DISCUSSION_URL ?? `${CODE_HOST_URL}/quillmarsh/discussions`;
export const FEEDBACK_EMAIL: string = env.VITE_QM_FEEDBACK_EMAIL ?? 'feedback@quillmarsh.app';
// The chat groups of the Chinese-speaking users, and their QR codes on the release server.
export const RELEASE_SERVER_URL: string = env.VITE_QM_RELEASE_SERVER_URL ?? 'https://releases.quillmarsh.app';
export const CHAT_GROUPS = {
  wechat: { number: env.VITE_QM_WECHAT_GROUP ?? '0000000000', qr: `${RELEASE_SERVER_URL}/res/qr/wechat.png` },
  qq: { number: env.VITE_QM_QQ_GROUP ?? '0000000000', qr: `${RELEASE_SERVER_URL}/res/qr/qq.png` },
};

// The maker's download page in the given language.
export function download_page_url(lang: string | undefined): string {
  return `${WEBSITE_URL}/${lang ?? ''}`;
}
