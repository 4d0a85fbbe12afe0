// The overlay widget cards: their order and sections, addresses, the test preconditions, the shortcut
// strip and the references to cloud images that no longer exist.
//
// Exports:
//   CARDS, CARD_KINDS, SECTIONS, THEMES, OPACITY_KINDS, theme_of(id)
//   camel_kind(kind), widget_address(kind, userId, lang), preview_address(kind, record, userId, lang, liveConnected)
//   test_block(kind, record) -> {key, fallback} | null
//   first_gif(list), image_entries(list), gift_options(answer)
//   dropped_image_changes(prefs, imageIds) -> Array<[kind, changes]>
//   shortcut_strip(kind, record) -> Array<{action, key, fallback, shortcut}>
//   frames_allowed(), hotkey_text(keyEvent)
import { LANGUAGES } from "../../i18n/language";
import { WIDGET_HOTKEY_FIELDS, widget_config, type WidgetPrefs, type WidgetRecord } from "../../model/widgetPrefs";
import { live_url, service_origins } from "../../origins";

type Obj = Record<string, unknown>;
const is_object = (v: unknown): v is Obj => v !== null && typeof v === "object" && !Array.isArray(v);

export type SectionId = "live" | "activity" | "latest";
export interface Card {
  kind: string;
  section: SectionId;
  customize: boolean;
}

const card = (kind: string, section: SectionId, customize = true): Card => Object.freeze({ kind, section, customize });

export const CARDS: readonly Card[] = Object.freeze([
  card("live-bar", "live"), card("top-combo", "live"), card("gift-battle", "live"),
  card("team-elimination", "live"), card("gift-challenge", "live"), card("top-gift", "live"),
  card("gift-feed", "activity"), card("top-gifter", "activity"), card("coin-podium", "activity"),
  card("persistent-top-gifter", "activity"), card("top-likes", "activity"), card("video", "activity", false),
  card("key-gif", "activity", false),
  card("last-follower", "latest"), card("last-gifter", "latest"), card("last-subscriber", "latest"),
  card("last-share", "latest"), card("last-like", "latest"), card("last-chatter", "latest"),
]);

export const CARD_KINDS: readonly string[] = Object.freeze(CARDS.map((c) => c.kind));

export const SECTIONS = Object.freeze([
  { id: "live" as const, key: "overlays.sectionLiveTools", fallback: "Live tools" },
  { id: "activity" as const, key: "overlays.sectionActivityMedia", fallback: "Activity & media" },
  { id: "latest" as const, key: "overlays.sectionLatestInteractions", fallback: "Latest interactions" },
]);

export interface Theme {
  id: string;
  key: string;
  name: string;
  background: string;
  accent: string;
  text: string;
}

export const THEMES: readonly Theme[] = Object.freeze([
  { id: "dark", key: "theme.dark", name: "Dark", background: "#0d0f14", accent: "#7c6af7", text: "#e2e6f3" },
  { id: "purple", key: "theme.purpleNight", name: "Purple Night", background: "#0e0b1e", accent: "#a855f7", text: "#e0d4ff" },
  { id: "neon", key: "theme.neon", name: "Neon", background: "#030308", accent: "#00ffcc", text: "#00ffcc" },
  { id: "light", key: "theme.light", name: "Light", background: "#f4f6fb", accent: "#6d3aee", text: "#1a1d2e" },
  { id: "gaming", key: "theme.gamingRed", name: "Gaming Red", background: "#0a0808", accent: "#ff2222", text: "#ff4444" },
]);

export const theme_of = (id: unknown): Theme => THEMES.find((t) => t.id === id) ?? THEMES[0];

export const OPACITY_KINDS: ReadonlySet<string> = new Set([
  "live-bar", "top-combo", "gift-battle", "team-elimination", "gift-challenge", "top-gift", "coin-podium",
  "last-follower", "last-gifter", "last-subscriber", "last-share", "last-like", "last-chatter",
]);

export function camel_kind(kind: string): string {
  return kind.replace(/-([a-z])/g, (_, c: string) => c.toUpperCase());
}

function lang_code(lang: string): string {
  return LANGUAGES.some((l) => l.code === lang) ? lang : "en";
}

