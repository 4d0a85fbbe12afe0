// The action catalogue of a game: the preset's categories with the two built-in key-press ones, the
// reverse lookup of a stored action, titles and labels, the action text of an item with its options
// and the GTA V viewer-name text style.
//
// Exports (stable):
//   action_categories(gameId, presetRef?) -> EasyEngineCategory[]
//   find_catalog_action(action, categories) -> {src, item, category, img}
//   action_label(action, categories), action_title(action, categories, label?, translate?)
//   build_catalog_value(item, category, params)
//   find_item(items, id), match_action_text(text, categories)
//   normalize_text_style(style), takes_text_style(item, category), DEFAULT_TEXT_STYLE, TEXT_STYLE_FONTS
//   KEYBOARD_CATEGORY_ID, KEYBOARD_GIF_CATEGORY_ID, KEYBOARD_IMAGE, MAX_MATCH_TEXT
//   types EasyEngineCategory, EasyEngineItem, InputSpec, PositionSpec, GameTextStyle, CatalogMatch
import { resolve_label, t } from "../i18n/language";
import type { ActionSource } from "./functions";
import { find_preset_profile, localized_preset, preset_profiles } from "./gameCatalog";
import { action_text, repeat_count, strip_repeat_suffix } from "./functions";

type Obj = Record<string, unknown>;
const is_object = (v: unknown): v is Obj => v !== null && typeof v === "object" && !Array.isArray(v);

export type InputSpec = Obj & { type?: string };
export type PositionSpec = Obj & { rows?: number; cols?: number; startIndex?: number };
export type EasyEngineItem = Obj & {
  id: string | number;
  label?: string;
  img?: string;
  urlPattern?: string;
  matchValues?: string[];
  needsInput?: InputSpec;
  supportsGtaTextStyle?: boolean;
};
export type EasyEngineCategory = Obj & {
  id: string;
  sourceCategoryId?: string;
  label?: string;
  urlPattern?: string;
  wildPattern?: string;
  tamedPattern?: string;
  items: EasyEngineItem[];
  groups?: Array<Obj & { id: string; items?: unknown[] }>;
  needsInput?: InputSpec;
  needsPosition?: PositionSpec;
  supportsGtaTextStyle?: boolean;
  gtaTextStyleItemIds?: unknown[];
  isKeyboard?: boolean;
  isKeyboardGif?: boolean;
};

export const KEYBOARD_CATEGORY_ID = "Keyboard";
export const KEYBOARD_GIF_CATEGORY_ID = "KeyboardGif";
export const KEYBOARD_IMAGE = "game-images/AppGeneralImages/Keyboard.png";
/** Longer stored texts are not matched against the catalogue (they are still shown and sent). */
export const MAX_MATCH_TEXT = 4096;

function builtin_categories(): EasyEngineCategory[] {
  return [
    {
      id: KEYBOARD_CATEGORY_ID,
      label: "Keyboard",
      labelKey: "content.keyboard.category",
      urlPattern: "keypress:{id}",
      isKeyboard: true,
      items: [{ id: "", label: "Press key", labelKey: "content.keyboard.pressKey", img: KEYBOARD_IMAGE }],
    },
    {
      id: KEYBOARD_GIF_CATEGORY_ID,
      label: "Keyboard + GIF",
      labelKey: "content.keyboardGif.category",
      urlPattern: "keypress:{id}",
      isKeyboardGif: true,
      items: [{ id: "", label: "Press key + show GIF", labelKey: "content.keyboardGif.pressKey", img: KEYBOARD_IMAGE }],
    },
  ];
}

// ---- the catalogue of a game ----

