import { beforeEach, describe, expect, it, vi } from "vitest";

const { invoke } = vi.hoisted(() => ({ invoke: vi.fn() }));
vi.mock("../host/api", () => ({ invoke }));

import {
  action_categories,
  action_label,
  action_title,
  build_catalog_value,
  find_catalog_action,
  normalize_text_style,
  type EasyEngineCategory,
} from "./actionCatalog";
import { load_game_catalog, load_game_preset, reset_game_catalog } from "./gameCatalog";

const label = (item: unknown, field = "label", dflt: unknown = "") => {
  const o = item as Record<string, unknown>;
  return typeof o?.[field] === "string" ? (o[field] as string) : String(dflt ?? "");
};
const tr = (key: string, fallback?: string | null) => fallback ?? key;

async function withGame(games: unknown[], preset: Record<string, unknown> | null) {
  reset_game_catalog();
  invoke.mockReset();
  invoke.mockImplementation(async (cmd: string) => {
    if (cmd === "games_catalog") return { games, updated: [], errors: [], offline: false };
    if (cmd === "game_preset") return preset ?? {};
    return null;
  });
  await load_game_catalog();
  await load_game_preset("G");
}

describe("action_categories", () => {
  beforeEach(() => reset_game_catalog());

  it("holds only the two key-press categories for the game custom", () => {
    expect(action_categories("custom").map((c) => c.id)).toEqual(["Keyboard", "KeyboardGif"]);
  });

  it("is empty for a steering profile without app actions and no preset", async () => {
    await withGame([{ id: "G", presetProfiles: [{ id: "steer", easyEngineIncludeAppActions: false }] }], null);
    expect(action_categories("G", "steer")).toEqual([]);
  });

  it("keeps the profile's categories, splits groups, resolves shared lists and drops empty ones", async () => {
    await withGame([{ id: "G", presetProfiles: [{ id: "only-b", easyEngineCategories: ["b", "spawns"] }] }], {
      a: { items: [{ id: "x" }] },
      b: { itemsRef: "dinos", prepend: [{ id: "p" }], append: [{ id: "q" }] },
      empty: { items: [] },
      spawns: { items: [{ id: "1" }, { id: "2" }], groups: [{ id: "g1", label: "One", items: [1] }, { id: "g2", items: ["2"] }] },
      __lists__: { dinos: [{ id: "rex" }] },
    });
    const cats = action_categories("G", "only-b");
    expect(cats.map((c) => c.id)).toEqual(["Keyboard", "KeyboardGif", "b", "spawns__g1", "spawns__g2"]);
    expect(cats[2].items.map((i) => i.id)).toEqual(["p", "rex", "q"]);
    expect(cats[3]).toMatchObject({ sourceCategoryId: "spawns", label: "One", items: [{ id: "1" }] });
    expect(find_catalog_action({ value: "x", src: { cat: "spawns", item: "2" } }, cats).src).toEqual({ cat: "spawns__g2", item: "2" });
  });
});

const CATS: EasyEngineCategory[] = [
  { id: "Keyboard", isKeyboard: true, urlPattern: "keypress:{id}", items: [{ id: "" }] },
  { id: "spawn", urlPattern: "rcon:spawn {id}", items: [{ id: "3", label: "Three" }, { id: "Rex", label: "Rex", img: "rex.png" }] },
  { id: "give", urlPattern: "give {id} {amount}", items: [{ id: "a" }, { id: "b" }] },
  { id: "typed", urlPattern: "say:{id}", needsInput: { type: "text" }, items: [{ id: "msg" }] },
  { id: "grid", urlPattern: "grid:{id}:{row}:{col}", needsPosition: { rows: 3, cols: 3 }, items: [{ id: "tile" }] },
  { id: "fixed", items: [{ id: "boom", matchValues: ["webhook://boom{value:2}"] }] },
];

describe("matching a stored action", () => {
  it.each([
    ["rcon:spawn 3{value:5}", { cat: "spawn", item: "3" }, "3"],
    ["rcon:spawn rex", { cat: "spawn", item: "Rex" }, "Rex"],
    ["give b 10", undefined, "b"],
    ["say:hello there", { cat: "typed", item: "msg", params: "hello there" }, "msg"],
    ["grid:tile:2:1", { cat: "grid", item: "tile", params: { row: "2", col: "1" } }, "tile"],
    ["webhook://boom", { cat: "fixed", item: "boom" }, "boom"],
    ["keypress:F5", undefined, undefined],
    ["rcon:other", undefined, undefined],
  ])("%j", (value, src, itemId) => {
    const found = find_catalog_action({ value }, CATS);
    expect(found.src).toEqual(src);
    expect(found.item?.id).toBe(itemId);
  });

  it("takes the action's image first, then the item's", () => {
    expect(find_catalog_action({ value: "rcon:spawn Rex" }, CATS).img).toBe("rex.png");
    expect(find_catalog_action({ value: "rcon:spawn Rex", img: "own.png" }, CATS).img).toBe("own.png");
  });

  it("a case-insensitive id must be unique", () => {
    const cats: EasyEngineCategory[] = [{ id: "c", urlPattern: "x:{id}", items: [{ id: "Rex" }, { id: "REX" }] }];
    expect(find_catalog_action({ value: "x:rex" }, cats).item).toBeUndefined();
  });
});

