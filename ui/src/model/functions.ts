// The streamer's functions as the page stores them, and the pure helpers over them.
//
// Exports (stable; the Functions, Profile, Tables and Settings pages build on them):
//   types    CreatorFunction, FunctionTrigger, FunctionAction, FunctionAudio, FunctionVideo,
//            ActionSource, GifEffect, LiveFunctionSpec, LiveActionFire, RconConfig
//   values   MAX_ACTION_REPEAT (200), REPEAT_PAUSE_MS (40), TEST_VIEWER_NAME ("BrimoTest")
//   records  new_function(overrides), default_trigger(), default_audio(), normalize_function(record),
//            normalize_function_list(value), duplicate_function(list, id, suffix),
//            reorder_function(list, movedId, targetId, placement)
//   texts    is_keypress(value), repeat_count(value), strip_repeat_suffix(value),
//            with_repeat_count(value, n), action_text(action)
//   live     live_function_specs(list), viewer_name(viewer, actionPayload)

export interface FunctionTrigger {
  type: "follow" | "like" | "gift" | "share" | "chat" | "none" | string;
  likeCount: number;
  perViewer: boolean;
  shareCount: number;
  chatCount: number;
  antiSpam: boolean;
  antiSpamSec: number;
  onceFollow: boolean;
  giftId: string | null;
  chatCommand: string;
  [field: string]: unknown;
}

export interface ActionSource {
  cat: string;
  item: string;
  params?: unknown;
}

export interface GifEffect {
  fileId: string;
  durationMs: number;
  durationMode: "auto" | "manual";
  playMode: "sequence" | "eachPress";
  sourceSlot: number;
}

export interface FunctionAction {
  value: string;
  label?: string;
  labelKey?: string;
  nameCustom?: boolean;
  img?: string;
  delayAfter?: number;
  src?: ActionSource;
  audioEachPress?: boolean;
  gifEffect?: GifEffect;
  gameTextStyle?: { font: number; color: string; size: number };
  auth?: string;
  [field: string]: unknown;
}

export interface FunctionAudio {
  file: string;
  scope: "global" | "profile" | string;
  volume: number;
  overlap: boolean;
  repeatMode: "once" | "eachPress";
}

export interface FunctionVideo {
  fileId: string;
  separate?: boolean;
  [field: string]: unknown;
}

export interface CreatorFunction {
  id: string;
  enabled: boolean;
  name: string;
  nameMode: "custom" | "generated";
  trigger: FunctionTrigger;
  actions: FunctionAction[];
  hotkey: string;
  audio: FunctionAudio;
  video: FunctionVideo;
  [field: string]: unknown;
}

export interface LiveFunctionSpec {
  id: string;
  trigger: unknown;
  videoId: string | null;
  videoSeparate: boolean;
}

export interface LiveActionFire {
  functionId?: string;
  repeat?: number;
  uniqueId?: string;
  nickname?: string;
  username?: string;
  profilePictureUrl?: string;
}

export interface RconConfig {
  host: string;
  port: number;
  password: string;
  steamId: string;
}

export const MAX_ACTION_REPEAT = 200;
export const REPEAT_PAUSE_MS = 40;
export const TEST_VIEWER_NAME = "BrimoTest";

function is_object(v: unknown): v is Record<string, unknown> {
  return v !== null && typeof v === "object" && !Array.isArray(v);
}

function random_suffix(): string {
  return Math.random().toString(36).slice(2, 6);
}

export function new_function_id(): string {
  return "fn-" + Date.now() + "-" + random_suffix();
}

export function default_trigger(): FunctionTrigger {
  return {
    type: "follow",
    likeCount: 10,
    perViewer: false,
    shareCount: 1,
    chatCount: 1,
    antiSpam: false,
    antiSpamSec: 10,
    onceFollow: true,
    giftId: null,
    chatCommand: "",
  };
}