export function action_categories(gameId: string, presetRef?: unknown): EasyEngineCategory[] {
  const own = presetRef !== undefined && presetRef !== null && presetRef !== "" ? find_preset_profile(presetRef) : null;
  const steering = own && own.game === gameId ? own : preset_profiles().find((p) => p.game === gameId && p.easyEngineDefault === true) ?? null;
  const withApp = !steering || steering.easyEngineIncludeAppActions !== false;
  const preset = gameId && gameId !== "custom" ? localized_preset(gameId) : null;
  if (!preset) return withApp ? builtin_categories() : [];

  const lists = is_object(preset.__lists__) ? preset.__lists__ : {};
  let categories: EasyEngineCategory[] = [];
  for (const [key, entry] of Object.entries(preset)) {
    if (key === "__lists__" || !is_object(entry)) continue;
    let items: unknown[];
    if (typeof entry.itemsRef === "string") {
      const shared = lists[entry.itemsRef];
      items = [
        ...(Array.isArray(entry.prepend) ? entry.prepend : []),
        ...(Array.isArray(shared) ? shared : []),
        ...(Array.isArray(entry.append) ? entry.append : []),
      ];
    } else {
      items = Array.isArray(entry.items) ? entry.items : [];
    }
    items = items.filter(is_object);
    if (items.length === 0) continue;
    categories.push({ ...entry, id: key, items: items as EasyEngineItem[] });
  }
  if (steering && Array.isArray(steering.easyEngineCategories)) {
    const keep = new Set(steering.easyEngineCategories.map(String));
    categories = categories.filter((c) => keep.has(c.id));
  }
  if (withApp) categories = [...builtin_categories(), ...categories];

  return categories.flatMap((category) => {
    const groups = Array.isArray(category.groups) ? category.groups.filter(is_object) : [];
    if (groups.length === 0) return [category];
    return groups.map((group) => {
      const ids = new Set((Array.isArray(group.items) ? group.items : []).map(String));
      const { groups: _dropped, ...rest } = category;
      return {
        ...rest,
        id: category.id + "__" + String(group.id),
        sourceCategoryId: category.id,
        label: group.label as string | undefined,
        labelKey: group.labelKey,
        localized: group.localized,
        items: category.items.filter((item) => ids.has(String(item.id))),
      } as EasyEngineCategory;
    });
  });
}

/** The item with that id; else the only one whose id matches without regard to case. */
export function find_item(items: readonly EasyEngineItem[], id: unknown): EasyEngineItem | null {
  if (id === undefined || id === null) return null;
  const wanted = String(id);
  const exact = items.find((item) => String(item.id) === wanted);
  if (exact) return exact;
  if (typeof id !== "string") return null;
  const lower = wanted.toLocaleLowerCase("en-US");
  const matches = items.filter((item) => String(item.id).toLocaleLowerCase("en-US") === lower);
  return matches.length === 1 ? matches[0] : null;
}

// ---- matching a stored text ----

type Part = { literal: string } | { name: string };

function parse_pattern(pattern: string): Part[] {
  const parts: Part[] = [];
  let literal = "";
  for (let i = 0; i < pattern.length; i++) {
    if (pattern[i] === "{") {
      const close = pattern.indexOf("}", i + 1);
      const name = close > i ? pattern.slice(i + 1, close) : "";
      if (close > i && /^[A-Za-z0-9_]+$/.test(name)) {
        if (literal) parts.push({ literal });
        literal = "";
        parts.push({ name });
        i = close;
        continue;
      }
    }
    literal += pattern[i];
  }
  if (literal) parts.push({ literal });
  return parts;
}

const placeholders = (pattern: string) => parse_pattern(pattern).flatMap((p) => ("name" in p ? [p.name] : []));

// Whole-text match where each placeholder takes one or more characters other than ":" and "/", as
// few as possible. A depth-first search that remembers failed states, so no state is tried twice.
function match_parts(parts: Part[], text: string): Record<string, string> | null {
  const failed = new Set<number>();
  const captures: Record<string, string> = {};
  const width = text.length + 1;
  const step = (p: number, pos: number): boolean => {
    if (p === parts.length) return pos === text.length;
    const key = p * width + pos;
    if (failed.has(key)) return false;
    const part = parts[p];
    let ok = false;
    if ("literal" in part) {
      ok = text.startsWith(part.literal, pos) && step(p + 1, pos + part.literal.length);
    } else {
      for (let end = pos + 1; end <= text.length; end++) {
        const c = text[end - 1];
        if (c === ":" || c === "/") break;
        if (step(p + 1, end)) {
          captures[part.name] = text.slice(pos, end);
          ok = true;
          break;
        }
      }
    }
    if (!ok) failed.add(key);
    return ok;
  };
  return step(0, 0) ? captures : null;
}

