import { beforeEach, describe, expect, it, vi } from "vitest";

const { invoke } = vi.hoisted(() => ({ invoke: vi.fn() }));
vi.mock("../host/api", () => ({ invoke }));

import {
  catalog_notice,
  catalog_games,
  load_game_catalog,
  load_game_preset,
  load_game_translations,
  localized_preset,
  preset_profiles,
  reset_game_catalog,
  validate_game_pack,
} from "./gameCatalog";

const t = (_key: string, fallback: string) => fallback;
const hostMessage = (code: string) =>
  "BRIMO_I18N:" + JSON.stringify({ kind: "brimo.ui-message", schemaVersion: 1, code, params: {}, fallback: "x" });

const PRESET_HASH = "0123456789abcdef";
const SOURCE_HASH = "a".repeat(64);
const pack = (over: Record<string, unknown> = {}, messages: Record<string, unknown> = { "game.label": "Jeu" }) => ({
  schemaVersion: 1, gameId: "G", sourceLocale: "en", locale: "fr", presetHash: PRESET_HASH, sourceHash: SOURCE_HASH, messages, ...over,
});

beforeEach(() => {
  reset_game_catalog();
  invoke.mockReset();
  vi.spyOn(console, "warn").mockImplementation(() => {});
});

describe("games catalogue notice", () => {
  it.each([
    ["a build without the catalogue", hostMessage("rust.common.notAvailable"), null],
    ["a failed load", hostMessage("rust.games.catalogFailed"), "Could not load the game catalog. Check that you are logged in and the server is running."],
    ["a plain failure", "network down", "Could not load the game catalog. Check that you are logged in and the server is running."],
  ])("after %s", async (_case, failure, expected) => {
    invoke.mockRejectedValue(failure);
    expect(catalog_notice(await load_game_catalog(), t)).toBe(expected);
  });

  it("says nothing about a catalogue loaded without news", async () => {
    invoke.mockResolvedValue({ games: [{ id: "minecraft" }], updated: [], errors: [], offline: false });
    expect(catalog_notice(await load_game_catalog(), t)).toBeNull();
  });
});

describe("validate_game_pack", () => {
  it.each([
    ["not an object", "x", "invalid_game_i18n_pack"],
    ["schema 2", pack({ schemaVersion: 2 }), "invalid_game_i18n_pack"],
    ["a game id with a space", pack({ gameId: "a b" }), "invalid_game_i18n_identity"],
    ["source locale pt", pack({ sourceLocale: "pt" }), "invalid_game_i18n_identity"],
    ["locale pt", pack({ locale: "pt" }), "invalid_game_i18n_locale"],
    ["an upper-case hash", pack({ presetHash: PRESET_HASH.toUpperCase() }), "invalid_game_i18n_hash"],
    ["another game", pack({ gameId: "H" }), "game_i18n_game_mismatch"],
    ["another preset", pack({ presetHash: "f".repeat(16) }), "game_i18n_preset_mismatch"],
    ["messages a list", pack({ messages: [] }), "invalid_game_i18n_messages"],
    ["no messages", pack({}, {}), "invalid_game_i18n_message_count"],
    ["two dots in a row", pack({}, { "a..b": "x" }), "invalid_game_i18n_key"],
    ["a bad percent", pack({}, { "a.%zz": "x" }), "invalid_game_i18n_key"],
    ["an encoded __proto__", pack({}, { "a.%5F%5Fproto%5F%5F": "x" }), "invalid_game_i18n_key"],
    ["constructor", pack({}, { "a.constructor.label": "x" }), "invalid_game_i18n_key"],
    ["a tag", pack({}, { "a.b": "hi <  script>" }), "invalid_game_i18n_value"],
    ["a closing tag", pack({}, { "a.b": "hi < / b>" }), "invalid_game_i18n_value"],
    ["U+0001", pack({}, { "a.b": "hi\u0001" }), "invalid_game_i18n_value"],
    ["a blank text", pack({}, { "a.b": "  " }), "invalid_game_i18n_value"],
    ["over 8 MiB", pack({}, Object.fromEntries(Array.from({ length: 2100 }, (_, i) => [`k${i}`, "x".repeat(4096)]))), "game_i18n_pack_too_large"],
  ])("rejects %s", (_case, value, error) => {
    expect(() => validate_game_pack(value, { gameId: "G", presetHash: PRESET_HASH, sourceHash: SOURCE_HASH })).toThrow(error);
  });

  it("accepts '<' before a digit, tabs and line breaks, and freezes the map", () => {
    const map = validate_game_pack(pack({}, { "category.dino.choice.2.label": "a <3\tb\nc" }), { gameId: "G" });
    expect(map["category.dino.choice.2.label"]).toBe("a <3\tb\nc");
    expect(Object.isFrozen(map)).toBe(true);
  });
});

