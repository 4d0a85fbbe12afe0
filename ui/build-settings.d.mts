// Types of build-settings.mjs, for the page's tests.
export declare const PAGE_SETTINGS: Readonly<Record<string, string>>;
export declare function parseSettings(text: string, where: string): Readonly<Record<string, string>>;
export declare function pageBuildSettings(env?: Record<string, string | undefined>): Readonly<Record<string, string>>;
