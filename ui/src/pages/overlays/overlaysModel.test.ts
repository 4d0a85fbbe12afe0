import { describe, expect, it } from "vitest";
import { normalize_widget_prefs_map } from "../../model/widgetPrefs";
import {
  CARDS,
  CARD_KINDS,
  camel_kind,
  dropped_image_changes,
  first_gif,
  hotkey_text,
  preview_address,
  shortcut_strip,
  test_block,
  widget_address,
} from "./overlaysModel";

describe("cards", () => {
  it("are the 18 preference kinds and key-gif, 6, 7 and 6 per section, 17 with Customize", () => {
    expect(CARD_KINDS).toHaveLength(19);
    expect(new Set(CARD_KINDS).size).toBe(19);
    expect(["live", "activity", "latest"].map((s) => CARDS.filter((c) => c.section === s).length)).toEqual([6, 7, 6]);
    expect(CARDS.filter((c) => !c.customize).map((c) => c.kind)).toEqual(["video", "key-gif"]);
    expect([camel_kind("key-gif"), camel_kind("persistent-top-gifter")]).toEqual(["keyGif", "persistentTopGifter"]);
  });
});

describe("addresses", () => {
  it("carry the user and a known language, falling back to English", () => {
    const url = new URL(widget_address("live-bar", "a/b", "xx"));
    expect(url.pathname).toBe("/widget/live-bar");
    expect(Object.fromEntries(url.searchParams)).toEqual({ uid: "a/b", lang: "en" });
    expect(new URL(widget_address("top-gift", "", "ja")).search).toBe("?lang=ja");
  });

  it("preview the pushed record, or the live widget while connected", () => {
    const prefs = normalize_widget_prefs_map({ "live-bar": { winGoal: 12, winIncrementHotkey: "F5" } }, CARD_KINDS);
    const offline = new URL(preview_address("live-bar", prefs["live-bar"], "u", "en", false)).searchParams;
    expect(offline.get("preview")).toBe("1");
    const config = JSON.parse(offline.get("previewConfig") ?? "");
    expect(config.winGoal).toBe(12);
    expect(config).not.toHaveProperty("winIncrementHotkey");
    expect(JSON.parse(offline.get("previewStyle") ?? "")).toEqual({ theme: "dark", accent: "", backgroundOpacity: 100 });
    const gifFeed = new URL(preview_address("gift-feed", prefs["gift-feed"], "u", "en", false)).searchParams;
    expect(JSON.parse(gifFeed.get("previewStyle") ?? "")).toEqual({ theme: "dark", accent: "" });
    const live = new URL(preview_address("live-bar", prefs["live-bar"], "u", "en", true)).searchParams;
    expect(Object.fromEntries(live)).toEqual({ uid: "u", lang: "en", appPreview: "1" });
  });
});

describe("test preconditions", () => {
  const team = (n: number) => Array.from({ length: 13 }, (_, i) => (i < n ? { mediaId: "m" + i, mediaUrl: "u" + i } : { mediaId: "", mediaUrl: "" }));
  it.each([
    ["top-combo", {}, "overlays.chooseGiftFirst"],
    ["top-combo", { giftName: "Rose" }, null],
    ["gift-battle", { leftGiftId: "1", rightGiftId: "" }, "overlays.chooseBattleGifts"],
    ["gift-battle", { leftGiftId: "1", rightGiftId: "1" }, "overlays.chooseBattleGifts"],
    ["gift-battle", { leftGiftId: "1", rightGiftId: "2" }, null],
    ["team-elimination", { giftMode: "selected", teams: team(2) }, "overlays.teamTestRequirements"],
    ["team-elimination", { giftMode: "all", teams: team(1) }, "overlays.teamTestTeamsRequired"],
    ["team-elimination", { giftMode: "all", teams: team(2) }, null],
    ["team-elimination", { giftMode: "selected", scoreFollows: true, teams: team(2) }, null],
    ["team-elimination", { giftMode: "selected", giftId: "5", teams: [{ mediaId: "m", mediaUrl: "" }, ...team(1)] }, "overlays.teamTestTeamsRequired"],
    ["gift-challenge", {}, "overlays.chooseChallengeGift"],
    ["gift-challenge", { giftId: "5" }, null],
    ["live-bar", {}, null],
  ])("%s %j", (kind, record, key) => {
    expect(test_block(kind, record)?.key ?? null).toBe(key);
  });

  it("find a GIF by its extension only among images", () => {
    expect(first_gif([{ id: "v", kind: "video", ext: "gif" }, { id: "p", kind: "image", ext: "png" }, { id: "g", kind: "image", ext: ".GIF" }])?.id).toBe("g");
    expect(first_gif([{ id: "p", kind: "image", ext: "png" }])).toBeNull();
    expect(first_gif(null)).toBeNull();
  });
});

describe("images deleted in storage", () => {
  it("empty the battle sides and team slots that used them, and nothing else", () => {
    const prefs = normalize_widget_prefs_map(
      {
        "gift-battle": { leftMediaId: "gone", leftMediaUrl: "l", rightMediaId: "kept", rightMediaUrl: "r" },
        "team-elimination": { teams: [{ mediaId: "kept", mediaUrl: "a" }, { mediaId: "gone", mediaUrl: "b" }] },
      },
      CARD_KINDS,
    );
    const changes = dropped_image_changes(prefs, new Set(["kept"]));
    expect(changes[0]).toEqual(["gift-battle", { leftMediaId: "", leftMediaUrl: "" }]);
    expect(changes[1][0]).toBe("team-elimination");
    const teams = changes[1][1].teams as Array<{ mediaId: string }>;
    expect(teams.slice(0, 2)).toEqual([{ mediaId: "kept", mediaUrl: "a" }, { mediaId: "", mediaUrl: "" }]);
    expect(teams).toHaveLength(13);
    expect(dropped_image_changes(prefs, new Set(["kept", "gone"]))).toEqual([]);
  });
});

describe("shortcuts", () => {
  it("list the kind's set shortcuts with their labels", () => {
    expect(shortcut_strip("team-elimination", { nextHotkey: "F1", resetHotkey: "Ctrl+R", eliminateHotkey: "" })).toEqual([
      { action: "team-elimination-next", key: "overlays.teamNextAction", fallback: "Next", shortcut: "F1" },
      { action: "team-elimination-reset", key: "overlays.hotkeyResetAction", fallback: "Reset", shortcut: "Ctrl+R" },
    ]);
    expect(shortcut_strip("gift-feed", {})).toEqual([]);
  });

  it.each([
    [{ key: "f", ctrlKey: true, altKey: false, shiftKey: true }, "Ctrl+Shift+F"],
    [{ key: "F5", ctrlKey: false, altKey: true, shiftKey: false }, "Alt+F5"],
    [{ key: " ", ctrlKey: false, altKey: false, shiftKey: false }, "Space"],
    [{ key: "ArrowUp", ctrlKey: true, altKey: false, shiftKey: false }, "Ctrl+↑"],
    [{ key: "Control", ctrlKey: true, altKey: false, shiftKey: false }, ""],
  ])("key press %j is %j", (event, text) => {
    expect(hotkey_text(event)).toBe(text);
  });
});
