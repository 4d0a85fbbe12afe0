import { describe, expect, it } from "vitest";
import {
  duplicate_function,
  live_function_specs,
  new_function,
  normalize_function,
  repeat_count,
  reorder_function,
  strip_repeat_suffix,
  viewer_name,
  with_repeat_count,
  type CreatorFunction,
} from "./functions";

describe("a new function", () => {
  it("is enabled, follow-triggered once per person, with no actions, shortcut, sound or video", () => {
    const fn = new_function();
    expect(fn.id).toMatch(/^fn-\d+-[0-9a-z]{1,4}$/);
    expect(fn).toMatchObject({
      enabled: true, name: "", nameMode: "generated", actions: [], hotkey: "", video: { fileId: "" },
      audio: { file: "", scope: "global", volume: 80, overlap: false, repeatMode: "once" },
      trigger: { type: "follow", onceFollow: true, likeCount: 10, shareCount: 1, chatCount: 1, antiSpam: false, antiSpamSec: 10, giftId: null, perViewer: false, chatCommand: "" },
    });
  });
});

describe("normalize_function", () => {
  it("turns the old single action into the list, keeping the old fields", () => {
    const fn = normalize_function({ id: "a", action: { value: "rcon:say hi" }, eventLabel: "Say", eventImg: "x.png" });
    expect(fn.actions).toEqual([{ value: "rcon:say hi", label: "Say", img: "x.png", delayAfter: 0 }]);
    expect(fn.action).toEqual({ value: "rcon:say hi" });
    expect(normalize_function({ id: "b" }).actions).toEqual([]);
  });

  it.each([
    ["no flag, old audio eachPress", { repeatMode: "eachPress" }, undefined, true],
    ["no flag, old audio once", { repeatMode: "once" }, undefined, false],
    ["its own flag wins", { repeatMode: "eachPress" }, false, false],
  ])("key press with %s", (_case, audio, flag, expected) => {
    const fn = normalize_function({ id: "k", audio, actions: [{ value: "keypress:F5{value:3}", audioEachPress: flag }] });
    expect(fn.actions[0].value).toBe("keypress:F5");
    expect(fn.actions[0].audioEachPress).toBe(expected);
  });

  it("keeps the repeat suffix of other actions", () => {
    expect(normalize_function({ actions: [{ value: "rcon:x{value:3}" }] }).actions[0]).toEqual({ value: "rcon:x{value:3}" });
  });

  it.each([
    [{ name: "Função 3" }, "", "generated"],
    [{ name: " function 12 " }, "", "generated"],
    [{ name: "Função 3", nameMode: "custom" }, "Função 3", "custom"],
    [{ name: "Function three" }, "Function three", "custom"],
    [{ name: 42 }, "", "generated"],
    [{ name: "   " }, "   ", "generated"],
  ])("name %j", (record, name, mode) => {
    const fn = normalize_function(record);
    expect([fn.name, fn.nameMode]).toEqual([name, mode]);
  });

  it.each([
    ["a Windows path without a scope", { file: "C:\\sounds\\boom.mp3" }, { file: "", scope: "global" }],
    ["a plain name without a scope", { file: "boom.mp3" }, { file: "boom.mp3", scope: "global" }],
    ["a path with a scope", { file: "a/b.mp3", scope: "profile" }, { file: "a/b.mp3", scope: "profile" }],
    ["a muted sound", { file: "b.mp3", scope: "global", volume: 0 }, { volume: 0 }],
    ["a missing sound", undefined, { file: "", scope: "global", volume: 80, overlap: false, repeatMode: "once" }],
  ])("audio: %s", (_case, audio, expected) => {
    const fn = normalize_function({ audio: audio ? { ...audio, extra: 1 } : undefined });
    expect(fn.audio).toMatchObject(expected);
    expect(Object.keys(fn.audio).sort()).toEqual(["file", "overlap", "repeatMode", "scope", "volume"]);
  });

  it("passes every other field unchanged", () => {
    const fn = normalize_function({ id: "z", trigger: { type: "gift", giftId: "5655" }, custom: { a: 1 }, hotkey: "Ctrl+F1" });
    expect(fn).toMatchObject({ id: "z", trigger: { type: "gift", giftId: "5655" }, custom: { a: 1 }, hotkey: "Ctrl+F1" });
  });
});