export function default_audio(): FunctionAudio {
  return { file: "", scope: "global", volume: 80, overlap: false, repeatMode: "once" };
}

export function new_function(overrides: Partial<CreatorFunction> = {}): CreatorFunction {
  return {
    id: new_function_id(),
    enabled: true,
    name: "",
    nameMode: "generated",
    trigger: default_trigger(),
    actions: [],
    hotkey: "",
    audio: default_audio(),
    video: { fileId: "" },
    ...overrides,
  };
}

// ---- action texts ----

export function is_keypress(value: unknown): boolean {
  return typeof value === "string" && value.startsWith("keypress:");
}

/** The value an action sends: its `value`, or the `url` of old records. */
export function action_text(action: unknown): string {
  if (!is_object(action)) return "";
  if (typeof action.value === "string" && action.value) return action.value;
  return typeof action.url === "string" ? action.url : "";
}

// The suffix "{value:N}" at the end (white space after it allowed), found without a pattern so that
// a long outside text costs one pass.
function find_suffix(value: string): { start: number; inner: string } | null {
  const trimmed = value.trimEnd();
  if (!trimmed.endsWith("}")) return null;
  const open = trimmed.lastIndexOf("{");
  if (open < 0) return null;
  const body = trimmed.slice(open + 1, -1);
  if (body.slice(0, 6).toLowerCase() !== "value:") return null;
  return { start: open, inner: body.slice(6) };
}

/** How many times the action is sent: 1..200 (missing, unreadable or below 1 counts as 1). */
export function repeat_count(value: unknown): number {
  if (typeof value !== "string") return 1;
  const found = find_suffix(value);
  if (!found) return 1;
  const text = found.inner.trim();
  if (!/^\d+(\.\d+)?$/.test(text)) return 1;
  const n = Math.floor(Number(text));
  if (!Number.isFinite(n) || n < 1) return 1;
  return Math.min(MAX_ACTION_REPEAT, n);
}

export function strip_repeat_suffix(value: unknown): string {
  if (typeof value !== "string") return "";
  const found = find_suffix(value);
  return found ? value.slice(0, found.start) : value;
}

/** The value with the suffix for n (n rounded, 1..200); 1 removes it. */
export function with_repeat_count(value: string, n: unknown): string {
  const base = strip_repeat_suffix(value);
  const count = Math.min(MAX_ACTION_REPEAT, Math.max(1, Math.round(Number(n) || 1)));
  return count > 1 ? base + "{value:" + count + "}" : base;
}

// ---- normalisation ----

const OLD_GENERATED_NAME = /^(function|função)\s+\d+$/i;

function normalize_audio(stored: unknown): FunctionAudio {
  if (!is_object(stored)) return default_audio();
  const hasScope = typeof stored.scope === "string" && stored.scope !== "";
  const file = typeof stored.file === "string" ? stored.file : "";
  const keepFile = hasScope || (!file.includes("/") && !file.includes("\\"));
  return {
    file: keepFile ? file : "",
    scope: hasScope ? (stored.scope as string) : "global",
    // A volume of 0 is a muted sound, not a missing one.
    volume: typeof stored.volume === "number" && Number.isFinite(stored.volume) ? stored.volume : 80,
    overlap: typeof stored.overlap === "boolean" ? stored.overlap : false,
    repeatMode: stored.repeatMode === "eachPress" ? "eachPress" : "once",
  };
}

