// Interface languages, the message function and the loading of published translation catalogues.
import { useSyncExternalStore } from "react";
import { invoke } from "../host/api";
import { BUILTIN_ENGLISH } from "./builtinMessages";
import { store_set } from "../store";

export interface UiLanguage {
  readonly code: string;
  readonly label: string;
  readonly aliases: readonly string[];
}

function row(code: string, label: string, aliases: string[]): UiLanguage {
  return Object.freeze({ code, label, aliases: Object.freeze(aliases) });
}

export const LANGUAGES: readonly UiLanguage[] = Object.freeze([
  row("en", "English", ["en-US", "en-GB", "en"]),
  row("ja", "日本語", ["ja-JP", "ja"]),
  row("uk", "Українська", ["uk-UA", "uk"]),
  row("pt-BR", "Português", ["pt-BR", "pt-PT", "pt"]),
  row("ko", "한국어", ["ko-KR", "ko"]),
  row("tr", "Türkçe", ["tr-TR", "tr"]),
  row("de", "Deutsch", ["de-DE", "de"]),
  row("fr", "Français", ["fr-FR", "fr-CA", "fr"]),
  row("id", "Bahasa Indonesia", ["id-ID", "id"]),
  row("es-419", "Español", ["es-419", "es-MX", "es-AR", "es-CO", "es-ES", "es"]),
  row("it", "Italiano", ["it-IT", "it"]),
  row("pl", "Polski", ["pl-PL", "pl"]),
  row("ro", "Română", ["ro-RO", "ro"]),
  row("ru", "Русский", ["ru-RU", "ru"]),
  row("ar", "العربية", ["ar-SA", "ar-AE", "ar-EG", "ar"]),
  row("th", "ไทย", ["th-TH", "th"]),
  row("vi", "Tiếng Việt", ["vi-VN", "vi"]),
]);

export const LANGUAGE_CONFIG = Object.freeze({
  defaultLanguage: "en",
  fallbackLanguage: "en",
  storeKey: "settings-language",
  manifestPath: "/i18n/manifest.json",
});

export type Messages = Readonly<Record<string, string>>;

export interface LanguageState {
  readonly language: string;
  readonly requestedLanguage: string;
  readonly messages: Messages;
  readonly loading: boolean;
  readonly error: string;
}

export const builtin_messages: Messages = BUILTIN_ENGLISH;

const UNAVAILABLE_KEY = "settings.language.unavailable";
const UNAVAILABLE_TEXT = "This language catalog is not available yet. English is being used.";

let state: LanguageState = Object.freeze({
  language: "en",
  requestedLanguage: "en",
  messages: builtin_messages,
  loading: false,
  error: "",
});
const listeners = new Set<() => void>();
// Each load takes a number; only the newest one may apply its outcome, so a slow answer for an
// earlier choice never replaces a later one.
let latestLoad = 0;

function replace_state(next: Omit<LanguageState, never>): void {
  state = Object.freeze({ ...next });
  for (const listener of [...listeners]) {
    try {
      listener();
    } catch (err) {
      console.error(err);
    }
  }
}

export function language_state(): LanguageState {
  return state;
}

export function current_language(): string {
  return state.language;
}

export function subscribe_language(listener: () => void): () => void {
  listeners.add(listener);
  return () => {
    listeners.delete(listener);
  };
}

const PLACEHOLDER_RE = /\{([A-Za-z0-9_]+)\}/g;

/** Fills "{name}" placeholders; a placeholder without a value stays as written. */
export function format_message(text: string, params?: Record<string, unknown> | null): string {
  if (!params) return text;
  return text.replace(PLACEHOLDER_RE, (whole, name: string) => {
    if (!Object.prototype.hasOwnProperty.call(params, name)) return whole;
    const value = params[name];
    return value === null || value === undefined ? whole : String(value);
  });
}

/** The text of a key in the language in force: catalogue, built-in English, the fallback, or the key. */
export function t(key: string, fallback?: string | null, params?: Record<string, unknown> | null): string {
  const own = Object.prototype.hasOwnProperty;
  let template: string | undefined | null;
  if (own.call(state.messages, key)) template = state.messages[key];
  if ((template === undefined || template === null) && own.call(builtin_messages, key)) template = builtin_messages[key];
  if (template === undefined || template === null) template = fallback;
  if (template === undefined || template === null) template = key;
  return format_message(template, params);
}

export function find_language(value: unknown): UiLanguage | undefined {
  if (typeof value !== "string" || !value) return undefined;
  const wanted = value.toLowerCase();
  return LANGUAGES.find((l) => l.code.toLowerCase() === wanted || l.aliases.some((a) => a.toLowerCase() === wanted));
}