function match_with_id(pattern: string, id: string | null, text: string): Record<string, string> | null {
  const parts = parse_pattern(pattern).map((p): Part => ("name" in p && p.name === "id" && id !== null ? { literal: id } : p));
  // Adjacent literals (the id next to fixed text) join into one.
  const joined: Part[] = [];
  for (const p of parts) {
    const last = joined[joined.length - 1];
    if ("literal" in p && last && "literal" in last) last.literal += p.literal;
    else joined.push({ ...p });
  }
  return match_parts(joined, text);
}

export interface CatalogMatch {
  category: EasyEngineCategory;
  item: EasyEngineItem;
  strategy: "A" | "B";
  captures: Record<string, string>;
}

const has_id = (item: EasyEngineItem) => item.id !== undefined && item.id !== null && String(item.id) !== "";

function match_category(text: string, category: EasyEngineCategory): CatalogMatch | null {
  const items = category.items;
  const hit = (item: EasyEngineItem, strategy: "A" | "B", captures: Record<string, string> = {}): CatalogMatch => ({
    category,
    item,
    strategy,
    captures,
  });
  for (const item of items) {
    if (Array.isArray(item.matchValues) && item.matchValues.some((v) => strip_repeat_suffix(v) === text)) return hit(item, "A");
  }
  for (const pattern of [category.urlPattern, category.wildPattern, category.tamedPattern]) {
    if (typeof pattern !== "string" || !pattern.includes("{id}")) continue;
    const names = placeholders(pattern);
    if (names.every((n) => n === "id")) {
      const at = pattern.indexOf("{id}");
      const before = pattern.slice(0, at);
      const after = pattern.slice(at + 4);
      if (text.length >= before.length + after.length && text.startsWith(before) && text.endsWith(after)) {
        const middle = text.slice(before.length, text.length - after.length);
        const item = find_item(items, middle);
        if (item) return hit(item, "A");
        if (category.needsInput && items[0]) return hit(items[0], "B", { id: middle });
      }
      continue;
    }
    for (const item of items) {
      if (!has_id(item)) continue;
      const captures = match_with_id(pattern, String(item.id), text);
      if (captures) return hit(item, "A", captures);
    }
    if (category.needsInput && items[0]) {
      const captures = match_with_id(pattern, null, text);
      if (captures) return hit(items[0], "B", captures);
    }
  }
  for (const item of items) {
    if (!has_id(item) || typeof item.urlPattern !== "string" || !item.urlPattern.includes("{id}")) continue;
    const captures = match_with_id(item.urlPattern, String(item.id), text);
    if (captures) return hit(item, "A", captures);
    if (item.needsInput || category.needsInput) {
      const open = match_with_id(item.urlPattern, null, text);
      if (open) return hit(item, "B", open);
    }
  }
  return null;
}

/** The first category and item the text belongs to (the repeat suffix removed first), or null. */
export function match_action_text(value: string, categories: readonly EasyEngineCategory[]): CatalogMatch | null {
  const text = strip_repeat_suffix(value);
  if (!text || text.length > MAX_MATCH_TEXT) return null;
  for (const category of categories) {
    if (category.isKeyboard || !Array.isArray(category.items)) continue;
    const found = match_category(text, category);
    if (found) return found;
  }
  return null;
}

