import { describe, expect, it } from "vitest";
import { merge_installing, normalize_downloads, normalize_installed, shown_name, update_available } from "./gamesView";

describe("update_available", () => {
  it.each([
    ["1.9.0", { id: "g", version: "2.0.0" }, true], // any difference counts, not only a newer offer
    ["2.0.0", { id: "g", version: "2.0.0" }, false],
    ["2.0", { id: "g", version: "2.0.0" }, true], // compared as text
    ["", { id: "g", version: "1.0.0" }, false],
    [undefined, { id: "g", version: "1.0.0" }, false],
    ["1.0.0", undefined, false],
  ])("offered %s against %o: %s", (offered, installed, expected) => {
    expect(update_available(offered, installed)).toBe(expected);
  });
});

describe("answers", () => {
  it("keeps the games list and the installed entries with an id", () => {
    expect(normalize_downloads({ games: [{ id: "a" }, { label: "no id" }, null] }).map((g) => g.id)).toEqual(["a"]);
    expect(normalize_downloads({})).toEqual([]);
    expect(normalize_installed([{ id: "a", version: "1" }, { version: "2" }, "b"])).toEqual([{ id: "a", version: "1" }]);
    expect(normalize_installed({ a: 1 })).toEqual([]);
  });

  it("shows the label, else the id", () => {
    expect(shown_name({ id: "g", label: "Brimo Arena" })).toBe("Brimo Arena");
    expect(shown_name({ id: "g" })).toBe("g");
  });
});

describe("merge_installing", () => {
  it("does not bring back a game whose event came before the answer", () => {
    const merged = merge_installing({ b: 10 }, { a: 40, b: 5, c: "x" }, new Set(["b"]));
    expect(merged).toEqual({ a: 40, b: 10 });
  });

  it("ignores an answer that is not an object", () => {
    const progress = { a: 1 };
    expect(merge_installing(progress, [1, 2], new Set())).toBe(progress);
    expect(merge_installing(progress, null, new Set())).toBe(progress);
  });
});