/** A stored, imported or received function in its current form; unknown fields pass unchanged. */
export function normalize_function(record: unknown): CreatorFunction {
  const fn: Record<string, unknown> = is_object(record) ? { ...record } : {};
  const oldAudio = is_object(fn.audio) ? fn.audio : null;

  let actions = Array.isArray(fn.actions) ? fn.actions.filter(is_object) : [];
  const old = fn.action;
  if (actions.length === 0 && is_object(old) && typeof old.value === "string" && old.value) {
    actions = [
      {
        value: old.value,
        label: typeof fn.eventLabel === "string" ? fn.eventLabel : "",
        img: typeof fn.eventImg === "string" ? fn.eventImg : "",
        delayAfter: 0,
      },
    ];
  }
  fn.actions = actions.map((action) => {
    if (!is_keypress(action.value)) return action;
    const audioEachPress =
      typeof action.audioEachPress === "boolean" ? action.audioEachPress : oldAudio?.repeatMode === "eachPress";
    return { ...action, value: strip_repeat_suffix(action.value), audioEachPress };
  });

  let name = typeof fn.name === "string" ? fn.name : "";
  if (fn.nameMode !== "custom" && OLD_GENERATED_NAME.test(name.trim())) name = "";
  fn.name = name;
  fn.nameMode = name.trim() ? "custom" : "generated";
  fn.audio = normalize_audio(fn.audio);
  return fn as CreatorFunction;
}

/** A stored list: a non-array is empty, entries that are not objects are dropped. */
export function normalize_function_list(value: unknown): CreatorFunction[] {
  return Array.isArray(value) ? value.filter(is_object).map(normalize_function) : [];
}

export function duplicate_function(list: readonly CreatorFunction[], id: string, suffix: string): CreatorFunction[] {
  const index = list.findIndex((f) => f.id === id);
  if (index < 0) return list.slice();
  const copy = structuredClone(list[index]) as CreatorFunction;
  copy.id = new_function_id();
  const name = typeof copy.name === "string" ? copy.name.trim() : "";
  if (name) {
    copy.name = copy.name + " (" + suffix + ")";
    copy.nameMode = "custom";
  } else {
    copy.name = "";
    copy.nameMode = "generated";
  }
  return [...list.slice(0, index + 1), copy, ...list.slice(index + 1)];
}

export function reorder_function(
  list: readonly CreatorFunction[],
  movedId: string,
  targetId: string,
  placement: "before" | "after",
): CreatorFunction[] {
  const from = list.findIndex((f) => f.id === movedId);
  const to = list.findIndex((f) => f.id === targetId);
  if (movedId === targetId || from < 0 || to < 0) return list.slice();
  if ((placement === "before" && from === to - 1) || (placement === "after" && from === to + 1)) return list.slice();
  const rest = list.filter((f) => f.id !== movedId);
  const at = rest.findIndex((f) => f.id === targetId) + (placement === "after" ? 1 : 0);
  return [...rest.slice(0, at), list[from], ...rest.slice(at)];
}

// ---- the live service's view ----

export function live_function_specs(list: readonly CreatorFunction[]): LiveFunctionSpec[] {
  return list
    .filter((f) => f.enabled !== false)
    .map((f) => {
      const video: Record<string, unknown> = is_object(f.video) ? f.video : {};
      const fileId = typeof video.fileId === "string" ? video.fileId : "";
      return { id: f.id, trigger: f.trigger, videoId: fileId || null, videoSeparate: Boolean(video.separate) };
    });
}

function viewer_part(value: unknown, dropAt = false): string {
  if (typeof value !== "string") return "";
  let text = value;
  if (dropAt) text = text.replace(/^@+/, "");
  text = text.trim();
  const lower = text.toLowerCase();
  return lower === "none" || lower === "null" || lower === "undefined" ? "" : text;
}

/** The viewer name every action of a live run gets. */
export function viewer_name(viewer: unknown, actionPayload: unknown): string {
  const v = is_object(viewer) ? viewer : {};
  const uniqueId = viewer_part(v.uniqueId, true);
  const nickname = viewer_part(v.nickname);
  const username = viewer_part(v.username);
  const byNickname = is_object(actionPayload) && actionPayload.usernameSource === "nickname";
  const order = byNickname ? [nickname, uniqueId, username] : [uniqueId, nickname, username];
  return order.find((s) => s) || "viewer";
}
