// The Live page's model: feed items, combo merging and pruning, gift highlights, counting each gift
// once, filtering, the texts of each event kind and the readable texts of live errors.
import { t } from "../../i18n/language";
import { message_text, parse_ui_message } from "../../i18n/uiMessage";
import { format_count, parse_flag } from "../../util/format";

type Obj = Record<string, unknown>;
const is_object = (v: unknown): v is Obj => v !== null && typeof v === "object" && !Array.isArray(v);

export const COMBO_WINDOW_MS = 15_000;
export const GIFT_RETENTION_MS = 300_000;
export const OTHER_RETENTION_MS = 120_000;
export const MAX_FEED = 400;
export const MAX_HIGHLIGHTS = 120;
/** A batch of recent events is read up to this many; the feed keeps far fewer anyway. */
export const MAX_BATCH = 5000;

export interface EventKind {
  key: string;
  label: string;
  tone: "gold" | "cyan" | "blue" | "rose" | "green" | "violet";
  symbol: string;
}

export const EVENT_KINDS: Readonly<Record<string, EventKind>> = Object.freeze({
  gift: { key: "event.gift", label: "Gift", tone: "gold", symbol: "G" },
  join: { key: "event.join", label: "Join", tone: "cyan", symbol: "J" },
  chat: { key: "event.chat", label: "Chat", tone: "blue", symbol: "C" },
  like: { key: "event.like", label: "Like", tone: "rose", symbol: "L" },
  follow: { key: "event.follow", label: "Follow", tone: "green", symbol: "F" },
  share: { key: "event.share", label: "Share", tone: "violet", symbol: "S" },
  subscribe: { key: "event.subscribe", label: "Subscription", tone: "gold", symbol: "$" },
  connected: { key: "event.system", label: "System", tone: "green", symbol: "OK" },
  streamEnd: { key: "event.end", label: "End", tone: "rose", symbol: "!" },
  error: { key: "event.alert", label: "Alert", tone: "rose", symbol: "!" },
  info: { key: "event.info", label: "Info", tone: "blue", symbol: "I" },
});

export const SYSTEM_TYPES = new Set(["connected", "streamEnd", "error", "info"]);
export const FILTER_TYPES = Object.freeze(["gift", "like", "follow", "share", "chat", "subscribe", "join"]);

export function kind_of(type: string): EventKind & { text: string } {
  const kind = Object.prototype.hasOwnProperty.call(EVENT_KINDS, type) ? EVENT_KINDS[type] : null;
  if (kind) return { ...kind, text: t(kind.key, kind.label) };
  return { key: "", label: type, tone: "blue", symbol: "E", text: type || t("event.generic", "Event") };
}

export interface FeedItem {
  id: string;
  receivedAt: string | number;
  event: { type: string; data: Obj; message?: unknown; err?: unknown };
  [field: string]: unknown;
}

export interface LiveCounters {
  events: number;
  gifts: number;
  diamonds: number;
  engagement: number;
}

export const ZERO_COUNTERS: LiveCounters = Object.freeze({ events: 0, gifts: 0, diamonds: 0, engagement: 0 });

export interface GiftHighlight {
  key: string;
  name: string;
  sender: string;
  uniqueId: string;
  count: number;
  diamonds: number;
  image: string;
  avatar: string;
  receivedAt: string | number;
}

const random_suffix = () => Math.random().toString(36).slice(2, 8);
const text = (v: unknown) => (typeof v === "string" ? v : typeof v === "number" && Number.isFinite(v) ? String(v) : "");

export function to_feed_item(record: unknown): FeedItem {
  const r: Obj = is_object(record) ? { ...record } : {};
  const received = r.receivedAt !== undefined && r.receivedAt !== null && r.receivedAt !== "" ? (r.receivedAt as string | number) : null;
  const event: Obj = is_object(r.event) ? { ...r.event } : { type: "info", message: t("event.received", "Event received") };
  event.type = typeof event.type === "string" ? event.type : "";
  const data: Obj = is_object(event.data) ? { ...event.data } : {};
  if (event.type === "gift") {
    data.repeatCount = typeof data.repeatCount === "number" && Number.isFinite(data.repeatCount) ? data.repeatCount : 1;
    data.diamondCount = typeof data.diamondCount === "number" && Number.isFinite(data.diamondCount) ? data.diamondCount : 0;
    data.repeatEnd = parse_flag(data.repeatEnd);
  }
  event.data = data;
  return {
    ...r,
    id: String(received ?? Date.now()) + "-" + random_suffix(),
    receivedAt: received ?? new Date().toISOString(),
    event: event as FeedItem["event"],
  };
}