describe("repeat suffix", () => {
  it.each([
    ["rcon:say hello{value:3}", 3, "rcon:say hello"],
    ["rcon:say hello{VALUE:3}  ", 3, "rcon:say hello"],
    ["rcon:x{value:500}", 200, "rcon:x"],
    ["rcon:x{value:0}", 1, "rcon:x"],
    ["rcon:x{value:abc}", 1, "rcon:x"],
    ["rcon:x", 1, "rcon:x"],
    ["rcon:{value:2} x", 1, "rcon:{value:2} x"],
  ])("%j is sent %j times as %j", (value, n, sent) => {
    expect(repeat_count(value)).toBe(n);
    expect(strip_repeat_suffix(value)).toBe(sent);
  });

  it.each([
    ["rcon:x{value:4}", 1, "rcon:x"],
    ["rcon:x{value:4}", 7.6, "rcon:x{value:8}"],
    ["rcon:x", 900, "rcon:x{value:200}"],
  ])("writing %j with quantity %j", (value, n, expected) => {
    expect(with_repeat_count(value, n)).toBe(expected);
  });

  it("reads a long text in one pass", () => {
    const text = "{value:".repeat(20_000) + "x";
    expect(repeat_count(text)).toBe(1);
  });
});

const fns = (...ids: string[]) => ids.map((id) => ({ ...new_function(), id, name: id.toUpperCase() })) as CreatorFunction[];

describe("list edits", () => {
  it("duplicates right after the original, with a new id and the same shortcut", () => {
    const list = fns("a", "b");
    list[0].hotkey = "Ctrl+F1";
    const out = duplicate_function(list, "a", "copy");
    expect(out.map((f) => f.name)).toEqual(["A", "A (copy)", "B"]);
    expect(out[1]).toMatchObject({ hotkey: "Ctrl+F1", nameMode: "custom" });
    expect(out[1].id).not.toBe("a");
    out[1].trigger.type = "gift";
    expect(list[0].trigger.type).toBe("follow");
    expect(duplicate_function(list, "missing", "copy").map((f) => f.id)).toEqual(["a", "b"]);
  });

  it("a blank name stays generated in the copy", () => {
    const list = fns("a");
    list[0].name = " ";
    expect(duplicate_function(list, "a", "copy")[1]).toMatchObject({ name: "", nameMode: "generated" });
  });

  it.each([
    ["c", "a", "before", "cab"],
    ["a", "c", "after", "bca"],
    ["a", "b", "before", "abc"],
    ["b", "a", "after", "abc"],
    ["a", "a", "after", "abc"],
    ["x", "a", "after", "abc"],
  ] as const)("moves %s %s %s", (moved, target, placement, expected) => {
    expect(reorder_function(fns("a", "b", "c"), moved, target, placement).map((f) => f.id).join("")).toBe(expected);
  });
});

describe("what the live service learns", () => {
  it("lists the enabled functions in order with their video", () => {
    const list = fns("a", "b", "c");
    list[1].enabled = false;
    list[2].video = { fileId: "v1", separate: true };
    expect(live_function_specs(list)).toEqual([
      { id: "a", trigger: list[0].trigger, videoId: null, videoSeparate: false },
      { id: "c", trigger: list[2].trigger, videoId: "v1", videoSeparate: true },
    ]);
  });

  it.each([
    [{ uniqueId: "@@ana", nickname: "Ana" }, null, "ana"],
    [{ uniqueId: "ana", nickname: "Ana" }, { usernameSource: "nickname" }, "Ana"],
    [{ uniqueId: " null ", nickname: "undefined", username: "u1" }, null, "u1"],
    [{ uniqueId: "", nickname: "NONE" }, null, "viewer"],
    [null, null, "viewer"],
  ])("viewer %j with payload %j is %j", (viewer, payload, expected) => {
    expect(viewer_name(viewer, payload)).toBe(expected);
  });
});
