import { describe, expect, it } from "vitest";
import type { EasyEngineCategory } from "../../model/actionCatalog";
import {
  frame_message,
  label_functions,
  pushed_step,
  read_table_prefs,
  table_address,
  table_config,
  table_gifts,
  typed_per_view,
  typed_step,
} from "./tablesModel";

describe("stored table preferences", () => {
  it.each([
    ["absent", null, { preset: "dark", previewMode: "normal", title: "", showImages: true, perView: 3, step: 1, nameOverrides: {}, imageOverrides: {} }],
    [
      "odd values",
      { previewMode: "sideways", showImages: "no", perView: 0, step: 0, nameOverrides: [1], imageOverrides: "x" },
      { preset: "dark", previewMode: "normal", title: "", showImages: true, perView: 3, step: 1, nameOverrides: {}, imageOverrides: {} },
    ],
    [
      "kept as stored",
      { preset: "neon", previewMode: "overlay-carousel", title: "Cmds", showImages: false, perView: 4, step: 6, nameOverrides: { a: "A" } },
      { preset: "neon", previewMode: "overlay-carousel", title: "Cmds", showImages: false, perView: 4, step: 6, nameOverrides: { a: "A" }, imageOverrides: {} },
    ],
  ])("%s", (_name, stored, expected) => {
    expect(read_table_prefs(stored)).toEqual(expected);
  });
});

describe("carousel step", () => {
  it.each([
    // [perView, step, pushed]
    [1, 1, 1],
    [1, 5, 1],
    [4, 6, 3],
    [4, 2, 2],
    [2, 3, 1],
  ])("perView %i with step %i pushes %i", (perView, step, pushed) => {
    expect(pushed_step(step, perView)).toBe(pushed);
  });

  it.each([
    ["", 1],
    ["abc", 1],
    ["0", 1],
    ["-3", 1],
    ["7", 7],
    ["2.8", 2],
  ])("visible items typed %j keep %i", (typed, kept) => {
    expect(typed_per_view(typed)).toBe(kept);
  });

  it.each([
    ["", 4, 1],
    ["9", 4, 3],
    ["0", 4, 1],
    ["2", 4, 2],
    ["5", 1, 1],
  ])("step typed %j with perView %i keeps %i", (typed, perView, kept) => {
    expect(typed_step(typed, perView)).toBe(kept);
  });
});

describe("configuration pushed", () => {
  it("takes the layout of the mode, reduces the step and keeps the stored one", () => {
    const prefs = read_table_prefs({ previewMode: "overlay-carousel", perView: 4, step: 6 });
    const config = table_config(prefs, "", [], []);
    expect(config).toMatchObject({ layout: "carousel", perView: 4, step: 3, gameId: "custom" });
    expect(prefs.step).toBe(6);
    expect(Object.keys(config)).toEqual(["preset", "title", "gameId", "functions", "gifts", "showImages", "layout", "perView", "step", "nameOverrides", "imageOverrides"]);
    expect(table_config(read_table_prefs({ previewMode: "overlay" }), "g", [], []).layout).toBe("table");
    expect(table_config(read_table_prefs({ previewMode: "grid-carousel" }), "g", [], []).layout).toBe("grid-carousel");
  });

  it("maps gifts from the catalogue's several shapes without a price", () => {
    expect(
      table_gifts([
        { id: 5655, name: "Rose", image: { url_list: ["r.png"] }, diamond_count: 1 },
        { giftId: "7", giftName: "Cap", icon: { url_list: ["c.png"] } },
        { gift_id: "8", image: "plain.png" },
        { picture: "p.png" },
        "junk",
      ]),
    ).toEqual([
      { id: "5655", name: "Rose", image: "r.png" },
      { id: "7", name: "Cap", image: "c.png" },
      { id: "8", name: "Gift", image: "plain.png" },
      { id: "", name: "Gift", image: "p.png" },
    ]);
    expect(table_gifts({ not: "a list" })).toEqual([]);
  });
});

describe("widget address", () => {
  it.each([
    ["normal", "u 1", false, { uid: "u 1", lang: "en" }],
    ["overlay-carousel", "u1", false, { uid: "u1", lang: "en", transparent: "1" }],
    ["overlay", "", true, { lang: "en", transparent: "1", preview: "1" }],
    ["carousel", "u1", true, { uid: "u1", lang: "en", preview: "1" }],
  ])("%s (user %j, preview %s)", (mode, uid, preview, params) => {
    const url = new URL(table_address(uid, "en", mode, preview));
    expect(url.pathname).toBe("/widget/table");
    expect(Object.fromEntries(url.searchParams)).toEqual(params);
  });
});

