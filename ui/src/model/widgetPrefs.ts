// Per-profile preferences of the overlay widgets: defaults, normalisation of whatever is stored,
// the record pushed to the live service and the shortcut fields of the widget control actions.

export const WIDGET_KINDS = Object.freeze([
  "gift-feed", "top-gifter", "coin-podium", "persistent-top-gifter", "top-likes", "video", "live-bar",
  "top-combo", "gift-battle", "team-elimination", "gift-challenge", "top-gift", "last-follower",
  "last-gifter", "last-subscriber", "last-share", "last-like", "last-chatter",
] as const);

export type WidgetRecord = Record<string, unknown>;
export type WidgetPrefs = Record<string, WidgetRecord>;

const THEMES = new Set(["dark", "purple", "neon", "light", "gaming"]);
const COLOR_RE = /^#[0-9a-fA-F]{6}$/;
const TEAM_COUNT = 13;

function local_time_zone(): string {
  try {
    const zone = Intl.DateTimeFormat().resolvedOptions().timeZone;
    return zone || "UTC";
  } catch {
    return "UTC";
  }
}
const TIME_ZONE = local_time_zone();

function is_object(v: unknown): v is Record<string, unknown> {
  return v !== null && typeof v === "object" && !Array.isArray(v);
}

export function percentage(value: unknown, dflt: number): number {
  const n = Number(value);
  return Number.isFinite(n) ? Math.min(100, Math.max(0, Math.round(n))) : dflt;
}

export function int_in_range(value: unknown, dflt: number, low: number, high: number): number {
  let n = Number(value);
  if (n === 0 || Number.isNaN(n)) n = dflt;
  n = Math.trunc(n);
  return Math.min(high, Math.max(low, n));
}

export function bounded_text(value: unknown, n: number): string {
  if (typeof value === "string") return value.slice(0, n);
  if (typeof value === "number" && Number.isFinite(value)) return String(value).slice(0, n);
  return "";
}

export function shortcut_text(value: unknown): string {
  return typeof value === "string" ? value.slice(0, 64) : "";
}

const color = (v: unknown) => (typeof v === "string" && COLOR_RE.test(v) ? v : "");
const exactly_true = (v: unknown) => v === true;
const not_false = (v: unknown) => v !== false;

type Rule = { dflt: () => unknown; norm: (v: unknown) => unknown };
const pct = (d: number): Rule => ({ dflt: () => d, norm: (v) => percentage(v, d) });
const range = (d: number, lo: number, hi: number): Rule => ({ dflt: () => d, norm: (v) => int_in_range(v, d, lo, hi) });
const text = (n: number): Rule => ({ dflt: () => "", norm: (v) => bounded_text(v, n) });
const hotkey: Rule = { dflt: () => "", norm: shortcut_text };
const flagTrue: Rule = { dflt: () => false, norm: exactly_true };
const flagNotFalse: Rule = { dflt: () => true, norm: not_false };
const gift = { giftId: text(80), giftName: text(120), giftImage: text(2048) };

function teams_rule(): Rule {
  const build = (v: unknown) => {
    const list = Array.isArray(v) ? v : [];
    return Array.from({ length: TEAM_COUNT }, (_, i) => {
      const entry = is_object(list[i]) ? (list[i] as Record<string, unknown>) : {};
      return { mediaId: bounded_text(entry.mediaId, 80), mediaUrl: bounded_text(entry.mediaUrl, 512) };
    });
  };
  return { dflt: () => build([]), norm: build };
}

function side(prefix: string): Record<string, Rule> {
  return {
    [prefix + "GiftId"]: text(80),
    [prefix + "GiftName"]: text(120),
    [prefix + "GiftImage"]: text(2048),
    [prefix + "MediaId"]: text(80),
    [prefix + "MediaUrl"]: text(2048),
  };
}

const lastKind = { backgroundOpacity: pct(100) };

const OWN_FIELDS: Record<string, Record<string, Rule>> = {
  "live-bar": {
    backgroundOpacity: pct(100), hideCoins: flagTrue, hideWinGoal: flagTrue, hideViewers: flagTrue,
    winGoal: range(5, 1, 999_999), winIncrementHotkey: hotkey, winDecrementHotkey: hotkey,
  },
  "persistent-top-gifter": {
    mode: {
      dflt: () => "monthly",
      norm: (v) => (v === "lifetime" ? "campaign" : v === "weekly" || v === "monthly" || v === "campaign" ? v : "monthly"),
    },
    timeZone: { dflt: () => TIME_ZONE, norm: (v) => bounded_text(v, 64) || TIME_ZONE },
    topLimit: range(15, 1, 15),
  },
  "coin-podium": {
    backgroundOpacity: pct(0), glowIntensity: pct(70), textColor: { dflt: () => "", norm: color }, resetHotkey: hotkey,
  },
  "top-combo": { backgroundOpacity: pct(100), ...gift, resetHotkey: hotkey },
  "gift-battle": { backgroundOpacity: pct(100), ...side("left"), ...side("right"), resetHotkey: hotkey },
  "team-elimination": {
    backgroundOpacity: pct(0),
    giftMode: { dflt: () => "selected", norm: (v) => (v === "all" ? "all" : "selected") },
    showSenderAvatars: flagNotFalse, ...gift,
    pointerIntervalSeconds: range(5, 2, 20), autoEliminate: flagNotFalse, roundLaps: range(3, 1, 10),
    preserveScores: flagNotFalse, autoResetChampion: flagNotFalse, scoreFollows: flagTrue,
    teams: teams_rule(), nextHotkey: hotkey, eliminateHotkey: hotkey, resetHotkey: hotkey,
  },
  "gift-challenge": {
    backgroundOpacity: pct(100), ...gift, title: text(80), goal: range(50, 1, 9_999_999), resetHotkey: hotkey,
  },
  "top-gift": { backgroundOpacity: pct(100), resetHotkey: hotkey },
  "last-follower": lastKind, "last-gifter": lastKind, "last-subscriber": lastKind,
  "last-share": lastKind, "last-like": lastKind, "last-chatter": lastKind,
};

