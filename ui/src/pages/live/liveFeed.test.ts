import { describe, expect, it } from "vitest";
import {
  count_batch,
  count_live_event,
  count_new_gift_units,
  feed_filter,
  headline_and_description,
  is_running_combo,
  live_error_text,
  merge_feed,
  merge_highlights,
  prune_feed,
  tiktok_error_text,
  to_feed_item,
  ZERO_COUNTERS,
  type DedupMap,
  type FeedItem,
} from "./liveFeed";

const T0 = Date.parse("2026-01-01T12:00:00Z");
const at = (ms: number) => new Date(T0 + ms).toISOString();
const gift = (ms: number, data: Record<string, unknown>) =>
  to_feed_item({ receivedAt: at(ms), event: { type: "gift", data: { userId: "u1", giftId: 5655, giftName: "Rose", diamondCount: 1, ...data } } });
const other = (ms: number, type: string, data: Record<string, unknown> = {}) => to_feed_item({ receivedAt: at(ms), event: { type, data } });

function play(items: FeedItem[]) {
  const map: DedupMap = new Map();
  let counters = ZERO_COUNTERS;
  let feed: FeedItem[] = [];
  for (const item of items) {
    counters = count_live_event(counters, item, count_new_gift_units(map, item));
    feed = merge_feed(feed, [item], T0 + 20_000);
  }
  return { counters, feed };
}

describe("counting each gift once", () => {
  it("a combo of four events ending at x5 adds 5 and shows one finished card", () => {
    const { counters, feed } = play([
      gift(0, { repeatCount: 1, msgId: "a" }),
      gift(500, { repeatCount: 3, msgId: "b" }),
      gift(1000, { repeatCount: 5, msgId: "c" }),
      gift(1500, { repeatCount: 5, msgId: "d", repeatEnd: true }),
    ]);
    expect(counters).toMatchObject({ gifts: 5, diamonds: 5 });
    expect(feed).toHaveLength(1);
    expect(feed[0].event.data).toMatchObject({ repeatCount: 5, repeatEnd: true });
    expect(is_running_combo(feed[0], T0 + 2000)).toBe(false);
  });

  it.each([
    ["the same combo event twice", [gift(0, { repeatCount: 3, msgId: "a" }), gift(10, { repeatCount: 3, msgId: "a" })], 3],
    ["a new combo at 1 after a finished one of 5", [gift(0, { repeatCount: 5, msgId: "a", repeatEnd: true }), gift(1000, { repeatCount: 1, msgId: "b" })], 6],
    ["a single gift twice with one msgId", [gift(0, { giftType: 2, msgId: "s" }), gift(10, { giftType: 2, msgId: "s" })], 1],
    ["a single gift twice without msgId", [gift(0, { giftType: 2 }), gift(10, { giftType: 2 })], 2],
  ])("%s", (_case, items, gifts) => {
    expect(play(items).counters.gifts).toBe(gifts);
  });

  it("counts likes into engagement, and a batch from zero", () => {
    const like = other(0, "like", { likeCount: 15 });
    expect(count_live_event(ZERO_COUNTERS, like, 1).engagement).toBe(15);
    expect(headline_and_description(like).description).toBe("15 likes received.");
    expect(count_batch([like, gift(0, { repeatCount: 2, diamondCount: 10 }), other(0, "follow")])).toEqual({
      events: 3, gifts: 2, diamonds: 20, engagement: 16,
    });
  });
});

describe("feed and highlights", () => {
  it("prunes by age and kind, keeping system items and items without a time", () => {
    const now = T0 + 200_000;
    const noTime = { ...other(0, "chat"), receivedAt: "not a time" };
    const feed = [other(0, "chat"), gift(0, {}), other(0, "connected"), noTime];
    expect(prune_feed(feed, now).map((i) => i.event.type)).toEqual(["gift", "connected", "chat"]);
    expect(prune_feed([gift(0, {})], T0 + 300_001)).toEqual([]);
  });

  it("keeps at most 400 items, newest first", () => {
    const items = Array.from({ length: 450 }, (_, i) => other(i, "chat", { comment: String(i) }));
    const feed = merge_feed([], items, T0 + 1000);
    expect(feed).toHaveLength(400);
    expect(feed[0].event.data.comment).toBe("449");
  });

  it("does not merge a gift into a combo older than 15 s", () => {
    expect(merge_feed([gift(0, { repeatCount: 2 })], [gift(16_000, { repeatCount: 1 })], T0 + 17_000)).toHaveLength(2);
  });

  it("merges a finished combo delivered again into one highlight", () => {
    const done = gift(0, { repeatCount: 5, repeatEnd: true, msgId: "m" });
    const again = gift(20_000, { repeatCount: 5, repeatEnd: true, msgId: "m" });
    expect(merge_highlights([], [done, again], T0 + 21_000)).toHaveLength(1);
  });

  it("shows system items with every type filtered out, and searches viewer texts", () => {
    const feed = [other(0, "connected"), other(0, "streamEnd"), other(0, "error", { message: "x" }), other(0, "info"), other(0, "chat", { nickname: "Ana", comment: "Olá" })];
    expect(feed_filter(feed, "", new Set()).map((i) => i.event.type)).toEqual(["connected", "streamEnd", "error", "info"]);
    expect(feed_filter(feed, "  OLÁ ", new Set(["chat"])).map((i) => i.event.type)).toEqual(["chat"]);
  });
});

describe("live error texts", () => {
  it.each([
    ["UserOfflineError", "The user is not streaming right now."],
    [JSON.stringify({ errors: [{ x: 1 }, { name: "RateLimitError" }] }), "Too many attempts. Wait a moment and try again."],
    [JSON.stringify({ errors: [{ name: "NewError" }] }), "TikTok error: NewError"],
    [{ name: "BannedError" }, "This account is restricted on TikTok."],
    ["plain text", null],
    ["", null],
  ])("%j", (value, expected) => {
    expect(tiktok_error_text(value)).toBe(expected);
  });

  it("prefers a message record, then a TikTok error, then the default, then Unknown error.", () => {
    const record = "BRIMO_I18N:" + JSON.stringify({ kind: "brimo.ui-message", schemaVersion: 1, code: "rust.live.usernameRequired", params: {}, fallback: "Enter a TikTok username." });
    expect(live_error_text(record, "d")).toBe("Enter a TikTok username.");
    expect(live_error_text("ConnectionError", "d")).toBe("Could not connect to TikTok.");
    expect(live_error_text("whatever", "d")).toBe("d");
    expect(live_error_text("whatever")).toBe("Unknown error.");
  });
});