/** Milliseconds of a time value; NaN when it cannot be read. */
export function time_ms(value: unknown): number {
  if (typeof value === "number") return Number.isFinite(value) ? value : NaN;
  if (typeof value !== "string" || !value.trim()) return NaN;
  if (/^\s*-?\d+(\.\d+)?\s*$/.test(value)) return Number(value);
  return Date.parse(value);
}

const first = (...values: unknown[]) => values.map(text).find((v) => v !== "") ?? "";
const data_of = (item: FeedItem): Obj => (is_object(item.event?.data) ? item.event.data : {});
const is_gift = (item: FeedItem) => item.event?.type === "gift";

export const gift_count = (data: Obj) => Math.max(1, Number(data.repeatCount) || 0);
export const gift_diamonds = (data: Obj) => (Number(data.diamondCount) || 0) * gift_count(data);

export function gift_key(data: Obj): string {
  return (first(data.userId, data.uniqueId, data.nickname) || "viewer") + "::" + (first(data.giftId, data.giftName) || "gift");
}

export function gift_name(data: Obj): string {
  const name = text(data.giftName);
  if (name) return name;
  const id = text(data.giftId);
  return id ? "Gift #" + id : t("event.gift", "Gift");
}

export const viewer_of = (data: Obj) => first(data.nickname, data.uniqueId) || t("common.viewer", "Viewer");

/** Still counting up: no end yet, a combo gift type, and seen within the combo window of `at`. */
export function is_running_combo(item: FeedItem, at: number): boolean {
  const data = data_of(item);
  if (data.repeatEnd === true) return false;
  if (Number(data.giftType ?? 1) !== 1) return false;
  const time = time_ms(item.receivedAt);
  if (!Number.isFinite(time) || !Number.isFinite(at)) return true;
  return Math.abs(at - time) < COMBO_WINDOW_MS;
}

function merge_items(older: FeedItem, newer: FeedItem): FeedItem {
  const a = data_of(older);
  const b = data_of(newer);
  const data = { ...a, ...b, repeatCount: Math.max(Number(a.repeatCount) || 0, Number(b.repeatCount) || 0), repeatEnd: a.repeatEnd === true || b.repeatEnd === true };
  return {
    ...older,
    receivedAt: newer.receivedAt ?? older.receivedAt,
    event: { ...older.event, ...newer.event, data },
  };
}

export function prune_feed(feed: readonly FeedItem[], now: number): FeedItem[] {
  const kept = feed.filter((item) => {
    const type = item.event?.type;
    if (SYSTEM_TYPES.has(type)) return true;
    const time = time_ms(item.receivedAt);
    if (!Number.isFinite(time)) return true;
    return now - time <= (type === "gift" ? GIFT_RETENTION_MS : OTHER_RETENTION_MS);
  });
  return kept.slice(0, MAX_FEED);
}

export function merge_feed(feed: readonly FeedItem[], items: readonly FeedItem[], now = Date.now()): FeedItem[] {
  let out = feed.slice();
  for (const item of items) {
    if (!is_gift(item)) {
      out.unshift(item);
      continue;
    }
    const key = gift_key(data_of(item));
    const at = time_ms(item.receivedAt);
    const index = out.findIndex((o) => is_gift(o) && gift_key(data_of(o)) === key && is_running_combo(o, at));
    if (index >= 0) {
      const merged = merge_items(out[index], item);
      out.splice(index, 1);
      out.unshift(merged);
    } else {
      out.unshift(item);
    }
  }
  out = prune_feed(out, now);
  return out;
}

const recent_gifts = (list: readonly FeedItem[], now: number) =>
  list.filter((item) => {
    if (!is_gift(item)) return false;
    const time = time_ms(item.receivedAt);
    return !Number.isFinite(time) || now - time <= GIFT_RETENTION_MS;
  });

function same_finished_combo(a: FeedItem, b: FeedItem): boolean {
  const x = data_of(a);
  const y = data_of(b);
  if (x.repeatEnd !== true || y.repeatEnd !== true || gift_count(x) !== gift_count(y)) return false;
  const msg = text(x.msgId);
  if (msg && msg === text(y.msgId)) return true;
  const created = text(x.createTime);
  return created !== "" && created === text(y.createTime);
}

export function merge_highlights(list: readonly FeedItem[], items: readonly FeedItem[], now: number): FeedItem[] {
  let out = recent_gifts(list, now);
  for (const item of items) {
    if (!is_gift(item)) continue;
    const key = gift_key(data_of(item));
    const at = time_ms(item.receivedAt);
    const index = out.findIndex((o) => gift_key(data_of(o)) === key && (is_running_combo(o, at) || same_finished_combo(o, item)));
    if (index >= 0) {
      const merged = merge_items(out[index], item);
      out.splice(index, 1);
      out.unshift(merged);
    } else {
      out.unshift(item);
    }
  }
  out = recent_gifts(out, now);
  return out.slice(0, MAX_HIGHLIGHTS);
}