const PUSHED_FIELDS: Record<string, string[]> = {
  "live-bar": ["backgroundOpacity", "hideCoins", "hideWinGoal", "hideViewers", "winGoal"],
  "persistent-top-gifter": ["mode", "timeZone", "topLimit"],
  "coin-podium": ["backgroundOpacity", "glowIntensity", "textColor"],
  "top-combo": ["backgroundOpacity", "giftId", "giftName", "giftImage"],
  "gift-battle": ["backgroundOpacity", ...Object.keys(side("left")), ...Object.keys(side("right"))],
  "team-elimination": [
    "backgroundOpacity", "giftMode", "showSenderAvatars", "giftId", "giftName", "giftImage", "pointerIntervalSeconds",
    "autoEliminate", "roundLaps", "preserveScores", "autoResetChampion", "scoreFollows", "teams",
  ],
  "gift-challenge": ["backgroundOpacity", "giftId", "giftName", "giftImage", "title", "goal"],
  "top-gift": ["backgroundOpacity"],
  "last-follower": ["backgroundOpacity"], "last-gifter": ["backgroundOpacity"], "last-subscriber": ["backgroundOpacity"],
  "last-share": ["backgroundOpacity"], "last-like": ["backgroundOpacity"], "last-chatter": ["backgroundOpacity"],
};

export function widget_defaults(kind: string): WidgetRecord {
  const out: WidgetRecord = { theme: "dark", accent: "" };
  for (const [field, rule] of Object.entries(OWN_FIELDS[kind] ?? {})) out[field] = rule.dflt();
  return out;
}

export function normalize_widget_prefs(kind: string, value: unknown): WidgetRecord {
  const src = is_object(value) ? value : {};
  const out = widget_defaults(kind);
  out.theme = typeof src.theme === "string" && THEMES.has(src.theme) ? src.theme : out.theme;
  out.accent = color(src.accent);
  for (const [field, rule] of Object.entries(OWN_FIELDS[kind] ?? {})) out[field] = rule.norm(src[field]);
  return out;
}

export function normalize_widget_prefs_map(value: unknown, kinds: readonly string[] = WIDGET_KINDS): WidgetPrefs {
  const src = is_object(value) ? value : {};
  const out: WidgetPrefs = {};
  for (const kind of kinds) out[kind] = normalize_widget_prefs(kind, src[kind]);
  return out;
}

export function widget_config(kind: string, value: unknown): WidgetRecord {
  const prefs = normalize_widget_prefs(kind, value);
  const out: WidgetRecord = { theme: prefs.theme, accent: prefs.accent };
  for (const field of PUSHED_FIELDS[kind] ?? []) out[field] = prefs[field];
  return out;
}

export const WIDGET_HOTKEY_FIELDS: ReadonlyArray<readonly [action: string, kind: string, field: string]> = Object.freeze([
  ["win-increment", "live-bar", "winIncrementHotkey"],
  ["win-decrement", "live-bar", "winDecrementHotkey"],
  ["top-combo-reset", "top-combo", "resetHotkey"],
  ["gift-battle-reset", "gift-battle", "resetHotkey"],
  ["team-elimination-next", "team-elimination", "nextHotkey"],
  ["team-elimination-eliminate", "team-elimination", "eliminateHotkey"],
  ["team-elimination-reset", "team-elimination", "resetHotkey"],
  ["gift-challenge-reset", "gift-challenge", "resetHotkey"],
  ["top-gift-reset", "top-gift", "resetHotkey"],
  ["coin-podium-reset", "coin-podium", "resetHotkey"],
] as const);

export function widget_hotkey_map(prefs: unknown): Record<string, string> {
  const src = is_object(prefs) ? prefs : {};
  const out: Record<string, string> = {};
  for (const [action, kind, field] of WIDGET_HOTKEY_FIELDS) {
    out[action] = String(normalize_widget_prefs(kind, src[kind])[field] ?? "");
  }
  return out;
}
