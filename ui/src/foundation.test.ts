import { beforeEach, describe, expect, it, vi } from "vitest";

const invoke = vi.fn();
vi.mock("./host/api", () => ({ invoke: (...args: unknown[]) => invoke(...args) }));

const { pageBuildSettings } = await import("../build-settings.mjs");
const settings = pageBuildSettings();
const origins = await import("./origins");
const store = await import("./store");
const { format_count, initials, parse_flag } = await import("./util/format");
const { create_command_queue } = await import("./util/commandQueue");

beforeEach(() => {
  invoke.mockReset();
});

describe("service origins", () => {
  it("starts with the host's built-in origins", () => {
    const live = settings.BRIMO_BUILTIN_LIVE_ORIGIN;
    expect(origins.service_origins()).toEqual({
      liveHttpBase: live,
      liveWsBase: live.replace(/^https:/, "wss:"),
      contentHttpBase: settings.BRIMO_BUILTIN_CONTENT_ORIGIN,
      isLocal: false,
    });
  });

  it.each([
    ["an empty content origin", { liveHttpBase: "http://a", liveWsBase: "ws://a", contentHttpBase: "" }],
    ["a missing live origin", { liveWsBase: "ws://a", contentHttpBase: "http://c" }],
    ["a null answer", null],
  ])("refuses %s", async (_name, answer) => {
    invoke.mockResolvedValue(answer);
    await expect(origins.load_service_origins()).rejects.toThrow(/invalid server configuration/);
  });

  it("drops one trailing slash and builds the same address with or without a leading slash", async () => {
    invoke.mockResolvedValue({ liveHttpBase: "http://127.0.0.1:8080/", liveWsBase: "ws://127.0.0.1:8080/", contentHttpBase: "http://127.0.0.1:8081", isLocal: 1 });
    const cfg = await origins.load_service_origins();
    expect(cfg).toEqual({ liveHttpBase: "http://127.0.0.1:8080", liveWsBase: "ws://127.0.0.1:8080", contentHttpBase: "http://127.0.0.1:8081", isLocal: true });
    expect(Object.isFrozen(cfg)).toBe(true);
    expect(origins.live_url("widget/live-bar")).toBe(origins.live_url("/widget/live-bar"));
    expect(origins.content_url("game-images/a.png")).toBe("http://127.0.0.1:8081/game-images/a.png");
    expect(origins.join_url("http://x", "")).toBe("http://x");
  });
});

describe("store helpers", () => {
  it.each([
    ["a stored value", () => Promise.resolve({ a: 1 }), { a: 1 }],
    ["null", () => Promise.resolve(null), "dflt"],
    ["a failure", () => Promise.reject("BRIMO_I18N:x"), "dflt"],
  ])("store_get of %s", async (_name, answer, expected) => {
    invoke.mockImplementation(answer);
    expect(await store.store_get("k", "dflt")).toEqual(expected);
    expect(invoke).toHaveBeenCalledWith("data_get", { key: "k" });
  });

  it("logs failed writes and deletes and carries on", async () => {
    const spy = vi.spyOn(console, "error").mockImplementation(() => {});
    invoke.mockRejectedValue("denied");
    await store.store_set("k", 1);
    await store.store_delete("k");
    expect(spy.mock.calls.map((c) => c[0])).toEqual(["store set:", "store delete:"]);
    expect(invoke.mock.calls).toEqual([["data_set", { key: "k", value: 1 }], ["data_delete", { key: "k" }]]);
    spy.mockRestore();
  });

  it("names per-profile keys by prefix and id", () => {
    expect(store.creator_functions_key("p1")).toBe("creator-functions-p1");
    expect(store.player_id_key("p1")).toBe("profile-player-id-p1");
    expect(store.widget_prefs_key("p1")).toBe("widget-prefs-p1");
    expect(store.table_prefs_key("p1")).toBe("table-prefs-p1");
    expect(store.gta_text_style_key("p1")).toBe("gta-text-style-p1");
  });
});

describe("formatting", () => {
  it.each([
    [1234567, "1,234,567"],
    [null, "0"],
    ["", "0"],
  ])("format_count(%j)", (n, expected) => expect(format_count(n)).toBe(expected));

  it.each([
    ["  ana maria", "AN"],
    ["", "?"],
    [null, "?"],
    ["é", "É"],
  ])("initials(%j)", (text, expected) => expect(initials(text)).toBe(expected));

  it.each([
    [true, true], [0, false], [2, true], ["YES", true], ["1", true], ["no", false], [null, false], [{}, true],
  ])("parse_flag(%j)", (v, expected) => expect(parse_flag(v)).toBe(expected));
});

describe("command queue", () => {
  it("sends each command only after the previous one settled, failures included", async () => {
    const queue = create_command_queue();
    const events: string[] = [];
    let releaseFirst!: () => void;
    const first = queue(
      () =>
        new Promise<void>((_, reject) => {
          events.push("first sent");
          releaseFirst = () => reject(new Error("first failed"));
        }),
    );
    const second = queue(async () => {
      events.push("second sent");
      return 2;
    });
    await Promise.resolve();
    await Promise.resolve();
    expect(events).toEqual(["first sent"]);
    releaseFirst();
    await expect(first).rejects.toThrow("first failed");
    expect(await second).toBe(2);
    expect(events).toEqual(["first sent", "second sent"]);
  });
});
