/// <reference types="vite/client" />

interface ImportMetaEnv {
  readonly VITE_QM_WEBSITE_URL?: string;
  readonly VITE_QM_CODE_HOST_URL?: string;
  readonly VITE_QM_SOURCE_REPOSITORY_URL?: string;
  readonly VITE_QM_TRANSLATIONS_REPOSITORY_URL?: string;
  readonly VITE_QM_DISCUSSION_URL?: string;
  readonly VITE_QM_FEEDBACK_EMAIL?: string;
  readonly VITE_QM_RELEASE_SERVER_URL?: string;
  readonly VITE_QM_WECHAT_GROUP?: string;
  readonly VITE_QM_QQ_GROUP?: string;
}