function with_params(address: string, params: Record<string, string>): string {
  try {
    const url = new URL(address);
    for (const [k, v] of Object.entries(params)) url.searchParams.set(k, v);
    return url.toString();
  } catch {
    return address;
  }
}

export function widget_address(kind: string, userId: string | null | undefined, lang: string): string {
  const path = "/widget/" + kind + (userId ? "?uid=" + encodeURIComponent(userId) : "");
  return with_params(live_url(path), { lang: lang_code(lang) });
}

export function preview_address(kind: string, record: unknown, userId: string | null | undefined, lang: string, liveConnected: boolean): string {
  const base = widget_address(kind, userId, lang);
  if (liveConnected) return with_params(base, { appPreview: "1" });
  const config = widget_config(kind, record);
  const style: Obj = { theme: config.theme, accent: config.accent };
  if (OPACITY_KINDS.has(kind)) style.backgroundOpacity = config.backgroundOpacity;
  return with_params(base, { preview: "1", previewConfig: JSON.stringify(config), previewStyle: JSON.stringify(style) });
}

/** Frames may only show what the page's content policy allows: the build's own live origin. */
export function frames_allowed(): boolean {
  try {
    return new URL(service_origins().liveHttpBase).origin === new URL(__BRIMO_BUILTIN_LIVE_ORIGIN__).origin;
  } catch {
    return false;
  }
}

export interface Notice {
  key: string;
  fallback: string;
}

/** Why a kind's test cannot run with this record, or null when it can. */
export function test_block(kind: string, record: unknown): Notice | null {
  const r = is_object(record) ? record : {};
  const s = (v: unknown) => (typeof v === "string" ? v : "");
  switch (kind) {
    case "top-combo":
      return !s(r.giftId) && !s(r.giftName)
        ? { key: "overlays.chooseGiftFirst", fallback: "Choose a gift in Customize before testing Top Combo." }
        : null;
    case "gift-battle":
      return !s(r.leftGiftId) || !s(r.rightGiftId) || r.leftGiftId === r.rightGiftId
        ? { key: "overlays.chooseBattleGifts", fallback: "Choose two different gifts before testing Gift Battle." }
        : null;
    case "team-elimination": {
      const teams = Array.isArray(r.teams) ? r.teams : [];
      const withImages = teams.filter((t) => is_object(t) && s(t.mediaId) && s(t.mediaUrl)).length;
      const scoring = r.giftMode === "all" || Boolean(s(r.giftId)) || r.scoreFollows === true;
      if (scoring && withImages >= 2) return null;
      return scoring
        ? { key: "overlays.teamTestTeamsRequired", fallback: "Add at least two team images before testing Team Elimination." }
        : { key: "overlays.teamTestRequirements", fallback: "Choose a gift and at least two team images before testing Team Elimination." };
    }
    case "gift-challenge":
      return !s(r.giftId) && !s(r.giftName)
        ? { key: "overlays.chooseChallengeGift", fallback: "Choose a gift in Customize before testing Gift Challenge." }
        : null;
    default:
      return null;
  }
}

export interface CloudImage {
  id: string;
  name: string;
  previewUrl: string;
  thumbUrl: string;
  ext: string;
}

function cloud_image(entry: Obj): CloudImage {
  const s = (v: unknown) => (typeof v === "string" ? v : typeof v === "number" ? String(v) : "");
  return {
    id: s(entry.id),
    name: s(entry.displayName) || s(entry.filename) || s(entry.fileName) || s(entry.name),
    previewUrl: s(entry.previewUrl),
    thumbUrl: s(entry.thumbnailUrl) || s(entry.thumbUrl),
    ext: s(entry.ext),
  };
}

/** The image entries of a storage listing. */
export function image_entries(list: unknown): CloudImage[] {
  if (!Array.isArray(list)) return [];
  return list.filter((e): e is Obj => is_object(e) && e.kind === "image").map(cloud_image);
}

export function first_gif(list: unknown): CloudImage | null {
  return image_entries(list).find((img) => img.ext.toLowerCase().replace(/^\./, "") === "gif") ?? null;
}

export interface GiftOption {
  id: string;
  name: string;
  image: string;
  coins: number;
}

