// The host's build settings in the page: what the page build reads, and what the page starts with.
import { describe, expect, it } from "vitest";
import { pageBuildSettings, parseSettings } from "../build-settings.mjs";
import { DEFAULT_RCON } from "./shell/AppShell";

const given = {
  BRIMO_BUILTIN_LIVE_ORIGIN: "https://live.other.example",
  BRIMO_BUILTIN_CONTENT_ORIGIN: "https://content.other.example",
  BRIMO_DEFAULT_RCON_PASSWORD: "AbCdEfGh12345678",
};

describe("page build settings", () => {
  it("takes the values of the file CMake writes", () => {
    expect(parseSettings(JSON.stringify({ ...given, OTHER: 1 }), "page-settings.json")).toEqual(given);
  });

  it("without a file, takes the CMake files' defaults", () => {
    const s = pageBuildSettings({});
    expect(Object.keys(s).sort()).toEqual(Object.keys(given).sort());
    expect(s.BRIMO_BUILTIN_LIVE_ORIGIN).toMatch(/^https:\/\/[^/"]+$/);
    expect(s.BRIMO_DEFAULT_RCON_PASSWORD).toMatch(/^[A-Za-z0-9]{16}$/);
  });

  it.each([
    ["a missing setting", JSON.stringify({ ...given, BRIMO_DEFAULT_RCON_PASSWORD: undefined }), /BRIMO_DEFAULT_RCON_PASSWORD/],
    ["an empty setting", JSON.stringify({ ...given, BRIMO_BUILTIN_LIVE_ORIGIN: "" }), /BRIMO_BUILTIN_LIVE_ORIGIN/],
    ["a number", JSON.stringify({ ...given, BRIMO_BUILTIN_CONTENT_ORIGIN: 5 }), /BRIMO_BUILTIN_CONTENT_ORIGIN/],
    ["an array", "[]", /not a JSON object/],
    ["no JSON", "{", /JSON/],
  ])("refuses a file with %s", (_name, text, error) => {
    expect(() => parseSettings(text, "page-settings.json")).toThrow(error);
  });

  it("gives the page the host's default RCON password", () => {
    expect(DEFAULT_RCON).toEqual({ host: "127.0.0.1", port: 32330, password: pageBuildSettings().BRIMO_DEFAULT_RCON_PASSWORD });
  });
});
