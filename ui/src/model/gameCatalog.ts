// The page's single copy of the game catalogue: games, presets, preset profiles and the game
// language packs that translate them in the interface language.
//
// Exports (stable):
//   loading   load_game_catalog(), load_game_translations(language?), load_game_preset(gameId)
//   reading   game_options(), game_kind(id), game_has_relay(id), game_action_payload(id), game_label(id),
//             localized_preset(gameId), preset_profiles(), find_preset_profile(value), game_cover(id),
//             preset_cover(value), game_image_url(path), profile_cover_url(profile), preset_cover_url(value),
//             localize_integrations(list), localize_downloads(list), catalog_games()
//   checking  validate_game_pack(pack, expected), GamePackError, GAME_PACK_LOCALES
//   change    use_game_catalog() (React hook: the version), subscribe_game_catalog(callback), catalog_version()
//   shell     catalog_notice(outcome, t), CatalogOutcome
// No failure is shown here: loads return their outcome, packs that fail are only warned about.
import { useSyncExternalStore } from "react";
import { invoke } from "../host/api";
import { current_language, subscribe_language, t } from "../i18n/language";
import { error_text, message_text, parse_ui_message } from "../i18n/uiMessage";
import { content_url } from "../origins";

type Obj = Record<string, unknown>;
export type GameMeta = Obj & { id: string; label?: string; kind?: string; presetProfiles?: unknown[] };

export interface CatalogOutcome {
  updated: string[];
  offline: boolean;
  errors: string[];
  games: Obj[];
  translations?: TranslationOutcome;
  error?: string;
  /** The host has no games catalogue in this build: nothing to tell the user about. */
  unavailable?: boolean;
}

export interface TranslationOutcome {
  language: string;
  loaded: string[];
  errors: Array<{ gameId?: string; error: unknown }>;
  stale?: boolean;
}

const NOT_AVAILABLE = "rust.common.notAvailable";
const MAX_PACK_REQUESTS = 4;

const is_object = (v: unknown): v is Obj => v !== null && typeof v === "object" && !Array.isArray(v);

// ---- store state ----

const state = {
  games: [] as GameMeta[],
  localizedGames: [] as GameMeta[],
  presets: {} as Record<string, Obj>,
  localizedPresets: {} as Record<string, Obj>,
  translations: {} as Record<string, Readonly<Record<string, string>>>,
  loaded: false,
  offline: false,
  version: 0,
  pending: null as Promise<CatalogOutcome> | null,
  requestNo: 0,
  language: "",
  subscribers: new Set<() => void>(),
  followingLanguage: false,
};

function notify(): void {
  state.version++;
  for (const callback of [...state.subscribers]) {
    try {
      callback();
    } catch (err) {
      console.error("[catalog] subscriber failed:", err);
    }
  }
}

export function subscribe_game_catalog(callback: () => void): () => void {
  state.subscribers.add(callback);
  return () => state.subscribers.delete(callback);
}

export const catalog_version = () => state.version;

/** Re-renders the calling component on every change of the store; the value is the version. */
export function use_game_catalog(): number {
  return useSyncExternalStore(subscribe_game_catalog, catalog_version, catalog_version);
}

// ---- language packs ----

export const GAME_PACK_LOCALES = Object.freeze([
  "en", "ja", "uk", "pt-BR", "ko", "tr", "de", "fr", "id", "es-419", "it", "pl", "ro", "ru", "ar", "th", "vi",
]);
const LOCALES = new Set<string>(GAME_PACK_LOCALES);
const MAX_PACK_BYTES = 8 * 1024 * 1024;
const MAX_MESSAGES = 50_000;
const FORBIDDEN_PARTS = new Set(["__proto__", "prototype", "constructor"]);

export class GamePackError extends Error {
  constructor(name: string) {
    super(name);
    this.name = "GamePackError";
  }
}

const is_hex = (c: number) => (c >= 48 && c <= 57) || (c >= 65 && c <= 70) || (c >= 97 && c <= 102);

function valid_key(key: string): boolean {
  if (key.length < 1 || key.length > 512 || !/^[A-Za-z0-9][A-Za-z0-9._~%+-]*$/.test(key)) return false;
  for (const part of key.split(".")) {
    if (!part) return false;
    for (let i = 0; i < part.length; i++) {
      if (part[i] === "%" && !(is_hex(part.charCodeAt(i + 1)) && is_hex(part.charCodeAt(i + 2)))) return false;
    }
    let decoded: string;
    try {
      decoded = decodeURIComponent(part);
    } catch {
      return false;
    }
    if (FORBIDDEN_PARTS.has(part) || FORBIDDEN_PARTS.has(decoded)) return false;
  }
  return true;
}

