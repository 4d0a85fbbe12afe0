// The command table widget: its stored preferences, the configuration pushed to the live service,
// its addresses and the checks on messages from its preview frame.
//
// Exports:
//   TABLE_MODES, TABLE_THEMES, mode_of(id), read_table_prefs(value) -> TablePrefs
//   pushed_step(step, perView), typed_per_view(text), typed_step(text, perView)
//   table_gifts(answer), label_functions(functions, categories, language)
//   table_config(prefs, gameId, functions, gifts) -> TableConfig
//   table_address(userId, lang, mode, preview)
//   frame_message(data, functionIds) -> {type: "rename", id, name} | {type: "image", id} | null
//   types TablePrefs, TableConfig, TableGift
import { find_catalog_action, type EasyEngineCategory } from "../../model/actionCatalog";
import { resolve_label } from "../../i18n/language";
import { live_url } from "../../origins";

type Obj = Record<string, unknown>;
const is_object = (v: unknown): v is Obj => v !== null && typeof v === "object" && !Array.isArray(v);

export const TABLE_MODES = Object.freeze([
  { id: "normal", key: "tables.mode.normal", fallback: "Normal", layout: "table", carousel: false, transparent: false },
  { id: "carousel", key: "tables.mode.carousel", fallback: "Carousel", layout: "carousel", carousel: true, transparent: false },
  { id: "grid", key: "tables.mode.grid", fallback: "Grid", layout: "grid", carousel: false, transparent: false },
  { id: "grid-carousel", key: "tables.mode.gridCarousel", fallback: "Grid carousel", layout: "grid-carousel", carousel: true, transparent: false },
  { id: "overlay", key: "tables.mode.overlay", fallback: "Overlay", layout: "table", carousel: false, transparent: true },
  { id: "overlay-carousel", key: "tables.mode.overlayCarousel", fallback: "Overlay carousel", layout: "carousel", carousel: true, transparent: true },
]);
export type TableMode = (typeof TABLE_MODES)[number];
export const mode_of = (id: unknown): TableMode => TABLE_MODES.find((m) => m.id === id) ?? TABLE_MODES[0];

export const TABLE_THEMES = Object.freeze([
  { id: "dark", key: "theme.dark", fallback: "Dark", accent: "#7c6af7", background: "#0d0f14" },
  { id: "purple", key: "theme.purpleNight", fallback: "Purple Night", accent: "#a855f7", background: "#0e0b1e" },
  { id: "neon", key: "theme.neon", fallback: "Neon", accent: "#00ffcc", background: "#030308" },
  { id: "light", key: "theme.light", fallback: "Light", accent: "#6d3aee", background: "#f4f6fb" },
  { id: "gaming", key: "theme.gamingRed", fallback: "Gaming Red", accent: "#ff2222", background: "#0a0808" },
]);

export interface TablePrefs {
  preset: string;
  previewMode: string;
  title: string;
  showImages: boolean;
  perView: number;
  step: number;
  nameOverrides: Record<string, string>;
  imageOverrides: Record<string, string>;
}

function nonzero(value: unknown, dflt: number): number {
  return typeof value === "number" && Number.isFinite(value) && value !== 0 ? value : dflt;
}

export function read_table_prefs(value: unknown): TablePrefs {
  const v = is_object(value) ? value : {};
  return {
    preset: typeof v.preset === "string" && v.preset ? v.preset : "dark",
    previewMode: mode_of(v.previewMode).id,
    title: typeof v.title === "string" ? v.title : "",
    showImages: typeof v.showImages === "boolean" ? v.showImages : true,
    perView: nonzero(v.perView, 3),
    step: nonzero(v.step, 1),
    nameOverrides: is_object(v.nameOverrides) ? { ...(v.nameOverrides as Record<string, string>) } : {},
    imageOverrides: is_object(v.imageOverrides) ? { ...(v.imageOverrides as Record<string, string>) } : {},
  };
}

/** The step the widget gets: never more than the rows that stay visible between two transitions. */
export function pushed_step(step: number, perView: number): number {
  return Math.min(step, Math.max(1, perView - 1));
}

function typed_int(text: unknown): number | null {
  const n = Math.trunc(Number(text));
  return text === "" || !Number.isFinite(n) ? null : n;
}

export function typed_per_view(text: unknown): number {
  const n = typed_int(text);
  return n === null ? 1 : Math.max(1, n);
}

export function typed_step(text: unknown, perView: number): number {
  const n = typed_int(text);
  return n === null ? 1 : Math.min(Math.max(1, perView - 1), Math.max(1, n));
}

export interface TableGift {
  id: string;
  name: string;
  image: string;
}

function first_text(...values: unknown[]): string {
  for (const v of values) if (typeof v === "string" && v) return v;
  return "";
}

const url0 = (v: unknown) => (is_object(v) && Array.isArray(v.url_list) ? v.url_list[0] : undefined);

export function table_gifts(answer: unknown): TableGift[] {
  if (!Array.isArray(answer)) return [];
  return answer.filter(is_object).map((g) => {
    const id = g.id ?? g.giftId ?? g.gift_id;
    const name = g.name ?? g.giftName ?? g.gift_name;
    return {
      id: id === undefined || id === null ? "" : String(id),
      name: name === undefined || name === null || name === "" ? "Gift" : String(name),
      image: first_text(url0(g.image), url0(g.icon), g.image, g.imageUrl, g.giftPictureUrl, g.picture),
    };
  });
}

