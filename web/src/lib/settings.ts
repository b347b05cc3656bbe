// Addresses of the maker, chosen when the front end is built.
export const WEBSITE_URL: string = import.meta.env.VITE_QM_WEBSITE_URL ?? 'https://quillmarsh.app';
export const CODE_HOST_URL: string = import.meta.env.VITE_QM_CODE_HOST_URL ?? 'https://github.com/quillmarsh';