export function to_highlight(item: FeedItem): GiftHighlight {
  const data = data_of(item);
  return {
    key: item.id || String(item.receivedAt) + gift_key(data),
    name: gift_name(data),
    sender: first(data.nickname, data.uniqueId) || t("common.viewer", "Viewer"),
    uniqueId: text(data.uniqueId),
    count: gift_count(data),
    diamonds: gift_diamonds(data),
    image: text(data.giftPictureUrl),
    avatar: text(data.profilePictureUrl),
    receivedAt: item.receivedAt,
  };
}

// ---- counting each gift once ----

export type DedupMap = Map<string, { maxCount: number; time: number; msgId: string; repeatEnd: boolean }>;

const event_time = (item: FeedItem) => {
  const data = data_of(item);
  const v = data.createTime !== undefined && data.createTime !== null && data.createTime !== "" ? data.createTime : item.receivedAt;
  const ms = time_ms(v);
  return Number.isFinite(ms) ? ms : 0;
};

/** How many new units the event adds; updates the map. */
export function count_new_gift_units(map: DedupMap, item: FeedItem): number {
  if (!is_gift(item)) return 1;
  const data = data_of(item);
  const key = gift_key(data);
  const count = gift_count(data);
  const msgId = text(data.msgId);
  const time = event_time(item);
  const ended = data.repeatEnd === true;
  if (data.giftType !== undefined && data.giftType !== null && Number(data.giftType) !== 1) {
    const entry = map.get("single::" + key);
    if (entry && msgId && entry.msgId === msgId) return 0;
    map.set("single::" + key, { maxCount: count, time, msgId, repeatEnd: ended });
    return count;
  }
  const entry = map.get(key);
  const start = () => {
    map.set(key, { maxCount: count, time, msgId, repeatEnd: ended });
    return count;
  };
  if (!entry) return start();
  const same = msgId !== "" && entry.msgId === msgId;
  const newer = time > entry.time;
  if (!same && newer && count < entry.maxCount) return start();
  if (!same && newer && count === entry.maxCount && !ended && entry.repeatEnd) return start();
  const top = Math.max(entry.maxCount, count);
  const added = same ? 0 : Math.max(0, top - entry.maxCount);
  map.set(key, { maxCount: top, time: Math.max(entry.time, time), msgId: msgId || entry.msgId, repeatEnd: entry.repeatEnd || ended });
  return added;
}

function engagement_of(item: FeedItem): number {
  const type = item.event?.type;
  if (type === "like") return Number(data_of(item).likeCount) || 1;
  return ["join", "share", "follow", "chat", "subscribe"].includes(type) ? 1 : 0;
}

export function count_live_event(counters: LiveCounters, item: FeedItem, units: number): LiveCounters {
  if (units <= 0) return counters;
  const out = { ...counters, events: counters.events + 1 };
  if (is_gift(item)) {
    out.gifts += units;
    out.diamonds += (Number(data_of(item).diamondCount) || 0) * units;
  }
  out.engagement += engagement_of(item);
  return out;
}

export function count_batch(items: readonly FeedItem[]): LiveCounters {
  const out = { ...ZERO_COUNTERS };
  for (const item of items) {
    out.events++;
    if (is_gift(item)) {
      out.gifts += gift_count(data_of(item));
      out.diamonds += gift_diamonds(data_of(item));
    }
    out.engagement += engagement_of(item);
  }
  return out;
}

// ---- texts ----

export function handle_of(data: Obj): string {
  const id = text(data.uniqueId).replace(/^@+/, "").trim();
  const lower = id.toLowerCase();
  if (!id || lower === "none" || lower === "null" || lower === "undefined") return "";
  return "@" + id;
}

export function avatar_of(data: Obj): string {
  return first(data.profilePictureUrl, data.avatarUrl, data.avatar);
}