const is_space = (c: string) => c === " " || c === "\t" || c === "\n" || c === "\r" || c === "\f" || c === "\v";
const is_letter = (c: string | undefined) => c !== undefined && /^[A-Za-z]$/.test(c);

// A tag opening: "<", spaces, an optional "/", spaces, a letter. Scanned by hand: one pass per text.
function has_tag(text: string): boolean {
  for (let i = text.indexOf("<"); i >= 0; i = text.indexOf("<", i + 1)) {
    let j = i + 1;
    while (j < text.length && is_space(text[j])) j++;
    if (text[j] === "/") j++;
    while (j < text.length && is_space(text[j])) j++;
    if (is_letter(text[j])) return true;
  }
  return false;
}

function has_control(text: string): boolean {
  for (let i = 0; i < text.length; i++) {
    const c = text.charCodeAt(i);
    if (c <= 8 || c === 11 || c === 12 || (c >= 14 && c <= 31) || c === 127) return true;
  }
  return false;
}

function valid_text(value: unknown): boolean {
  return typeof value === "string" && value.trim() !== "" && value.length <= 4096 && !has_tag(value) && !has_control(value);
}

export interface PackExpectation {
  gameId?: string;
  locale?: string;
  presetHash?: string;
  sourceHash?: string;
}

/** The pack's messages as a frozen map; throws GamePackError naming the first rule broken. */
export function validate_game_pack(pack: unknown, expected: PackExpectation = {}): Readonly<Record<string, string>> {
  const fail = (name: string): never => {
    throw new GamePackError(name);
  };
  if (!is_object(pack) || pack.schemaVersion !== 1) fail("invalid_game_i18n_pack");
  const p = pack as Obj;
  if (typeof p.gameId !== "string" || !/^[A-Za-z0-9_-]{1,64}$/.test(p.gameId) || p.sourceLocale !== "en") fail("invalid_game_i18n_identity");
  if (typeof p.locale !== "string" || !LOCALES.has(p.locale)) fail("invalid_game_i18n_locale");
  if (typeof p.presetHash !== "string" || !/^[0-9a-f]{16}$/.test(p.presetHash)) fail("invalid_game_i18n_hash");
  if (typeof p.sourceHash !== "string" || !/^[0-9a-f]{64}$/.test(p.sourceHash)) fail("invalid_game_i18n_hash");
  if (expected.gameId && p.gameId !== expected.gameId) fail("game_i18n_game_mismatch");
  if (expected.locale && p.locale !== expected.locale) fail("game_i18n_locale_mismatch");
  if (expected.presetHash && p.presetHash !== expected.presetHash) fail("game_i18n_preset_mismatch");
  if (expected.sourceHash && p.sourceHash !== expected.sourceHash) fail("game_i18n_source_mismatch");
  if (!is_object(p.messages)) fail("invalid_game_i18n_messages");
  const entries = Object.entries(p.messages as Obj);
  if (entries.length < 1 || entries.length > MAX_MESSAGES) fail("invalid_game_i18n_message_count");
  for (const [key] of entries) if (!valid_key(key)) fail("invalid_game_i18n_key");
  for (const [, value] of entries) if (!valid_text(value)) fail("invalid_game_i18n_value");
  if (new TextEncoder().encode(JSON.stringify(pack)).length > MAX_PACK_BYTES) fail("game_i18n_pack_too_large");
  const map: Record<string, string> = Object.create(null);
  for (const [key, value] of entries) map[key] = value as string;
  return Object.freeze(map);
}

// ---- applying translations ----

type Msgs = Readonly<Record<string, string>> | undefined;

/** A key part: the element's l10nId, else its id, else the fallback, percent-encoded. */
export function key_segment(element: unknown, fallback: unknown): string {
  const e = is_object(element) ? element : {};
  const raw = e.l10nId ?? e.id ?? fallback;
  return encode_part(String(raw ?? ""));
}

