import { describe, expect, it } from "vitest";
import { normalize_widget_prefs, normalize_widget_prefs_map, WIDGET_KINDS, widget_config, widget_hotkey_map } from "./widgetPrefs";

describe("widget preferences", () => {
  it("gives every kind its defaults when nothing is stored", () => {
    const prefs = normalize_widget_prefs_map(undefined);
    expect(Object.keys(prefs)).toEqual([...WIDGET_KINDS]);
    expect(prefs["live-bar"]).toEqual({
      theme: "dark", accent: "", backgroundOpacity: 100, hideCoins: false, hideWinGoal: false, hideViewers: false,
      winGoal: 5, winIncrementHotkey: "", winDecrementHotkey: "",
    });
  });

  it.each([
    ["abc", 5], [0, 5], [null, 5], [2_000_000, 999_999], [12.9, 12], [-3, 1],
  ])("winGoal %j gives %j", (value, expected) => {
    expect(normalize_widget_prefs("live-bar", { winGoal: value }).winGoal).toBe(expected);
  });

  it.each([
    [null, 0], [57.5, 58], [250, 100], ["x", 100],
  ])("backgroundOpacity %j gives %j", (value, expected) => {
    expect(normalize_widget_prefs("top-gift", { backgroundOpacity: value }).backgroundOpacity).toBe(expected);
  });

  it.each([
    ["#12ABcd", "#12ABcd"], ["#12ABC", ""], ["red", ""],
  ])("accent %j gives %j", (value, expected) => {
    expect(normalize_widget_prefs("gift-feed", { accent: value }).accent).toBe(expected);
  });

  it("reads lifetime as campaign, caps the top limit and drops unlisted fields", () => {
    const rec = normalize_widget_prefs("persistent-top-gifter", { mode: "lifetime", topLimit: 40, extra: 1, theme: "neon" });
    expect(rec).toMatchObject({ mode: "campaign", topLimit: 15, theme: "neon" });
    expect(rec).not.toHaveProperty("extra");
    expect(typeof rec.timeZone).toBe("string");
  });

  it.each([
    [Array.from({ length: 20 }, (_, i) => ({ mediaId: "m" + i })), "m0"],
    [[{ mediaId: "a" }, 7], "a"],
    ["not a list", ""],
  ])("keeps exactly 13 teams", (teams, firstId) => {
    const list = normalize_widget_prefs("team-elimination", { teams }).teams as Array<{ mediaId: string; mediaUrl: string }>;
    expect(list).toHaveLength(13);
    expect(list[0].mediaId).toBe(firstId);
    expect(list[1]).toEqual(expect.objectContaining({ mediaUrl: "" }));
  });

  it("pushes no shortcut fields and keeps the pushed order", () => {
    expect(Object.keys(widget_config("coin-podium", { resetHotkey: "Ctrl+1" }))).toEqual(["theme", "accent", "backgroundOpacity", "glowIntensity", "textColor"]);
    expect(Object.keys(widget_config("video", {}))).toEqual(["theme", "accent"]);
    expect(Object.keys(widget_config("gift-battle", {})).slice(3, 9)).toEqual(["leftGiftId", "leftGiftName", "leftGiftImage", "leftMediaId", "leftMediaUrl", "rightGiftId"]);
  });

  it("maps the ten control actions to their shortcut texts, cut to 64 characters", () => {
    const map = widget_hotkey_map({ "top-combo": { resetHotkey: "K".repeat(70) }, "live-bar": { winIncrementHotkey: "Ctrl+Up" } });
    expect(Object.keys(map)).toHaveLength(10);
    expect(map["top-combo-reset"]).toHaveLength(64);
    expect(map["win-increment"]).toBe("Ctrl+Up");
    expect(map["coin-podium-reset"]).toBe("");
  });
});