describe("preview frame messages", () => {
  const ids = new Set(["fn-1", "fn-2"]);
  it.each([
    ["a rename", { __brRename: true, id: "fn-1", name: "Rose rain" }, { type: "rename", id: "fn-1", name: "Rose rain" }],
    ["an empty rename", { __brRename: true, id: "fn-1", name: "" }, { type: "rename", id: "fn-1", name: "" }],
    ["an image edit", { __brImageEdit: true, id: "fn-2" }, { type: "image", id: "fn-2" }],
    ["a name with markup", { __brRename: true, id: "fn-1", name: "<b>x" }, null],
    ["a name with a direction override", { __brRename: true, id: "fn-1", name: "a\u202eb" }, null],
    ["a name with a line break", { __brRename: true, id: "fn-1", name: "a\nb" }, null],
    ["a name too long", { __brRename: true, id: "fn-1", name: "x".repeat(161) }, null],
    ["a fourth key", { __brRename: true, id: "fn-1", name: "x", extra: 1 }, null],
    ["a flag that is only truthy", { __brRename: 1, id: "fn-1", name: "x" }, null],
    ["an unknown id", { __brRename: true, id: "fn-9", name: "x" }, null],
    ["a prototype id", { __brImageEdit: true, id: "__proto__" }, null],
    ["an array", [true, "fn-1"], null],
    ["a text", "fn-1", null],
    ["both shapes mixed", { __brRename: true, __brImageEdit: true, id: "fn-1" }, null],
  ])("%s", (_name, data, expected) => {
    expect(frame_message(data, ids)).toEqual(expected);
  });

  it("refuses objects that are not plain", () => {
    class Msg {
      __brImageEdit = true;
      id = "fn-1";
    }
    expect(frame_message(new Msg(), ids)).toBeNull();
    const bare = Object.assign(Object.create(null), { __brImageEdit: true, id: "fn-1" });
    expect(frame_message(bare, ids)).toEqual({ type: "image", id: "fn-1" });
  });
});

describe("catalogue labels of the functions", () => {
  const categories = [
    {
      id: "zombies",
      items: [{ id: "spawn", label: "Spawn zombie", img: "z.png", localized: { label: "Zumbi" } }],
    },
  ] as unknown as EasyEngineCategory[];
  const action = { value: "x", label: "Spawn zombie", src: { cat: "zombies", item: "spawn" } };

  it.each([
    ["named like its action, English", { id: "a", name: "Spawn zombie", actions: [action] }, "en", { en: "Spawn zombie" }],
    ["named like its action, another language", { id: "a", name: "Spawn zombie", actions: [action] }, "pt", { en: "Spawn zombie", pt: "Zumbi" }],
    ["with a blank name", { id: "a", name: " ", nameMode: "custom", actions: [action] }, "en", { en: "Spawn zombie" }],
    ["following its action", { id: "a", name: "Other", nameMode: "action", actions: [action] }, "en", { en: "Spawn zombie" }],
    ["with a custom name", { id: "a", name: "Mine", nameMode: "custom", widgetLabel: "old", actions: [action] }, "en", undefined],
  ])("%s", (_name, fn, language, widgetLabels) => {
    const [out] = label_functions([fn], categories, language) as Array<Record<string, unknown>>;
    expect(out.widgetLabels).toEqual(widgetLabels);
    expect(out).not.toHaveProperty("widgetLabel");
    expect((out.actions as Array<Record<string, unknown>>)[0]).toMatchObject({ img: "z.png", label: language === "en" ? "Spawn zombie" : "Zumbi" });
  });

  it("passes on what it cannot label unchanged", () => {
    const plain = { id: "b", name: "Say", nameMode: "custom", actions: [{ value: "rcon:say", label: "Say" }] };
    const odd = { id: "c" };
    const out = label_functions([plain, odd, "junk"], categories, "en");
    expect(out[0]).toBe(plain);
    expect(out[1]).toBe(odd);
    expect(out[2]).toBe("junk");
  });
});
