import { describe, expect, it, vi } from "vitest";
import { error_text, log_command_error, message_text, parse_ui_message, technical_detail } from "./uiMessage";
import { format_message, t } from "./language";

const record = (over: Record<string, unknown> = {}) =>
  "BRIMO_I18N:" + JSON.stringify({ kind: "brimo.ui-message", schemaVersion: 1, code: "rust.auth.required", params: {}, fallback: "Session over.", ...over });

describe("t and format_message", () => {
  it.each([
    ["unknown key without fallback shows the key", () => t("no.such.key"), "no.such.key"],
    ["unknown key shows its fallback", () => t("no.such.key", "Fallback {x}", { x: 1 }), "Fallback 1"],
    ["a dictionary key wins over the caller's fallback", () => t("auth.signIn", "Log in"), "Sign in"],
    ["a missing placeholder stays as written", () => t("live.connectedRoom", undefined, { username: "ana" }), "@ana connected · room {room}"],
    ["null and undefined parameters stay as written", () => format_message("{a}-{b}-{c}", { a: null, b: undefined, c: 0 }), "{a}-{b}-{c}".replace("{c}", "0")],
    ["other brace texts are left alone", () => format_message("{not a name} {x}", { x: "y" }), "{not a name} y"],
  ])("%s", (_name, run, expected) => {
    expect(run()).toBe(expected);
  });
});

describe("parse_ui_message", () => {
  it.each([
    ["a valid record gives its code", record(), { code: "rust.auth.required", fallback: "Session over." }],
    ["schemaVersion 2 is not a record", record({ schemaVersion: 2 }), { code: "" }],
    ["a code of 121 characters is refused", record({ code: "a".repeat(121) }), { code: "", fallback: "Session over." }],
    ["a code of 120 characters is kept", record({ code: "a".repeat(120) }), { code: "a".repeat(120) }],
    ["a code with a blank is refused", record({ code: "rust.auth required" }), { code: "" }],
    ["a plain text is its own fallback", "disk full", { code: "", fallback: "disk full" }],
    ["text after the prefix that is not JSON", "BRIMO_I18N:{oops", { code: "", fallback: "{oops", debug: "BRIMO_I18N:{oops" }],
    ["the bare prefix", "BRIMO_I18N:", { code: "", fallback: "BRIMO_I18N:" }],
    ["null", null, { code: "", fallback: "" }],
    ["a number", 42, { code: "", fallback: "42" }],
    ["an object record with snake_case fields", { kind: "brimo.ui-message", schema_version: "1", message_key: "rust.x.y", message_params: { a: 1 } }, { code: "rust.x.y", params: { a: 1 }, fallback: "rust.x.y" }],
    ["an event envelope", { payload: record() }, { code: "rust.auth.required" }],
    ["an object without a record", { message: "broken" }, { code: "", fallback: "broken" }],
  ])("%s", (_name, value, expected) => {
    expect(parse_ui_message(value)).toMatchObject(expected);
  });

  it("keeps a debug identifier only in its form", () => {
    expect(parse_ui_message(record({ debugId: "RUST-18c3ab-1f" })).debug).toBe("RUST-18c3ab-1f");
    expect(parse_ui_message(record({ debugId: "RUST-xyz" })).debug).toBe("");
  });

  it("reads an error object through its message and keeps its stack as detail", () => {
    const err = new Error(record());
    const parsed = parse_ui_message(err);
    expect(parsed.code).toBe("rust.auth.required");
    expect(parsed.debug).toContain("Error");
    expect(parsed.raw).toBe(err);
  });

  it("cleans parameters: first 32, unsafe keys dropped, texts cut, only scalars", () => {
    const params: Record<string, unknown> = {};
    for (let i = 0; i < 40; i++) params["p" + i] = i;
    const many = parse_ui_message(record({ params })).params;
    expect(Object.keys(many)).toEqual(Array.from({ length: 32 }, (_, i) => "p" + i));

    const raw = '{"__proto__": "x", "long": "' + "y".repeat(600) + '", "arr": [1], "obj": {}, "inf": 1e999, "ok": true, "n": null, "' + "k".repeat(65) + '": 1}';
    const text = "BRIMO_I18N:" + '{"kind":"brimo.ui-message","schemaVersion":1,"code":"rust.a.b","fallback":"f","params":' + raw + "}";
    const cleaned = parse_ui_message(text).params;
    expect(Object.keys(cleaned).sort()).toEqual(["long", "n", "ok"]);
    expect((cleaned.long as string).length).toBe(500);
  });

  it("replaces control characters and cuts fallbacks to 2,000 characters", () => {
    const parsed = parse_ui_message("a\u0001b\tc\n" + "z".repeat(3000));
    expect(parsed.fallback.startsWith("a b\tc\n")).toBe(true);
    expect(parsed.fallback.length).toBe(2000);
  });
});

describe("display texts", () => {
  it("error_text shows the code's text, else the caller's message, never the raw error", () => {
    expect(error_text(record(), "auth.invalidCredentials", "Invalid email or password.")).toBe("Your session has expired. Sign in again.");
    expect(error_text("socket hang up", "auth.invalidCredentials", "Invalid email or password.")).toBe("Invalid email or password.");
    expect(error_text("socket hang up")).toBe("The operation could not be completed.");
    const unknownCode = record({ code: "rust.not.inDictionary", fallback: "Host text {n}", params: { n: 3 } });
    expect(error_text(unknownCode)).toBe("Host text 3");
  });

  it("message_text prefers the default text over a raw error and shows the raw text without one", () => {
    expect(message_text("plain failure")).toBe("plain failure");
    expect(message_text("plain failure", "Shown instead")).toBe("Shown instead");
    expect(message_text(record({ schemaVersion: 2 }))).toContain('"schemaVersion":2');
  });

  it("technical_detail and log_command_error carry only the detail", () => {
    expect(technical_detail(record({ debugId: "RUST-1-2" }))).toBe("RUST-1-2");
    expect(technical_detail(record())).toBe("");
    const spy = vi.spyOn(console, "error").mockImplementation(() => {});
    log_command_error("connect_live", record({ debugId: "RUST-a-b" }));
    log_command_error("connect_live", record());
    expect(spy.mock.calls).toEqual([["[rust:connect_live]", "RUST-a-b"]]);
    spy.mockRestore();
  });
});