function primary(tag: string): string {
  return tag.split("-")[0].toLowerCase();
}

/** The interface language for the browser's preferred languages, in their order; "en" when none fits. */
export function detect_language(preferred?: readonly string[], single?: string): string {
  const nav = typeof navigator !== "undefined" ? navigator : undefined;
  const list = preferred ?? nav?.languages ?? [];
  const one = single ?? nav?.language ?? "";
  const candidates = [...list, one].filter((c): c is string => typeof c === "string" && c.trim() !== "");
  for (const candidate of candidates) {
    const exact = find_language(candidate);
    if (exact) return exact.code;
    const sub = primary(candidate);
    const byPrimary = LANGUAGES.find((l) => l.aliases.some((a) => primary(a) === sub));
    if (byPrimary) return byPrimary.code;
  }
  return LANGUAGE_CONFIG.fallbackLanguage;
}

const CATALOG_KEY_RE = /^[A-Za-z][A-Za-z0-9_.-]+$/;

/** The built-in dictionary with a published catalogue's usable entries laid over it. */
export async function load_catalog_messages(code: string): Promise<Messages> {
  if (code === "en") return builtin_messages;
  const answer = await invoke<{ messages?: unknown } | null>("i18n_catalog", { locale: code });
  const messages = answer && typeof answer === "object" ? answer.messages : undefined;
  if (!messages || typeof messages !== "object" || Array.isArray(messages)) throw new Error("invalid catalog payload");
  const merged: Record<string, string> = { ...builtin_messages };
  for (const [key, text] of Object.entries(messages as Record<string, unknown>)) {
    if (!CATALOG_KEY_RE.test(key)) continue;
    if (typeof text !== "string" || text.trim() === "") continue;
    merged[key] = text;
  }
  return Object.freeze(merged);
}

function persist_language(code: string): void {
  void store_set(LANGUAGE_CONFIG.storeKey, code);
}

/** Switches the interface language; resolves with the code in force afterwards. */
export async function set_language(requested: unknown, persist = true): Promise<string> {
  const code = find_language(requested)?.code ?? "en";
  const load = ++latestLoad;
  replace_state({ ...state, loading: true, requestedLanguage: code, error: "" });
  try {
    const messages = await load_catalog_messages(code);
    if (load !== latestLoad) return state.language;
    replace_state({ language: code, requestedLanguage: code, messages, loading: false, error: "" });
    if (persist) persist_language(code);
    return code;
  } catch (err) {
    if (load !== latestLoad) return state.language;
    console.warn("[i18n] catalog load failed:", code, err);
    replace_state({
      language: "en",
      requestedLanguage: code,
      messages: builtin_messages,
      loading: false,
      error: builtin_messages[UNAVAILABLE_KEY] ?? UNAVAILABLE_TEXT,
    });
    if (persist) persist_language(code);
    return "en";
  }
}

/** The stored language, else the detected one; never persisted. */
export async function boot_language(): Promise<string> {
  let stored: unknown = null;
  try {
    stored = await invoke("data_get", { key: LANGUAGE_CONFIG.storeKey });
  } catch {
    stored = null;
  }
  const wanted = typeof stored === "string" && stored ? stored : detect_language();
  return set_language(wanted, false);
}

/** Asks for the requested language again (retries a catalogue that could not be loaded before). */
export function reload_language(): Promise<string> {
  return set_language(state.requestedLanguage, false);
}

/** Label of a catalogue item: its localized text, its key's translation, or its base text. */
export function resolve_label(item: unknown, field = "label", dflt: unknown = ""): string {
  if (typeof item === "string") return item;
  if (item === null || typeof item !== "object" || Array.isArray(item)) return dflt === null || dflt === undefined ? "" : String(dflt);
  const obj = item as Record<string, unknown>;
  const localized = obj.localized;
  if (localized && typeof localized === "object") {
    const text = (localized as Record<string, unknown>)[field];
    if (typeof text === "string" && text.trim() !== "") return text;
  }
  let base: string;
  if (obj[field] !== undefined) base = String(obj[field]);
  else if (dflt === null) base = obj.id !== undefined && obj.id !== null ? String(obj.id) : "";
  else base = dflt === undefined ? "" : String(dflt);
  const key = obj[field + "Key"];
  if (typeof key === "string" && key) return t(key, base);
  return base;
}

export interface LanguageHook extends LanguageState {
  languages: readonly UiLanguage[];
  setLanguage: typeof set_language;
  t: typeof t;
}

/** Re-renders the calling component on every language change. */
export function use_language(): LanguageHook {
  const current = useSyncExternalStore(subscribe_language, language_state, language_state);
  return { ...current, languages: LANGUAGES, setLanguage: set_language, t };
}