export function gift_options(answer: unknown): GiftOption[] {
  if (!Array.isArray(answer)) return [];
  const out: GiftOption[] = [];
  for (const g of answer) {
    if (!is_object(g)) continue;
    const id = String(g.id ?? g.giftId ?? g.gift_id ?? "");
    if (!id) continue;
    const name = String(g.name ?? g.giftName ?? g.gift_name ?? "Gift");
    const urlList = (v: unknown) => (is_object(v) && Array.isArray(v.url_list) && typeof v.url_list[0] === "string" ? v.url_list[0] : "");
    const image = urlList(g.image) || urlList(g.icon) || (typeof g.image === "string" ? g.image : "") ||
      (typeof g.imageUrl === "string" ? g.imageUrl : "");
    const coins = Number(g.diamond_count ?? g.diamondCount ?? g.coins ?? 0);
    out.push({ id, name, image, coins: Number.isFinite(coins) ? coins : 0 });
  }
  return out;
}

/** The changes that forget images no longer in the user's storage, per kind. */
export function dropped_image_changes(prefs: WidgetPrefs, imageIds: ReadonlySet<string>): Array<[string, WidgetRecord]> {
  const out: Array<[string, WidgetRecord]> = [];
  const gone = (id: unknown) => typeof id === "string" && id !== "" && !imageIds.has(id);
  const battle = prefs["gift-battle"] ?? {};
  const battleChanges: WidgetRecord = {};
  for (const sideName of ["left", "right"]) {
    if (gone(battle[sideName + "MediaId"])) {
      battleChanges[sideName + "MediaId"] = "";
      battleChanges[sideName + "MediaUrl"] = "";
    }
  }
  if (Object.keys(battleChanges).length) out.push(["gift-battle", battleChanges]);
  const teams = Array.isArray(prefs["team-elimination"]?.teams) ? (prefs["team-elimination"].teams as Obj[]) : [];
  let changed = false;
  const nextTeams = teams.map((entry) => {
    if (is_object(entry) && gone(entry.mediaId)) {
      changed = true;
      return { mediaId: "", mediaUrl: "" };
    }
    return entry;
  });
  if (changed) out.push(["team-elimination", { teams: nextTeams }]);
  return out;
}

const STRIP_LABELS: Record<string, [string, string]> = {
  "win-increment": ["overlays.incrementWin", "+ Win"],
  "win-decrement": ["overlays.decrementWin", "− Win"],
  "team-elimination-next": ["overlays.teamNextAction", "Next"],
  "team-elimination-eliminate": ["overlays.teamEliminateAction", "Eliminate"],
};

export function shortcut_strip(kind: string, record: unknown): Array<{ action: string; key: string; fallback: string; shortcut: string }> {
  const r = is_object(record) ? record : {};
  const out = [];
  for (const [action, k, field] of WIDGET_HOTKEY_FIELDS) {
    if (k !== kind) continue;
    const shortcut = typeof r[field] === "string" ? (r[field] as string) : "";
    if (!shortcut) continue;
    const [key, fallback] = STRIP_LABELS[action] ?? ["overlays.hotkeyResetAction", "Reset"];
    out.push({ action, key, fallback, shortcut });
  }
  return out;
}

const KEY_NAMES: Record<string, string> = {
  " ": "Space", Spacebar: "Space", Escape: "Esc", Backspace: "⌫", Delete: "Del", Insert: "Ins",
  PageUp: "PgUp", PageDown: "PgDn", ArrowUp: "↑", ArrowDown: "↓", ArrowLeft: "←", ArrowRight: "→",
};
const MODIFIER_KEYS = new Set(["Control", "Alt", "Shift", "Meta", "OS", "AltGraph"]);

/** The shortcut text of a key press, or "" while only modifiers are held. */
export function hotkey_text(e: { key: string; ctrlKey: boolean; altKey: boolean; shiftKey: boolean }): string {
  if (!e.key || MODIFIER_KEYS.has(e.key)) return "";
  let name = KEY_NAMES[e.key] ?? e.key;
  if (!KEY_NAMES[e.key] && [...name].length === 1) name = name.toUpperCase();
  const parts = [];
  if (e.ctrlKey) parts.push("Ctrl");
  if (e.altKey) parts.push("Alt");
  if (e.shiftKey) parts.push("Shift");
  parts.push(name);
  return parts.join("+").slice(0, 64);
}
