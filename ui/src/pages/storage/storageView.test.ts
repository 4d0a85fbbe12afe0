import { describe, expect, it } from "vitest";
import { filter_counts, format_size, normalize_items, normalize_usage, rename_start, usage_view } from "./storageView";

describe("format_size", () => {
  it.each([
    [0, "0 B"],
    [1023, "1023 B"],
    [1024, "1.0 KB"],
    [1536, "1.5 KB"],
    [1024 * 1024 - 1, "1024.0 KB"],
    [5 * 1024 * 1024, "5.0 MB"],
    [3 * 1024 ** 3, "3.00 GB"],
    [-5, "0 B"],
    ["abc", "0 B"],
    [null, "0 B"],
    [Number.NaN, "0 B"],
  ])("%s bytes read %s", (value, text) => {
    expect(format_size(value)).toBe(text);
  });
});

describe("usage", () => {
  it("without a quota shows a dash and an empty bar", () => {
    const usage = normalize_usage({ usedBytes: 2048 })!;
    expect(usage_view(usage)).toEqual({ used: "2.0 KB", quota: "—", percent: 0, maxUpload: "—" });
  });

  it("counts missing, negative and non-numeric values as 0 and caps the bar at 100", () => {
    expect(normalize_usage({ usedBytes: -1, quotaBytes: "x", maxUploadBytes: null })).toEqual({ usedBytes: 0, quotaBytes: 0, maxUploadBytes: 0 });
    expect(usage_view({ usedBytes: 300, quotaBytes: 200, maxUploadBytes: 1024 }).percent).toBe(100);
    expect(usage_view({ usedBytes: 50, quotaBytes: 200, maxUploadBytes: 1024 })).toMatchObject({ percent: 25, maxUpload: "1.0 KB" });
    expect(normalize_usage(null)).toBeNull();
  });
});

describe("items", () => {
  const item = (over: object) => normalize_items([{ id: "a", kind: "video", filename: "clip.final.mp4", ...over }])[0];

  it("a non-list answer is empty and entries without an id are dropped", () => {
    expect(normalize_items({ items: [] })).toEqual([]);
    expect(normalize_items([null, { kind: "image" }, { id: "x", kind: "image" }]).map((i) => i.id)).toEqual(["x"]);
  });

  it.each([
    [{}, "clip.final"],
    [{ displayName: "Intro" }, "Intro"],
    [{ filename: "noext" }, "noext"],
  ])("rename starts from %o as %s", (over, text) => {
    expect(rename_start(item(over))).toBe(text);
  });

  it("counts every kind over all items", () => {
    const items = normalize_items([
      { id: "1", kind: "image" },
      { id: "2", kind: "video" },
      { id: "3", kind: "image" },
      { id: "4", kind: "other" },
    ]);
    expect(filter_counts(items)).toEqual({ all: 4, image: 2, video: 1 });
  });
});