function src_of(match: CatalogMatch): ActionSource | undefined {
  const { category, item, strategy, captures } = match;
  const src: ActionSource = { cat: category.id, item: strategy === "B" ? String(item.id ?? "") : String(item.id) };
  const names = Object.keys(captures);
  if (names.length === 0) return src;
  if (names.length === 2 && names.includes("row") && names.includes("col") && category.needsPosition) {
    return { ...src, params: { row: captures.row, col: captures.col } };
  }
  if (strategy === "B" && category.needsInput && names.length === 1 && names[0] === "id") return { ...src, params: captures.id };
  return undefined;
}

export interface FoundAction {
  src?: ActionSource;
  item?: EasyEngineItem;
  category?: EasyEngineCategory;
  img: string;
}

export function find_catalog_action(action: unknown, categories: readonly EasyEngineCategory[]): FoundAction {
  if (!is_object(action)) return { img: "" };
  const ownImg = typeof action.img === "string" ? action.img : "";
  const src = is_object(action.src) ? (action.src as unknown as ActionSource) : null;
  if (src && src.cat) {
    const category =
      categories.find((c) => c.id === src.cat) ??
      categories.find((c) => c.sourceCategoryId === src.cat && c.items.some((i) => String(i.id) === String(src.item)));
    if (!category) return { src, img: ownImg };
    const item = find_item(category.items, src.item) ?? undefined;
    const img = ownImg || (typeof item?.img === "string" ? item.img : "");
    return { src: category.id !== src.cat ? { ...src, cat: category.id } : src, item, category, img };
  }
  const match = match_action_text(action_text(action), categories);
  if (!match) return { img: ownImg };
  const img = ownImg || (typeof match.item.img === "string" ? match.item.img : "");
  return { src: src_of(match), item: match.item, category: match.category, img };
}

// ---- names ----

export function action_label(action: unknown, categories: readonly EasyEngineCategory[]): string {
  if (!is_object(action)) return "";
  const label = typeof action.label === "string" ? action.label : "";
  if (action.nameCustom === true && label.trim()) return label;
  const { item } = find_catalog_action(action, categories);
  const value = action_text(action);
  if (item) return resolve_label(item, "label", "") || String(item.label ?? "") || String(item.id ?? "") || label || value;
  if (!label.trim()) return value;
  return resolve_label(action, "label", "") || value;
}

const HEAD_SEPARATORS = [" - ", " – ", " — ", " : "];

function label_head(label: string): string {
  let cut = label.length;
  for (const sep of HEAD_SEPARATORS) {
    const at = label.indexOf(sep);
    if (at >= 0 && at < cut) cut = at;
  }
  return label.slice(0, cut).trim().toLowerCase();
}

function common_head(category: EasyEngineCategory, label: (item: unknown) => string): boolean {
  if (category.items.length < 2) return false;
  const heads = category.items.map((item) => label_head(label(item)));
  return heads[0].length >= 3 && heads.every((h) => h === heads[0]);
}

export interface ActionTitle {
  title: string;
  details: string[];
  categoryLabel: string;
  itemLabel: string;
}

type LabelFn = (item: unknown, field?: string, dflt?: unknown) => string;
type TranslateFn = (key: string, fallback?: string | null, params?: Record<string, unknown> | null) => string;

const ENGLISH: Record<string, string> = {
  "action.option": "Option",
  "action.position": "Position",
  "action.value": "Value",
  "action.quantity": "Quantity",
  "action.spawnDistance": "Spawn distance",
  "action.level": "Level",
  "action.row": "Row",
  "action.column": "Column",
  "action.tamed": "Tamed (on your team)",
  "action.wild": "Wild",
  "re4.enemyWeapon": "Enemy weapon",
};