export function headline_and_description(item: FeedItem): { headline: string; description: string } {
  const type = item.event?.type ?? "";
  const data = data_of(item);
  const who = first(data.nickname, data.uniqueId) || "Viewer";
  const fields = [data.message, data.err, item.event?.message, item.event?.err];
  const firstField = first(...fields);
  switch (type) {
    case "connected":
      return { headline: t("event.headline.connected", "Connected"), description: t("event.description.connected", "Connected to the live stream.") };
    case "streamEnd":
      return { headline: t("event.headline.streamEnd", "Live stream ended"), description: t("event.description.streamEnd", "The TikTok live stream has ended.") };
    case "join":
      return {
        headline: t("event.headline.join", "{who} joined the live stream", { who }),
        description: t("event.description.join", "@{user} just joined.", { user: text(data.uniqueId) || "-" }),
      };
    case "share":
      return { headline: t("event.headline.share", "{who} shared the live stream", { who }), description: t("event.description.share", "The live stream gained reach from a share.") };
    case "follow":
      return { headline: t("event.headline.follow", "{who} followed the profile", { who }), description: t("event.description.follow", "A new follow was registered during the stream.") };
    case "like":
      return {
        headline: t("event.headline.like", "{who} sent likes", { who }),
        description: t("event.description.like", "{count} likes received.", { count: format_count(Number(data.likeCount) || 1) }),
      };
    case "chat":
      return {
        headline: first(data.nickname, data.uniqueId) || t("event.headline.chat", "Chat message"),
        description: text(data.comment) || t("event.description.chat", "Message received."),
      };
    case "subscribe":
      return { headline: t("event.headline.subscribe", "{who} subscribed", { who }), description: t("event.description.subscribe", "Subscription received during the live stream.") };
    case "error":
      return {
        headline: tiktok_error_text(first(data.message) || first(data.err)) ?? t("event.attention", "Attention required"),
        description: live_error_text(firstField),
      };
    default:
      return { headline: type || t("event.received", "Event received"), description: firstField || t("event.description.processed", "Event processed by the system.") };
  }
}

export function search_text(item: FeedItem): string {
  const data = data_of(item);
  const { headline, description } = headline_and_description(item);
  return [data.nickname, data.uniqueId, data.giftName, data.comment, data.chatCommand, headline, description]
    .map(text)
    .filter((s) => s)
    .join(" ")
    .toLowerCase();
}

export function feed_filter(feed: readonly FeedItem[], search: string, shown: ReadonlySet<string>): FeedItem[] {
  const needle = search.trim().toLowerCase();
  return feed.filter((item) => {
    const type = item.event?.type;
    if (!SYSTEM_TYPES.has(type) && !shown.has(type)) return false;
    return !needle || search_text(item).includes(needle);
  });
}

// ---- live errors ----

const TIKTOK_ERRORS: Record<string, [key: string, text: string]> = {
  InvalidResponseError: ["error.tiktok.invalidResponse", "Username not found or the user is not live."],
  AlreadyConnectedError: ["error.tiktok.alreadyConnected", "A connection is already active. Disconnect first."],
  UserOfflineError: ["error.tiktok.offline", "The user is not streaming right now."],
  LiveStreamEndedError: ["error.tiktok.ended", "The live stream ended."],
  ConnectionError: ["error.tiktok.connection", "Could not connect to TikTok."],
  RateLimitError: ["error.tiktok.rateLimit", "Too many attempts. Wait a moment and try again."],
  BannedError: ["error.tiktok.restricted", "This account is restricted on TikTok."],
};
const MAX_ERROR_JSON = 64 * 1024;

const known = (name: unknown) => (typeof name === "string" && Object.prototype.hasOwnProperty.call(TIKTOK_ERRORS, name) ? TIKTOK_ERRORS[name] : null);

export function tiktok_error_text(value: unknown): string | null {
  if (value === null || value === undefined || value === "") return null;
  const direct = known(value);
  if (direct) return t(direct[0], direct[1]);
  let v = value;
  if (typeof v === "string") {
    if (v.length > MAX_ERROR_JSON) return null;
    try {
      v = JSON.parse(v);
    } catch {
      return null;
    }
  }
  if (!is_object(v)) return null;
  if (Array.isArray(v.errors)) {
    const named = v.errors.find((e) => is_object(e) && typeof e.name === "string" && e.name);
    if (named) {
      const name = (named as Obj).name as string;
      const entry = known(name);
      return entry ? t(entry[0], entry[1]) : t("error.tiktok.generic", "TikTok error: {name}", { name });
    }
  }
  const entry = known(v.name);
  return entry ? t(entry[0], entry[1]) : null;
}

export function live_error_text(value: unknown, dflt = ""): string {
  if (parse_ui_message(value).code) return message_text(value);
  const tiktok = tiktok_error_text(value);
  if (tiktok) return tiktok;
  if (dflt) return dflt;
  return t("error.unknown", "Unknown error.");
}

export const connection_failed_text = () =>
  t("live.connectionFailed", "Could not connect. Check that the live stream exists and is currently live, then try again.");
