import { describe, expect, it } from "vitest";
import { effective_rcon, imported_parts, is_cancelled, read_provider, read_rcon_record } from "./settingsModel";

const DEFAULTS = { host: "127.0.0.1", port: 32330, password: "default-pass" };

describe("the stored RCON record", () => {
  it.each([
    ["absent", null, { override: false, ...DEFAULTS }],
    ["not an object", "x", { override: false, ...DEFAULTS }],
    ["override without a password", { override: true, host: "10.0.0.2", port: 27020 }, { override: true, host: "10.0.0.2", port: 27020, password: "default-pass" }],
    ["override not true", { override: "yes", host: "h", port: 1, password: "p" }, { override: false, host: "h", port: 1, password: "p" }],
    ["a port of the wrong type", { override: true, port: "27020" }, { override: true, ...DEFAULTS }],
  ])("%s", (_name, stored, expected) => {
    expect(read_rcon_record(stored, DEFAULTS)).toEqual(expected);
  });
});

describe("what actions use", () => {
  it.each([
    ["override off reports the defaults", { override: false, host: "h", port: 1, password: "p" }, DEFAULTS],
    ["override on reports the fields", { override: true, host: "h", port: 27020, password: "p" }, { host: "h", port: 27020, password: "p" }],
    ["a cleared port is not reported", { override: true, host: "h", port: 0, password: "p" }, null],
    ["a port past 65535 is not reported", { override: true, host: "h", port: 70000, password: "p" }, null],
  ])("%s", (_name, record, expected) => {
    expect(effective_rcon(record, DEFAULTS)).toEqual(expected);
  });
});

describe("small readers", () => {
  it("provider, cancellation and imports", () => {
    expect(read_provider("navegador")).toBe("navegador");
    expect(read_provider("")).toBe("eulerstream");
    expect(read_provider(null)).toBe("eulerstream");
    expect(is_cancelled("cancelled")).toBe(true);
    expect(is_cancelled(new Error("cancelled"))).toBe(true);
    expect(is_cancelled({ message: "cancelled" })).toBe(true);
    expect(is_cancelled("BRIMO_I18N:{}")).toBe(false);
    expect(imported_parts({ functions: [{ id: "a" }], table_prefs: { a: 1 }, tablePrefs: { b: 2 } })).toEqual({
      functions: [{ id: "a" }],
      tablePrefs: { a: 1 },
    });
    expect(imported_parts({ functions: "x", tablePrefs: { b: 2 } })).toEqual({ functions: [], tablePrefs: { b: 2 } });
    expect(imported_parts({})).toEqual({ functions: [], tablePrefs: null });
  });
});