export function action_title(
  action: unknown,
  categories: readonly EasyEngineCategory[],
  label: LabelFn = resolve_label,
  translate: TranslateFn = t,
): ActionTitle {
  const a = is_object(action) ? action : {};
  const found = find_catalog_action(a, categories);
  const category = found.category;
  const item = found.item;
  const categoryLabel = category ? label(category, "label", category.id) : "";
  const itemLabel = item ? label(item, "label", item.id) : "";
  const tr = (key: string) => translate(key, ENGLISH[key] ?? key);
  const input = (item?.needsInput ?? category?.needsInput) as InputSpec | undefined;
  const params = (is_object(a.src) ? (a.src as Obj).params : undefined) ?? found.src?.params;
  const details: string[] = [];
  const detail = (name: string, value: unknown) => {
    const v = value === undefined || value === null ? "" : String(value);
    if (!v) return;
    details.push(name ? name + " · " + v : v);
  };
  const spec_label = (field: string, dflt: string) => (input && typeof input[field] === "string" && input[field] ? label(input, field, "") : tr(dflt));

  const headed = !input && !category?.needsPosition && category ? common_head(category, (i) => label(i, "label", (i as Obj).id)) : false;
  const custom = a.nameCustom === true && typeof a.label === "string" && a.label.trim() ? a.label.trim() : "";
  const title = custom || (headed ? categoryLabel : itemLabel || categoryLabel || String(a.label || "") || action_text(a));
  if (headed && itemLabel !== categoryLabel) detail("", itemLabel);

  const p = is_object(params) ? params : null;
  const pick = (list: unknown, id: unknown) => {
    const entry = Array.isArray(list) ? list.find((e) => is_object(e) && String(e.id) === String(id)) : undefined;
    return entry ? label(entry, "label", "") || String(id) : id;
  };
  if (input?.type === "choice" && p) {
    detail(spec_label("choiceLabel", "action.option"), p.choice !== undefined ? pick(input.choices, p.choice) : "");
    detail(spec_label("positionLabel", "action.position"), p.position !== undefined ? pick(input.positions, p.position) : "");
    detail(spec_label("label", "action.value"), p.value);
  } else if (input?.type === "ark-spawn" && p) {
    detail(spec_label("levelLabel", "action.level"), p.level);
    if (input.server && p.distance !== undefined && p.distance !== "") detail(spec_label("distanceLabel", "action.spawnDistance"), p.distance);
    detail("", tr(p.tamed ? "action.tamed" : "action.wild"));
  } else if (input?.type === "re4-spawn" && p) {
    const pattern = String(item?.urlPattern ?? category?.urlPattern ?? "");
    if (pattern.includes("{quantity}")) detail(tr("action.quantity"), p.amount);
    detail(tr("action.spawnDistance"), p.distance);
    if (p.weapon) detail(tr("re4.enemyWeapon"), pick(item?.weapons, p.weapon));
  } else if (category?.needsPosition && p) {
    const pos = category.needsPosition;
    detail(typeof pos.rowLabel === "string" && pos.rowLabel ? label(pos, "rowLabel", "") : tr("action.row"), p.row);
    detail(typeof pos.colLabel === "string" && pos.colLabel ? label(pos, "colLabel", "") : tr("action.column"), p.col);
  } else if (input && params !== undefined && params !== null && !is_object(params)) {
    detail(spec_label("label", "action.value"), params);
  }
  const count = repeat_count(action_text(a));
  if (count > 1) detail(tr("action.quantity"), "×" + count);
  return { title, details: details.slice(0, 3), categoryLabel, itemLabel };
}

// ---- building a value ----

function replace_first(text: string, placeholder: string, value: unknown): string {
  return text.replace("{" + placeholder + "}", () => String(value ?? ""));
}