describe("names and titles", () => {
  const boss: EasyEngineCategory = { id: "boss", label: "Boss", urlPattern: "boss:{id}", items: [{ id: "s", label: "Boss - Small" }, { id: "l", label: "Boss - Large" }] };

  it("titles a category whose items share a head with the category and the item as first detail", () => {
    expect(action_title({ value: "boss:s" }, [boss], label, tr)).toMatchObject({ title: "Boss", details: ["Boss - Small"] });
  });

  it("prefers the user's own name and adds the quantity", () => {
    const title = action_title({ value: "rcon:spawn 3{value:4}", label: "Mine", nameCustom: true }, CATS, label, tr);
    expect(title).toMatchObject({ title: "Mine", details: ["Quantity · ×4"], itemLabel: "Three" });
  });

  it("labels an unknown action by its own label or value", () => {
    expect(action_label({ value: "http://x", label: "" }, CATS)).toBe("http://x");
    expect(action_label({ value: "http://x", label: "Hook" }, CATS)).toBe("Hook");
    expect(action_label({ value: "rcon:spawn 3", label: "Old" }, CATS)).toBe("Three");
  });
});

describe("build_catalog_value", () => {
  const re4 = { id: "ganado", urlPattern: "spawn:{id}:{quantity}:{distance}", needsInput: { type: "re4-spawn" } };
  const cat: EasyEngineCategory = { id: "c", items: [] };
  it.each([
    ["nameplate on", { amount: 5, distance: 3, weapon: "knife", nameplate: true, size: 10, color: "light blue", y: 0 }, "spawn:ganado:5:3:knife?nameplate=1&size=10&color=light%20blue"],
    ["nameplate off", { amount: 5, distance: 3, weapon: "knife", nameplate: false }, "spawn:ganado:5:3:knife?nameplate=0"],
  ])("re4 spawn, %s", (_case, params, expected) => {
    expect(build_catalog_value(re4, cat, params)).toBe(expected);
  });

  it.each([
    [150, "tame:rex:100"],
    [1, "tame:rex:1"],
  ])("an ARK tamed spawn of level %j without server", (level, expected) => {
    const ark: EasyEngineCategory = { id: "ark", tamedPattern: "tame:{id}:{level}", wildPattern: "wild:{id}:{level}", needsInput: { type: "ark-spawn" }, items: [] };
    expect(build_catalog_value({ id: "rex" }, ark, { level, tamed: true })).toBe(expected);
  });

  it("replaces only the first {choice}", () => {
    const choice: EasyEngineCategory = { id: "c", urlPattern: "pick:{id}:{choice}:{choice}:{position}", needsInput: { type: "choice", positions: [{ id: "left" }] }, items: [] };
    expect(build_catalog_value({ id: "i" }, choice, { choice: "red" })).toBe("pick:i:red:{choice}:left");
  });

  it("puts a plain input in place of the id, or of {value}", () => {
    expect(build_catalog_value({ id: "msg" }, { id: "t", urlPattern: "say:{id}", needsInput: { type: "text" }, items: [] }, "hi")).toBe("say:hi");
    expect(build_catalog_value({ id: "msg" }, { id: "t", urlPattern: "say:{id}:{value}", needsInput: { type: "text" }, items: [] }, "$&")).toBe("say:msg:$&");
  });
});

describe("text style", () => {
  it.each([
    [{ font: 3, color: "#12ab34", size: 2 }, { font: 7, color: "#12AB34", size: 1.5 }],
    [{ font: 4, color: " red ", size: 0.123 }, { font: 4, color: "#FFFFFF", size: 0.7 }],
    [{ font: 0, color: "#abcdef", size: 1.234 }, { font: 0, color: "#ABCDEF", size: 1.23 }],
    [null, { font: 7, color: "#FFFFFF", size: 1 }],
  ])("%j normalises to %j", (style, expected) => {
    expect(normalize_text_style(style)).toEqual(expected);
  });
});
