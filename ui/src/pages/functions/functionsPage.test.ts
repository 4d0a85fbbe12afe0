import { describe, expect, it } from "vitest";
import {
  auto_gif_duration,
  clamp_entries,
  compose_key_press,
  hotkey_text,
  key_combination,
  key_press_duration,
  MAIN_KEYS,
  parse_key_press,
  recorded_key_name,
} from "./keyPress";
import { coin_bound, filter_gifts, gift_missing, gift_option, trigger_label } from "./functionsView";

const recompose = (text: string) => {
  const p = parse_key_press(text);
  const { hold, count, pause } = clamp_entries(p.hold ? String(p.hold) : "", p.count ? String(p.count) : "", p.interval ? String(p.interval) : "");
  return compose_key_press(key_combination(p), hold, count, pause).value;
};

describe("key press text", () => {
  it.each([
    ["keypress:Ctrl+Shift+F5@100*5:200", { ctrl: true, shift: true, key: "F5", hold: 100, count: 5, interval: 200 }, "keypress:Ctrl+Shift+F5@100*5:200"],
    ["keypress:win+control+a", { ctrl: true, meta: true, key: "a", hold: 0, count: 0 }, "keypress:Ctrl+Meta+a"],
    ["keypress:F5*1", { key: "F5", count: 0 }, "keypress:F5"],
    ["keypress:F5*", { key: "F5", count: 0 }, "keypress:F5"],
    ["keypress:A*3", { key: "A", count: 3, interval: 0 }, "keypress:A*3"],
    ["keypress: alt + + B + C ", { alt: true, key: "C" }, "keypress:Alt+C"],
    ["keypress:Space*250:99999", { key: "Space", count: 250, interval: 99999 }, "keypress:Space*200:60000"],
  ])("%s", (text, expected, written) => {
    expect(parse_key_press(text)).toMatchObject(expected);
    expect(recompose(text)).toBe(written);
  });

  it("writes no hold, repeat or pause part for their neutral entries, and labels what it writes", () => {
    expect(compose_key_press("F9", ...Object.values(clamp_entries("0", "1", "500")) as [number, number, number])).toEqual({ value: "keypress:F9", label: "⌨ F9" });
    expect(compose_key_press("Ctrl+A", 100, 5, 200)).toEqual({ value: "keypress:Ctrl+A@100*5:200", label: "⌨ Ctrl+A (100ms) ×5/200ms" });
    expect(clamp_entries("", "", "")).toEqual({ hold: 0, count: 1, pause: 0 });
  });

  it.each([
    ["keypress:Ctrl+Shift+F5*5:200", 1160, 1260],
    ["keypress:A", 24, 300],
    ["keypress:A@1000*200:60000", 200 * 1024 + 199 * 60000, 300000],
  ])("%s lasts %i ms; its GIF %i ms", (text, total, gif) => {
    expect(key_press_duration(text)).toBe(total);
    expect(auto_gif_duration(text)).toBe(gif);
  });

  it("offers the 64 key names the host presses", () => {
    expect(MAIN_KEYS).toHaveLength(64);
    expect(new Set(MAIN_KEYS).size).toBe(64);
  });

  it.each([
    ["ArrowUp", "Up"], ["Backspace", "Backspace"], [" ", "Space"], ["Escape", "Esc"], ["a", "A"], ["F12", "F12"],
    ["PageDown", "PgDn"], ["Pause", null], ["F123", null], ["Unidentified", null],
  ])("records %j as %j", (key, name) => expect(recorded_key_name(key)).toBe(name));
});

describe("shortcut text", () => {
  const press = (key: string, mods = "") => ({ key, ctrlKey: mods.includes("c"), altKey: mods.includes("a"), shiftKey: mods.includes("s") });
  it.each([
    [press("A", "sc"), "Ctrl+Shift+A"],
    [press("F5", "csa"), "Ctrl+Alt+Shift+F5"],
    [press("ArrowRight"), "→"],
    [press("Backspace"), "⌫"],
    [press(" ", "a"), "Alt+Space"],
    [press("Escape"), "Esc"],
    [press("PageUp"), "PgUp"],
    [press("z"), "Z"],
    [press("MediaPlayPause"), "MediaPlayPause"],
  ])("%j is %s", (e, text) => expect(hotkey_text(e)).toBe(text));
});

describe("gifts and trigger labels", () => {
  it.each([
    [{ id: 5655, name: "Rose", image: { url_list: ["https://x/rose.png"] }, diamond_count: 1 }, { id: "5655", name: "Rose", image: "https://x/rose.png", diamonds: 1 }],
    [{ giftId: "7", giftName: "", gift_name: "Cap", icon: { url_list: ["i.png"] }, diamondCount: "5" }, { id: "7", name: "Cap", image: "i.png", diamonds: 5 }],
    [{ gift_id: 0, image: "img.png", diamonds: "x" }, { id: "0", name: "Gift", image: "img.png", diamonds: 0 }],
    [{ picture: "p.png" }, { id: "", name: "Gift", image: "p.png", diamonds: 0 }],
    ["junk", { id: "", name: "Gift", image: "", diamonds: 0 }],
  ])("%j reads as %j", (raw, gift) => expect(gift_option(raw)).toEqual(gift));

  const gifts = [gift_option({ id: "1", name: "Rose", diamond_count: 1 }), gift_option({ id: "2", name: "Lion", diamond_count: 100 })];
  it.each([
    [null, "No trigger"],
    [{ type: "follow" }, "Follow"],
    [{ type: "like" }, "10× Likes"],
    [{ type: "like", likeCount: 25 }, "25× Likes"],
    [{ type: "gift", giftId: "2" }, "Lion"],
    [{ type: "gift", giftId: "99" }, "Gift #99"],
    [{ type: "gift", giftId: null }, "Gift"],
    [{ type: "share" }, "Share"],
    [{ type: "chat", chatCommand: "!dance" }, "!dance"],
    [{ type: "chat", chatCommand: "" }, "Chat"],
    [{ type: "none" }, "No interaction"],
    [{ type: "subscribe" }, "subscribe"],
    [{ type: "" }, "—"],
  ])("%j is labelled %s", (trigger, label) => expect(trigger_label(trigger, gifts)).toBe(label));

  it("warns of a removed gift only against a non-empty catalogue", () => {
    expect(gift_missing({ type: "gift", giftId: "99" }, gifts)).toBe(true);
    expect(gift_missing({ type: "gift", giftId: "99" }, [])).toBe(false);
    expect(gift_missing({ type: "gift", giftId: "1" }, gifts)).toBe(false);
  });

  it("filters by coins with bounds as typed", () => {
    expect([coin_bound("-5"), coin_bound("12.7"), coin_bound(""), coin_bound("abc")]).toEqual(["0", "12", "", null]);
    expect(filter_gifts(gifts, "", "100", "100").map((g) => g.id)).toEqual(["2"]);
    expect(filter_gifts(gifts, " ROS ", "", "").map((g) => g.id)).toEqual(["1"]);
  });
});