function encode_part(text: string): string {
  return encodeURIComponent(text).replace(/[.!'()*]/g, (c) => "%" + c.charCodeAt(0).toString(16).toUpperCase());
}

/** The element with localized[field] set from the pack, or the same element when nothing applies. */
function loc<T>(element: T, fields: Array<[field: string, key: string]>, msgs: Msgs): T {
  if (!msgs || !is_object(element)) return element;
  let added: Obj | null = null;
  for (const [field, key] of fields) {
    const text = msgs[key];
    if (typeof element[field] === "string" && typeof text === "string" && text.trim()) (added ??= {})[field] = text;
  }
  if (!added) return element;
  const previous = is_object(element.localized) ? element.localized : {};
  return { ...element, localized: { ...previous, ...added } } as T;
}

/** Maps a list, keeping the list itself when no element changed. */
function map_same<T>(list: T[], fn: (item: T, index: number) => T): T[] {
  let changed = false;
  const out = list.map((item, i) => {
    const next = fn(item, i);
    if (next !== item) changed = true;
    return next;
  });
  return changed ? out : list;
}

function with_field<T>(element: T, field: string, value: unknown): T {
  return (element as Obj)[field] === value ? element : ({ ...(element as Obj), [field]: value } as T);
}

const OPTION_LISTS: Array<[list: string, part: string]> = [
  ["choices", "choice"],
  ["positions", "position"],
  ["colors", "color"],
  ["weapons", "weapon"],
];
const INPUT_FIELDS = ["label", "levelLabel", "distanceLabel", "choiceLabel", "positionLabel", "hint", "placeholder"];

function loc_options<T>(owner: T, parts: string, msgs: Msgs): T {
  if (!is_object(owner)) return owner;
  let out = owner;
  for (const [list, part] of OPTION_LISTS) {
    const value = (out as Obj)[list];
    if (!Array.isArray(value)) continue;
    const next = map_same(value, (entry, i) => {
      const key = `${parts}.${part}.${key_segment(entry, i)}.label`;
      return loc(entry, [["label", key]], msgs);
    });
    out = with_field(out, list, next);
  }
  const input = (out as Obj).needsInput;
  if (is_object(input)) {
    const inputParts = `${parts}.input.${key_segment(input, "value")}`;
    let next = loc(input, INPUT_FIELDS.map((f): [string, string] => [f, `${inputParts}.${f}`]), msgs);
    if (next === input) next = loc_options(input, inputParts, msgs);
    else next = loc_options(next, inputParts, msgs);
    out = with_field(out, "needsInput", next);
  }
  return out;
}

function loc_entry<T>(entry: T, parts: string, msgs: Msgs): T {
  return loc_options(loc(entry, [["label", `${parts}.label`]], msgs), parts, msgs);
}

function loc_category(category: unknown, key: string, msgs: Msgs): unknown {
  if (!is_object(category)) return category;
  const parts = `category.${key_segment(category, key)}`;
  let out = loc_entry(category, parts, msgs);
  if (Array.isArray(out.groups)) {
    out = with_field(out, "groups", map_same(out.groups, (g, i) => loc(g, [["label", `${parts}.group.${key_segment(g, i)}.label`]], msgs)));
  }
  if (is_object(out.needsPosition)) {
    const position = loc(out.needsPosition, [["rowLabel", `${parts}.position.rowLabel`], ["colLabel", `${parts}.position.colLabel`]], msgs);
    out = with_field(out, "needsPosition", position);
  }
  for (const [list, part] of [["items", "item"], ["prepend", "prepend"], ["append", "append"]] as const) {
    const value = out[list];
    if (Array.isArray(value)) out = with_field(out, list, map_same(value, (item, i) => loc_entry(item, `${parts}.${part}.${key_segment(item, i)}`, msgs)));
  }
  return out;
}

function localize_preset(preset: Obj, msgs: Msgs): Obj {
  const out: Obj = {};
  for (const [key, value] of Object.entries(preset)) {
    if (key === "__lists__") {
      const lists: Obj = {};
      if (is_object(value)) {
        for (const [name, list] of Object.entries(value)) {
          const parts = `list.${encode_part(name)}`;
          lists[name] = Array.isArray(list) ? list.map((item, i) => loc_entry(item, `${parts}.item.${key_segment(item, i)}`, msgs)) : list;
        }
      }
      out[key] = lists;
    } else {
      out[key] = loc_category(value, key, msgs);
    }
  }
  return out;
}

function localize_game(game: GameMeta, msgs: Msgs): GameMeta {
  let out = loc(game, [["label", "game.label"], ["description", "game.description"]], msgs);
  if (Array.isArray(out.presetProfiles)) {
    const profiles = map_same(out.presetProfiles, (profile) => {
      if (!is_object(profile)) return profile;
      const parts = `profile.${key_segment(profile, "profile")}`;
      let p = loc(profile, [["label", `${parts}.label`]], msgs);
      if (Array.isArray(p.functions)) {
        const fns = map_same(p.functions, (fn, fi) => {
          if (!is_object(fn)) return fn;
          const fparts = `${parts}.function.${key_segment(fn, fi)}`;
          let f = loc(fn, [["name", `${fparts}.name`]], msgs);
          if (Array.isArray(f.actions)) {
            const actions = map_same(f.actions, (a, ai) => loc(a, [["label", `${fparts}.action.${key_segment(a, ai)}.label`]], msgs));
            f = with_field(f, "actions", actions);
          }
          return f;
        });
        p = with_field(p, "functions", fns);
      }
      return p;
    });
    out = with_field(out, "presetProfiles", profiles);
  }
  return out;
}

function recompute(): void {
  state.localizedGames = map_same(state.games, (g) => localize_game(g, state.translations[g.id]));
  const presets: Record<string, Obj> = {};
  for (const [id, preset] of Object.entries(state.presets)) presets[id] = localize_preset(preset, state.translations[id]);
  state.localizedPresets = presets;
}

// ---- loading ----

export function load_game_catalog(): Promise<CatalogOutcome> {
  if (!state.pending) state.pending = fetch_catalog();
  return state.pending;
}

function follow_language(): void {
  if (state.followingLanguage) return;
  state.followingLanguage = true;
  subscribe_language(() => {
    const language = current_language();
    if (language === state.language) return;
    if (!state.loaded) {
      state.language = language;
      return;
    }
    load_game_translations(language).catch((err) => console.warn("[catalog:i18n] refresh failed:", err));
  });
}

async function fetch_catalog(): Promise<CatalogOutcome> {
  follow_language();
  let answer: Obj;
  try {
    const raw = await invoke<unknown>("games_catalog");
    answer = is_object(raw) ? raw : {};
  } catch (err) {
    state.loaded = true;
    state.offline = true;
    notify();
    if (parse_ui_message(err).code === NOT_AVAILABLE) return { updated: [], offline: true, errors: [], games: [], unavailable: true };
    console.warn("[catalog] load failed:", err);
    return {
      updated: [],
      offline: true,
      errors: [],
      games: [],
      error: error_text(err, "catalog.loadError", "Could not load the game catalog. Check that you are logged in and the server is running."),
    };
  }
  state.games = (Array.isArray(answer.games) ? answer.games : []).filter(
    (g): g is GameMeta => is_object(g) && typeof g.id === "string" && g.id !== "",
  );
  recompute();
  state.offline = Boolean(answer.offline);
  state.loaded = true;
  notify();
  let translations: TranslationOutcome;
  try {
    translations = await load_game_translations(state.language || undefined);
  } catch (error) {
    console.warn("[catalog:i18n] initial refresh failed:", error);
    translations = { language: state.language, loaded: [], errors: [{ error }] };
  }
  const errors = (Array.isArray(answer.errors) ? answer.errors : []).map((e) => message_text(e, "A game preset could not be loaded."));
  if (errors.length) console.warn("[catalog] partial failures:", errors);
  const updated = Array.isArray(answer.updated) ? answer.updated.map((u) => String(u)) : [];
  return { updated, offline: state.offline, errors, games: state.games, translations };
}

export async function load_game_translations(requested?: string): Promise<TranslationOutcome> {
  const language = requested || current_language() || "en";
  const request = ++state.requestNo;
  state.language = language;
  state.translations = {};
  recompute();
  if (state.loaded) notify();
  if (language === "en" || state.games.length === 0) return { language, loaded: [], errors: [] };

  const primary = language.split("-")[0];
  const queue = [...state.games];
  const collected: Record<string, Readonly<Record<string, string>>> = {};
  const errors: Array<{ gameId: string; error: unknown }> = [];
  const worker = async () => {
    for (let game = queue.shift(); game; game = queue.shift()) {
      try {
        const pack = await invoke<unknown>("game_i18n_catalog", { gameId: game.id, locale: language });
        if (!is_object(pack) || Object.keys(pack).length === 0) continue;
        if (pack.locale !== language && pack.locale !== primary && pack.locale !== "en") continue;
        collected[game.id] = validate_game_pack(pack, {
          gameId: game.id,
          presetHash: typeof game.presetHash === "string" && game.presetHash ? game.presetHash : undefined,
          sourceHash: typeof game.sourceHash === "string" && game.sourceHash ? game.sourceHash : undefined,
        });
      } catch (error) {
        console.warn(`[catalog:i18n] ${game.id}/${language} unavailable:`, error);
        errors.push({ gameId: game.id, error });
      }
    }
  };
  await Promise.all(Array.from({ length: Math.min(MAX_PACK_REQUESTS, queue.length) }, worker));
  if (request !== state.requestNo) return { language, stale: true, loaded: [], errors: [] };
  state.translations = collected;
  recompute();
  notify();
  return { language, loaded: Object.keys(collected), errors };
}

export async function load_game_preset(gameId: string): Promise<Obj | null> {
  if (!gameId || gameId === "custom") return null;
  if (state.localizedPresets[gameId]) return state.localizedPresets[gameId];
  if (state.pending && !state.loaded) {
    await state.pending.catch(() => undefined);
    if (state.localizedPresets[gameId]) return state.localizedPresets[gameId];
  }
  try {
    const preset = await invoke<unknown>("game_preset", { gameId });
    if (!is_object(preset) || Object.keys(preset).length === 0) return null;
    state.presets[gameId] = preset;
    state.localizedPresets[gameId] = localize_preset(preset, state.translations[gameId]);
    notify();
    return state.localizedPresets[gameId];
  } catch (err) {
    console.warn(`[catalog] preset ${gameId} unavailable:`, err);
    return null;
  }
}

// ---- reading ----

export const catalog_games = (): readonly GameMeta[] => state.localizedGames;
export const localized_preset = (gameId: string): Obj | null => state.localizedPresets[gameId] ?? null;
const find_game = (id: string) => state.localizedGames.find((g) => g.id === id);

function shown(element: unknown, field: string): string {
  if (!is_object(element)) return "";
  const localized = is_object(element.localized) ? element.localized[field] : undefined;
  if (typeof localized === "string" && localized.trim()) return localized;
  return typeof element[field] === "string" ? (element[field] as string) : "";
}

export function game_options(): Array<{ id: string; label: string; kind: string }> {
  return [
    { id: "custom", label: t("game.custom", "Custom"), kind: "custom" },
    ...state.localizedGames.map((g) => ({ id: g.id, label: shown(g, "label") || g.id, kind: typeof g.kind === "string" && g.kind ? g.kind : "integration" })),
  ];
}

export function game_kind(id: string): string {
  if (id === "custom") return "custom";
  const kind = find_game(id)?.kind;
  return typeof kind === "string" && kind ? kind : "integration";
}

export const game_has_relay = (id: string): boolean => id !== "custom" && find_game(id)?.relay === true;

export function game_action_payload(id: string): unknown {
  if (!id || id === "custom") return null;
  return find_game(id)?.actionPayload ?? null;
}

export function game_label(id: string): string {
  if (id === "custom") return t("game.custom", "Custom");
  return shown(find_game(id), "label") || id;
}

export const game_cover = (id: string): string | null => {
  const cover = find_game(id)?.cover;
  return typeof cover === "string" && cover ? cover : null;
};

export function game_image_url(path: unknown): string {
  if (typeof path !== "string" || !path) return "";
  return content_url("/game-images/" + path.replace(/^\/?game-images\//, ""));
}

function slug(text: string): string {
  return text
    .normalize("NFKD")
    .replace(/[\u0300-\u036f]/g, "")
    .toLowerCase()
    .replace(/[^a-z0-9]+/g, "-")
    .replace(/^-+|-+$/g, "");
}

export type PresetProfile = Obj & { id: string; label: string; name: string; functions: unknown; game: string };

export function preset_profiles(): PresetProfile[] {
  const out: PresetProfile[] = [];
  for (const game of state.localizedGames) {
    const entries = Array.isArray(game.presetProfiles) ? game.presetProfiles : [];
    entries.forEach((entry, i) => {
      const e: Obj = typeof entry === "string" ? { name: entry, label: entry } : is_object(entry) ? { ...entry } : {};
      if (typeof entry !== "string" && !is_object(entry)) return;
      const base = String(e.label || e.name || e.id || "");
      const id = typeof e.id === "string" && e.id ? e.id : slug(base) || `${game.id.toLowerCase()}-profile-${i + 1}`;
      const functions = Array.isArray(e.functions)
        ? e.functions.map((fn) => {
            if (!is_object(fn)) return fn;
            const actions = Array.isArray(fn.actions)
              ? fn.actions.map((a) => (is_object(a) ? { ...a, label: shown(a, "label") || a.label || a.value } : a))
              : fn.actions;
            return { ...fn, name: shown(fn, "name") || fn.name, ...(actions !== undefined ? { actions } : {}) };
          })
        : e.functions;
      out.push({ ...e, id, label: shown(e, "label") || base, name: typeof e.name === "string" && e.name ? e.name : base, functions, game: game.id });
    });
  }
  return out;
}

export function find_preset_profile(value: unknown): PresetProfile | null {
  const wanted = is_object(value) ? value.id : value;
  if (wanted === undefined || wanted === null || wanted === "") return null;
  return preset_profiles().find((p) => p.id === wanted || p.name === wanted || p.label === wanted) ?? null;
}

export function preset_cover(value: unknown): string | null {
  const profile = find_preset_profile(value);
  if (profile && typeof profile.cover === "string" && profile.cover) return profile.cover;
  const name = profile ? profile.name : value;
  const label = profile ? profile.label : value;
  for (const game of state.localizedGames) {
    const covers = is_object(game.profileCovers) ? game.profileCovers : {};
    for (const k of [name, label]) {
      const cover = typeof k === "string" ? covers[k] : undefined;
      if (typeof cover === "string" && cover) return cover;
    }
  }
  return null;
}

export function preset_cover_url(value: unknown): string {
  const cover = preset_cover(value);
  return cover ? game_image_url(cover) : "";
}

export function profile_cover_url(profile: unknown): string {
  const p = is_object(profile) ? profile : {};
  const cover = preset_cover(p.presetId || p.nickname) ?? (typeof p.game === "string" ? game_cover(p.game) : null);
  return cover ? game_image_url(cover) : "";
}

export function localize_integrations<T>(list: readonly T[]): T[] {
  return list.map((entry) => {
    if (!is_object(entry)) return entry;
    const msgs = typeof entry.gameId === "string" ? state.translations[entry.gameId] : undefined;
    return loc(entry, [["name", `integration.${key_segment(entry, "integration")}.name`]], msgs);
  });
}

const DOWNLOAD_ALIASES: Record<string, string> = { "pell-moor": "Pellmoor", "clash-royale": "ClashRoyale" };

export function localize_downloads<T>(list: readonly T[]): T[] {
  return list.map((entry) => {
    if (!is_object(entry) || typeof entry.id !== "string") return entry;
    const msgs = state.translations[entry.id] ?? state.translations[DOWNLOAD_ALIASES[entry.id] ?? ""];
    return loc(entry, [["label", "game.label"], ["description", "game.description"]], msgs);
  });
}

/** Back to the state of a fresh page (tests only). */
export function reset_game_catalog(): void {
  Object.assign(state, {
    games: [], localizedGames: [], presets: {}, localizedPresets: {}, translations: {}, loaded: false, offline: false,
    pending: null, requestNo: state.requestNo + 1, language: "",
  });
  notify();
}

/** The notice the Live page shows about the catalogue load, or null. */
export function catalog_notice(outcome: CatalogOutcome, tr: (key: string, fallback: string, params?: Record<string, unknown>) => string): string | null {
  if (outcome.unavailable) return null;
  const realGames = outcome.games.filter((g) => g.id !== "custom");
  if (outcome.error || (outcome.offline && realGames.length === 0)) {
    return tr("catalog.loadError", "Could not load the game catalog. Check that you are logged in and the server is running.");
  }
  if (outcome.errors.length) return tr("catalog.partialError", "Some games failed to load: {errors}", { errors: outcome.errors.slice(0, 2).join(" | ") });
  if (outcome.updated.length === 1) return tr("catalog.updatedOne", "The {game} catalog was updated.", { game: outcome.updated[0] });
  if (outcome.updated.length > 1) return tr("catalog.updatedMany", "Catalogs updated: {games}.", { games: outcome.updated.join(", ") });
  return null;
}