function host(packs: Record<string, unknown | ((locale: string) => Promise<unknown>)>, games: unknown[]) {
  invoke.mockImplementation(async (cmd: string, args: Record<string, string> = {}) => {
    if (cmd === "games_catalog") return { games, updated: [], errors: [], offline: false };
    if (cmd === "game_preset") return { dino: { label: "Dinos", items: [{ id: "rex", label: "Rex" }, { id: "raptor", label: "Raptor" }] } };
    if (cmd === "game_i18n_catalog") {
      const p = packs[args.gameId];
      return typeof p === "function" ? p(args.locale) : p;
    }
    return null;
  });
}

describe("language packs", () => {
  const G = { id: "G", label: "Game", presetHash: PRESET_HASH, sourceHash: SOURCE_HASH };

  it.each([
    ["an English pack for any language", "fr", pack({ locale: "en" }), ["G"]],
    ["a pt pack for pt-BR is rejected by validation", "pt-BR", pack({ locale: "pt" }), []],
    ["an es pack when fr was asked is skipped", "fr", pack({ locale: "es-419" }), []],
  ])("%s", async (_case, language, answer, loaded) => {
    host({ G: answer }, [G]);
    await load_game_catalog();
    expect((await load_game_translations(language)).loaded).toEqual(loaded);
  });

  it("translates games and presets, keeping untouched elements as they were", async () => {
    host({ G: pack({}, { "game.label": "Jeu", "category.dino.item.rex.label": "T-Rex" }) }, [G]);
    await load_game_catalog();
    await load_game_preset("G");
    const before = localized_preset("G")!;
    await load_game_translations("fr");
    expect(catalog_games()[0].localized).toEqual({ label: "Jeu" });
    const after = localized_preset("G")! as Record<string, { items: Array<Record<string, unknown>> }>;
    expect(after.dino.items[0].localized).toEqual({ label: "T-Rex" });
    expect(after.dino.items[1]).toBe((before as typeof after).dino.items[1]);
    await load_game_translations("en");
    expect(catalog_games()[0].localized).toBeUndefined();
    expect(invoke.mock.calls.filter(([cmd]) => cmd === "game_i18n_catalog")).toHaveLength(1);
  });

  it("keeps at most 4 pack requests in flight", async () => {
    let inFlight = 0;
    let most = 0;
    const slow = async () => {
      most = Math.max(most, ++inFlight);
      await new Promise((r) => setTimeout(r, 5));
      inFlight--;
      return null;
    };
    const games = Array.from({ length: 10 }, (_, i) => ({ id: `g${i}` }));
    host(Object.fromEntries(games.map((g) => [g.id, slow])), games);
    await load_game_catalog();
    await load_game_translations("fr");
    expect(most).toBe(4);
  });

  it("drops the answer of a language load overtaken by a newer one", async () => {
    let releaseFr: () => void = () => {};
    const frGate = new Promise<void>((r) => (releaseFr = r));
    host({ G: async (locale: string) => (locale === "fr" ? (await frGate, pack()) : pack({ locale: "de" }, { "game.label": "Spiel" })) }, [G]);
    await load_game_catalog();
    const fr = load_game_translations("fr");
    const de = await load_game_translations("de");
    releaseFr();
    expect(await fr).toMatchObject({ stale: true, loaded: [] });
    expect(de.loaded).toEqual(["G"]);
    expect(catalog_games()[0].localized).toEqual({ label: "Spiel" });
  });
});

describe("presets and preset profiles", () => {
  it("answers a preset asked for while the catalogue loads once the load has ended", async () => {
    let releaseCatalog: () => void = () => {};
    const gate = new Promise<void>((r) => (releaseCatalog = r));
    invoke.mockImplementation(async (cmd: string) => {
      if (cmd === "games_catalog") {
        await gate;
        return { games: [{ id: "G" }] };
      }
      if (cmd === "game_preset") return { c: { items: [{ id: "i" }] } };
      return null;
    });
    const catalog = load_game_catalog();
    const preset = load_game_preset("G");
    await Promise.resolve();
    expect(invoke.mock.calls.map(([c]) => c)).toEqual(["games_catalog"]);
    releaseCatalog();
    await catalog;
    expect(await preset).toEqual({ c: { items: [{ id: "i" }] } });
  });

  it("makes ids of profiles that have none", async () => {
    invoke.mockResolvedValue({ games: [{ id: "ARK", presetProfiles: ["Modo Fácil!", { label: "x" }, { label: "!!!" }] }] });
    await load_game_catalog();
    expect(preset_profiles().map((p) => p.id)).toEqual(["modo-facil", "x", "ark-profile-3"]);
  });
});
