// The page's only persistent data: the application store, reached through the host.
import { invoke } from "./host/api";

/** Every store key the page reads or writes; per-profile keys are a prefix followed by the profile id. */
export const STORE_KEYS = Object.freeze({
  language: "settings-language",
  provider: "settings-provider",
  rcon: "settings-rcon",
  loginEmail: "auth-login-email",
  tiktokUsername: "tiktok-username",
  eventFilterSearch: "event-filter-search",
  eventFilterTypes: "event-filter-types",
  profiles: "profiles",
  creatorFunctionsPrefix: "creator-functions-",
  widgetPrefsPrefix: "widget-prefs-",
  tablePrefsPrefix: "table-prefs-",
  playerIdPrefix: "profile-player-id-",
  gtaTextStylePrefix: "gta-text-style-",
});

export const creator_functions_key = (profileId: string) => STORE_KEYS.creatorFunctionsPrefix + profileId;
export const widget_prefs_key = (profileId: string) => STORE_KEYS.widgetPrefsPrefix + profileId;
export const table_prefs_key = (profileId: string) => STORE_KEYS.tablePrefsPrefix + profileId;
export const player_id_key = (profileId: string) => STORE_KEYS.playerIdPrefix + profileId;
export const gta_text_style_key = (profileId: string) => STORE_KEYS.gtaTextStylePrefix + profileId;

/** The stored value, or the default when it is absent, null or the read fails. */
export async function store_get<T>(key: string, dflt: T): Promise<T> {
  try {
    const value = await invoke<T | null | undefined>("data_get", { key });
    return value === null || value === undefined ? dflt : value;
  } catch {
    return dflt;
  }
}

export async function store_set(key: string, value: unknown): Promise<void> {
  try {
    await invoke("data_set", { key, value });
  } catch (err) {
    console.error("store set:", err);
  }
}

export async function store_delete(key: string): Promise<void> {
  try {
    await invoke("data_delete", { key });
  } catch (err) {
    console.error("store delete:", err);
  }
}
