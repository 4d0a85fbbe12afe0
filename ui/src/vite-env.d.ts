/// <reference types="vite/client" />

interface ImportMetaEnv {
  readonly VITE_BRIMO_BUILTIN_LIVE_ORIGIN?: string;
  readonly VITE_BRIMO_BUILTIN_CONTENT_ORIGIN?: string;
  readonly VITE_BRIMO_DEFAULT_RCON_PASSWORD?: string;
}
declare const __APP_VERSION__: string;