/** The functions with catalogue labels, images and sources filled in, as the table widget shows them. */
export function label_functions(functions: readonly unknown[], categories: readonly EasyEngineCategory[], language: string): unknown[] {
  return functions.map((fn) => {
    if (!is_object(fn) || !Array.isArray(fn.actions)) return fn;
    let changed = false;
    let firstBase = "";
    let firstShown = "";
    const actions = fn.actions.map((action: unknown, index: number) => {
      if (!is_object(action)) return action;
      const found = find_catalog_action(action, categories);
      const item = found.item;
      if (!item) return action;
      const base = (typeof item.label === "string" && item.label.trim() ? item.label : String(item.id ?? "")).trim();
      if (!base) return action;
      let shown = base;
      if (language !== "en") shown = resolve_label(item, "label", item.id).trim() ? resolve_label(item, "label", item.id) : base;
      if (index === 0) {
        firstBase = base;
        firstShown = shown;
      }
      const ownImg = typeof action.img === "string" ? action.img : "";
      const img = ownImg || found.img || (typeof item.img === "string" ? item.img : "");
      const copy: Obj = { ...action };
      let differs = false;
      if (action.label !== shown) {
        copy.label = shown;
        differs = true;
      }
      if (img && img !== action.img) {
        copy.img = img;
        differs = true;
      }
      if (found.src && !action.src) {
        copy.src = found.src;
        differs = true;
      }
      if (!differs) return action;
      changed = true;
      return copy;
    });
    const name = typeof fn.name === "string" ? fn.name : "";
    const first = fn.actions[0];
    const storedFirstLabel = is_object(first) && typeof first.label === "string" ? first.label : undefined;
    const follows = fn.nameMode === "action" || !name.trim() || (!fn.nameMode && name === storedFirstLabel);
    let widgetLabels: Record<string, string> | undefined;
    if (follows && firstBase && firstShown) {
      widgetLabels = { en: firstBase };
      if (language !== "en") widgetLabels[language] = firstShown;
    }
    if (!changed && !widgetLabels && !("widgetLabel" in fn) && !("widgetLabels" in fn)) return fn;
    const { widgetLabel: _a, widgetLabels: _b, ...rest } = fn;
    void _a;
    void _b;
    return widgetLabels ? { ...rest, actions, widgetLabels } : { ...rest, actions };
  });
}

export interface TableConfig {
  preset: string;
  title: string;
  gameId: string;
  functions: unknown[];
  gifts: TableGift[];
  showImages: boolean;
  layout: string;
  perView: number;
  step: number;
  nameOverrides: Record<string, string>;
  imageOverrides: Record<string, string>;
}

export function table_config(prefs: TablePrefs, gameId: string, functions: unknown[], gifts: TableGift[]): TableConfig {
  return {
    preset: prefs.preset,
    title: prefs.title,
    gameId: gameId || "custom",
    functions,
    gifts,
    showImages: prefs.showImages,
    layout: mode_of(prefs.previewMode).layout,
    perView: prefs.perView,
    step: pushed_step(prefs.step, prefs.perView),
    nameOverrides: prefs.nameOverrides,
    imageOverrides: prefs.imageOverrides,
  };
}

export function table_address(userId: string | null | undefined, lang: string, mode: string, preview: boolean): string {
  const path = "/widget/table" + (userId ? "?uid=" + encodeURIComponent(userId) : "");
  try {
    const url = new URL(live_url(path));
    url.searchParams.set("lang", lang);
    if (mode_of(mode).transparent) url.searchParams.set("transparent", "1");
    if (preview) url.searchParams.set("preview", "1");
    return url.toString();
  } catch {
    return live_url(path);
  }
}

const FORBIDDEN_IDS = new Set(["__proto__", "constructor", "prototype"]);
// Markup, control, line-separator and direction-override characters never reach a row name.
// eslint-disable-next-line no-control-regex
const BAD_NAME = /[<>\u0000-\u001f\u007f-\u009f\u2028\u2029\u202a-\u202e\u2066-\u2069]/;

function exact_keys(data: Obj, keys: readonly string[]): boolean {
  const own = Object.keys(data);
  return own.length === keys.length && keys.every((k) => Object.prototype.hasOwnProperty.call(data, k));
}

function valid_id(id: unknown, functionIds: ReadonlySet<string>): id is string {
  return typeof id === "string" && id.length > 0 && id.length <= 128 && !FORBIDDEN_IDS.has(id) && functionIds.has(id);
}

export type FrameMessage = { type: "rename"; id: string; name: string } | { type: "image"; id: string };

/** A preview frame's message, when it has exactly one accepted shape; the sender is checked by the caller. */
export function frame_message(data: unknown, functionIds: ReadonlySet<string>): FrameMessage | null {
  if (data === null || typeof data !== "object" || Array.isArray(data)) return null;
  const proto = Object.getPrototypeOf(data);
  if (proto !== Object.prototype && proto !== null) return null;
  const d = data as Obj;
  if (exact_keys(d, ["__brRename", "id", "name"]) && d.__brRename === true) {
    if (valid_id(d.id, functionIds) && typeof d.name === "string" && d.name.length <= 160 && !BAD_NAME.test(d.name)) {
      return { type: "rename", id: d.id, name: d.name };
    }
    return null;
  }
  if (exact_keys(d, ["__brImageEdit", "id"]) && d.__brImageEdit === true && valid_id(d.id, functionIds)) {
    return { type: "image", id: d.id };
  }
  return null;
}
