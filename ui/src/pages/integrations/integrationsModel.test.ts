import { describe, expect, it, vi } from "vitest";
import {
  append_line,
  handle_progress_event,
  MAX_CONSOLE_LINES,
  needs_update,
  progress_line,
  shown_name,
  split_sections,
  store_label,
  type ConsoleLine,
} from "./integrationsModel";

describe("integration versions", () => {
  it.each([
    ["1.2.9", "1.2.10", false],
    ["1.10.0", "1.9.9", true],
    ["2.0.0", "1.99.99", true],
    ["1.2.3", "1.2.3", false],
    ["1.2", "0.0.1", false],
    ["01.2.3", "0.0.0", false],
    ["-1.2.3", "0.0.0", false],
    ["1.2.3", "garbage", true],
    ["0.0.0", "garbage", false],
    ["1.0.0", undefined, true],
    [undefined, "1.0.0", false],
    ["99999999999.0.0", "1.0.0", false],
  ])("manifest %j against installed %j needs an update: %j", (offered, installed, expected) => {
    expect(needs_update(offered, installed)).toBe(expected);
  });
});

describe("integration console", () => {
  it("keeps the newest lines up to the cap", () => {
    let log: number[] = [];
    for (let i = 0; i < MAX_CONSOLE_LINES + 7; i++) log = append_line(log, i);
    expect(log).toHaveLength(MAX_CONSOLE_LINES);
    expect(log[0]).toBe(7);
    expect(log.at(-1)).toBe(MAX_CONSOLE_LINES + 6);
  });

  it.each([
    ["a plain text payload", "Copying files", { phase: "info", message: "Copying files" }],
    ["an object without message", { phase: "extract", pct: 40 }, { phase: "extract", message: "Installation progress updated.", pct: 40 }],
    [
      "a ui-message with its code",
      { gameId: "g", phase: "download", kind: "brimo.ui-message", schemaVersion: 1, messageKey: "no.such.key", params: { n: 2 }, message: "Downloading 2 files", pct: 12 },
      { gameId: "g", phase: "download", message: "Downloading 2 files", pct: 12 },
    ],
    ["a plain message field", { phase: "done", message: "Done." }, { phase: "done", message: "Done." }],
  ])("turns %s into a line", (_name, payload, expected) => {
    expect(progress_line(payload)).toMatchObject(expected);
  });

  it("logs a technical detail but never shows it", () => {
    const spy = vi.spyOn(console, "error").mockImplementation(() => {});
    const line = progress_line({ phase: "error", message: "Could not copy", detail: "EACCES /opt/game" });
    expect(line.message).toBe("Could not copy");
    expect(spy).toHaveBeenCalledWith("[rust:integration-progress]", "EACCES /opt/game");
    spy.mockRestore();
  });

  it("sets the percentage only above 0 and refreshes on done", () => {
    let log: ConsoleLine[] = [];
    const pct: number[] = [];
    const refresh = vi.fn();
    const done = vi.fn();
    const sinks = { setLog: (f: (l: ConsoleLine[]) => ConsoleLine[]) => (log = f(log)), setPct: (p: number) => pct.push(p), refreshInstalled: refresh, onDone: done };
    handle_progress_event({ phase: "start", pct: 0 }, sinks);
    handle_progress_event({ phase: "download", pct: 55 }, sinks);
    handle_progress_event({ gameId: "mod-a", phase: "done", pct: 100 }, sinks);
    expect(pct).toEqual([55, 100]);
    expect(log.map((l) => l.phase)).toEqual(["start", "download", "done"]);
    expect(refresh).toHaveBeenCalledTimes(1);
    expect(done).toHaveBeenCalledWith("mod-a");
  });
});

describe("integration entries", () => {
  it("places servers that open a game with the mods", () => {
    const { mods, servers } = split_sections([
      { id: "mod" },
      { id: "srv", kind: "server" },
      { id: "launch", kind: "server", launchExe: "game.exe" },
    ]);
    expect(mods.map((e) => e.id)).toEqual(["mod", "launch"]);
    expect(servers.map((e) => e.id)).toEqual(["srv"]);
  });

  it.each([
    [{ id: "x", name: "Own" }, { name: "Translated" }, "Translated"],
    [{ id: "x", name: "Own", nameKey: "no.such.key" }, { name: "Own" }, "Own"],
    [{ id: "x" }, undefined, "x"],
  ])("shows %j as its name", (entry, localized, expected) => {
    expect(shown_name(entry, localized)).toBe(expected);
  });

  it.each([
    ["https://store.steampowered.com/app/1", "Steam"],
    ["https://store.steampowered.com.evil.example/app/1", "Store"],
    ["https://www.minecraft.net/en-us", "Minecraft.net"],
    ["javascript:alert(1)", "Store"],
  ])("names the store of %s", (url, expected) => {
    expect(store_label(url)).toBe(expected);
  });
});
