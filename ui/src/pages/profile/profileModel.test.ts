import { describe, expect, it } from "vitest";
import { copy_preset_function, new_profile_id, picker_games, preset_sections, read_profile_list } from "./profileModel";

describe("the stored profile list", () => {
  it.each([
    ["absent", null, null],
    ["an empty list", { list: [], activeId: "x" }, null],
    [
      "a shortcut field is dropped and a game filled in",
      { list: [{ id: "p1", nickname: "Ana", hotkey: "F5" }], activeId: "p1" },
      { list: [{ id: "p1", nickname: "Ana", game: "custom" }], activeId: "p1" },
    ],
    [
      "an active id naming no entry makes the first active",
      { list: [{ id: "a", nickname: "A", game: "GTAV" }, { id: "b", nickname: "B", game: "custom" }], activeId: "gone" },
      { list: [{ id: "a", nickname: "A", game: "GTAV" }, { id: "b", nickname: "B", game: "custom" }], activeId: "a" },
    ],
    [
      "ids that cannot name a store file, and repeated ids, are left out",
      { list: [{ id: "../x", nickname: "X" }, { id: "a", nickname: "A" }, { id: "a", nickname: "A2" }], activeId: "a" },
      { list: [{ id: "a", nickname: "A", game: "custom" }], activeId: "a" },
    ],
  ])("%s", (_name, stored, expected) => {
    expect(read_profile_list(stored)).toEqual(expected);
  });
});

describe("new profiles", () => {
  it("never reuses an id, even within one millisecond", () => {
    const list = [{ id: "profile-100", nickname: "", game: "custom" }, { id: "profile-101", nickname: "", game: "custom" }];
    expect(new_profile_id(list, 100)).toBe("profile-102");
    expect(new_profile_id(list, 200)).toBe("profile-200");
  });

  it("copies a preset's function with defaults under it, a generated name and an id by position", () => {
    const source = { name: "Boom", trigger: { type: "gift", giftId: "5655" }, actions: [{ value: "keypress:F5" }], audio: { file: "b.mp3", volume: 50 } };
    const a = copy_preset_function(source, 0, 1000, () => 0.123456);
    const b = copy_preset_function(source, 1, 1000, () => 0.123456);
    expect(a).toEqual({
      hotkey: "",
      enabled: true,
      audio: { file: "b.mp3", volume: 50 },
      video: { fileId: "" },
      name: "",
      id: a.id,
      trigger: { type: "gift", giftId: "5655", likeCount: 10, chatCommand: "" },
      actions: [{ delayAfter: 0, label: "", img: "", value: "keypress:F5" }],
    });
    expect(a.id).toMatch(/^fn-1000-0-[0-9a-z]{1,4}$/);
    expect(a.id).not.toBe(b.id);
    expect(copy_preset_function({}, 0, 1, () => 0.5).actions).toEqual([]);
  });
});

const PRESETS = [
  { id: "tnt", label: "TNT Rain", game: "Minecraft" },
  { id: "zombies", label: "Zombies", game: "Minecraft" },
  { id: "race", label: "Race", game: "GTAV" },
  { id: "arena", label: "Arena", game: "BrimoArena" },
];
const KINDS: Record<string, string> = { BrimoArena: "playable", Minecraft: "integration", GTAV: "integration" };
const LABELS: Record<string, string> = { BrimoArena: "Brimo Arena", Minecraft: "Minecraft", GTAV: "GTA V" };

describe("preset sections", () => {
  const sections = (q: string) => preset_sections(PRESETS, (g) => KINDS[g], (g) => LABELS[g], q);
  it("splits playable presets from integration groups in order of first appearance", () => {
    const s = sections("");
    expect(s.playable.map((p) => p.id)).toEqual(["arena"]);
    expect(s.groups.map((g) => [g.game, g.presets.map((p) => p.id)])).toEqual([["Minecraft", ["tnt", "zombies"]], ["GTAV", ["race"]]]);
  });
  it.each([
    ["a preset label", "zomb", [], ["Minecraft"], 1],
    ["a game label keeps the whole group", "gta", [], ["GTAV"], 0],
    ["nothing", "nothing", [], [], 0],
    ["upper case", "  ARENA ", ["arena"], [], 1],
  ])("searched by %s", (_n, q, playable, groups, count) => {
    const s = sections(q);
    expect(s.playable.map((p) => p.id)).toEqual(playable);
    expect(s.groups.map((g) => g.game)).toEqual(groups);
    expect(s.count).toBe(count);
  });
});

describe("game picker", () => {
  const OPTIONS = [
    { id: "custom", label: "Custom", kind: "custom" },
    { id: "Minecraft", label: "Minecraft", kind: "integration" },
    { id: "BrimoArena", label: "Brimo Arena", kind: "playable" },
  ];
  it.each([
    ["all", "", true, ["Minecraft", "BrimoArena"]],
    ["integration", "", false, ["Minecraft"]],
    ["playable", "", false, ["BrimoArena"]],
    ["all", "cust", true, []],
    ["all", "zombies", false, ["Minecraft"]],
    ["all", "brimoarena", false, ["BrimoArena"]],
  ] as const)("tab %s, search %j", (tab, q, custom, games) => {
    const r = picker_games(OPTIONS, PRESETS, tab, q, "Custom");
    expect(r.custom).toBe(custom);
    expect(r.games.map((g) => g.id)).toEqual(games);
  });
});
