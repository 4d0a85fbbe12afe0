/// <reference types="vite/client" />

declare const __APP_VERSION__: string;
// The host's build settings, filled in by the page build (vite.config.ts, build-settings.mjs).
declare const __BRIMO_BUILTIN_LIVE_ORIGIN__: string;
declare const __BRIMO_BUILTIN_CONTENT_ORIGIN__: string;
declare const __BRIMO_DEFAULT_RCON_PASSWORD__: string;
