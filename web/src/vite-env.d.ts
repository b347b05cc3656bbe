/// <reference types="vite/client" />

interface ImportMetaEnv {
  readonly VITE_QM_WEBSITE_URL?: string;
  readonly VITE_QM_CODE_HOST_URL?: string;
}