export function build_catalog_value(item: EasyEngineItem, category: EasyEngineCategory, params: unknown): string {
  const pattern = String(item.urlPattern ?? category.urlPattern ?? "");
  const input = (item.needsInput ?? category.needsInput) as InputSpec | undefined;
  const p = is_object(params) ? params : {};
  const id = String(item.id ?? "");
  if (!input && !category.needsPosition) return replace_first(pattern, "id", id);
  if (input?.type === "choice") {
    const positions = Array.isArray(input.positions) ? input.positions : [];
    const firstPosition = is_object(positions[0]) ? positions[0].id : undefined;
    let out = replace_first(pattern, "id", id);
    out = replace_first(out, "choice", p.choice);
    out = replace_first(out, "position", p.position ?? input.positionDefault ?? firstPosition ?? "");
    return replace_first(out, "value", p.value ?? "");
  }
  if (input?.type === "re4-spawn") {
    let out = replace_first(pattern, "id", id);
    out = replace_first(out, "quantity", p.amount);
    out = replace_first(out, "distance", p.distance);
    if (p.weapon) out += ":" + String(p.weapon);
    if (p.nameplate) {
      out += "?nameplate=1&size=" + String(p.size) + "&color=" + encodeURIComponent(String(p.color ?? ""));
      if (Number(p.y) !== 0 && p.y !== undefined && p.y !== null && p.y !== "") out += "&y=" + String(p.y);
    } else {
      out += "?nameplate=0";
    }
    return out;
  }
  if (input?.type === "ark-spawn") {
    if (input.server) {
      let out = replace_first(String(category.urlPattern ?? ""), "id", id);
      out = replace_first(out, "level", p.level);
      out = replace_first(out, "tamed", p.tamed ? "1" : "0");
      return replace_first(out, "value", p.distance ?? input.distanceDefault ?? 600);
    }
    const tamed = Boolean(p.tamed);
    const source = tamed ? category.tamedPattern ?? item.tamedPattern : category.wildPattern ?? item.wildPattern;
    const level = tamed ? Math.max(1, Math.round(Number(p.level) / 1.5)) : p.level;
    return replace_first(replace_first(String(source ?? ""), "id", id), "level", level);
  }
  if (category.needsPosition && !input) {
    return replace_first(replace_first(replace_first(pattern, "row", p.row), "col", p.col), "id", id);
  }
  const value = is_object(params) ? "" : params;
  if (pattern.includes("{value}")) return replace_first(replace_first(pattern, "id", id), "value", value);
  return replace_first(pattern, "id", value);
}

// ---- the GTA V text style ----

export interface GameTextStyle {
  font: number;
  color: string;
  size: number;
}

export const DEFAULT_TEXT_STYLE: Readonly<GameTextStyle> = Object.freeze({ font: 7, color: "#FFFFFF", size: 1 });

export const TEXT_STYLE_FONTS = Object.freeze([
  { id: 7, label: "Pricedown", key: "creator.gtaTextStyle.fonts.pricedown" },
  { id: 0, label: "Chalet", key: "creator.gtaTextStyle.fonts.chalet" },
  { id: 1, label: "House Script", key: "creator.gtaTextStyle.fonts.houseScript" },
  { id: 2, label: "Monospace", key: "creator.gtaTextStyle.fonts.monospace" },
  { id: 4, label: "Condensed", key: "creator.gtaTextStyle.fonts.condensed" },
]);

export function normalize_text_style(style: unknown): GameTextStyle {
  const s = is_object(style) ? style : {};
  const font = TEXT_STYLE_FONTS.some((f) => f.id === s.font) ? (s.font as number) : DEFAULT_TEXT_STYLE.font;
  const color = typeof s.color === "string" ? s.color.trim().toUpperCase() : "";
  const size = typeof s.size === "number" && Number.isFinite(s.size) ? Math.round(Math.min(1.5, Math.max(0.7, s.size)) * 100) / 100 : 1;
  return { font, color: /^#[0-9A-F]{6}$/.test(color) ? color : DEFAULT_TEXT_STYLE.color, size };
}

export function takes_text_style(item: EasyEngineItem | null | undefined, category: EasyEngineCategory | null | undefined): boolean {
  if (!item) return false;
  if (item.supportsGtaTextStyle === true || category?.supportsGtaTextStyle === true) return true;
  const ids = Array.isArray(category?.gtaTextStyleItemIds) ? category.gtaTextStyleItemIds : [];
  return ids.some((id) => String(id) === String(item.id));
}
