import { describe, expect, it } from "vitest";
import { clamp_option } from "./ActionOptionsEditor";
import { action_from_result, wait_seconds } from "./ActionSequenceEditor";
import { position_of, volume_at } from "./AudioPicker";
import { gif_item, key_gif_address, manual_duration_ms } from "./KeyGifEditor";
import { normalize_search, video_widget_addresses } from "./VideoPicker";

describe("volume slider", () => {
  it.each([
    [0, 0], [80, 80], [100, 100], [101, 100], [102, 100], [103, 100], [104, 125], [109, 250], [115, 400], [999, 400],
  ])("position %i stores %i", (p, v) => expect(volume_at(p)).toBe(v));
  it.each([[80, 80], [100, 100], [125, 104], [250, 109], [400, 115]])("volume %i shows at %i", (v, p) => expect(position_of(v)).toBe(p));
});

describe("keyboard GIF", () => {
  it.each([["0", 1200], ["", 1200], ["abc", 1200], ["999", 300000], ["0.05", 100], ["2.5", 2500]])("%j seconds store %i ms", (s, ms) => expect(manual_duration_ms(s)).toBe(ms));

  it("takes only GIF images from the storage list", () => {
    expect(gif_item({ id: 7, kind: "image", ext: ".GIF", filename: "a.gif", previewUrl: "p" })).toEqual({ id: "7", name: "a.gif", thumb: "p", preview: "p" });
    expect(gif_item({ id: 8, kind: "image", ext: "png" })).toBeNull();
    expect(gif_item({ id: 9, kind: "video", ext: "gif" })).toBeNull();
  });

  it("addresses the widget slot, with the user id encoded", () => {
    expect(key_gif_address("a b", 3)).toMatch(/\/widget\/key-gif\?uid=a%20b&slot=3$/);
    expect(key_gif_address("", 1)).toMatch(/\/widget\/key-gif\?slot=1$/);
  });
});

describe("video library", () => {
  it("finds accented names without their accents", () => {
    expect(normalize_search("  Café ")).toBe("cafe");
  });
  it("has no widget address without a user id", () => {
    expect(video_widget_addresses("", "fn-1")).toEqual({ main: "", separate: "" });
    const { main, separate } = video_widget_addresses("u/1", "fn 1");
    expect(main).toMatch(/\/widget\/video\?uid=u%2F1&lang=en$/);
    expect(separate).toMatch(/\/widget\/video\?uid=u%2F1&fn=fn%201&lang=en$/);
  });
});

describe("action editors", () => {
  it.each([
    ["7.6", 1, 10, 3, 8], ["0", 1, undefined, 5, 1], ["999", undefined, 20, 1, 20], ["", 1, 10, 3, 3], ["x", 0, 10, 4, 4],
  ])("clamps %j within %j..%j (fallback %j) to %j", (v, min, max, fb, out) => expect(clamp_option(v, min, max, fb)).toBe(out));

  it("keeps only the replaced card's wait", () => {
    const replaced = { value: "rcon:old{value:3}", label: "Mine", nameCustom: true, delayAfter: 2.5 };
    expect(action_from_result({ action: { value: "rcon:new" }, eventLabel: "New" }, replaced)).toEqual({ value: "rcon:new", label: "New", labelKey: undefined, img: "", delayAfter: 2.5, src: undefined });
  });

  it.each([["1.5", 1.5], ["-2", 0], ["abc", 0], ["", 0]])("a wait of %j stores %j", (text, n) => expect(wait_seconds(text)).toBe(n));
});
