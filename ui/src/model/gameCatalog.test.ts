import { beforeEach, describe, expect, it, vi } from "vitest";

const { invoke } = vi.hoisted(() => ({ invoke: vi.fn() }));
vi.mock("../host/api", () => ({ invoke }));

const t = (_key: string, fallback: string) => fallback;
const hostMessage = (code: string) =>
  "BRIMO_I18N:" + JSON.stringify({ kind: "brimo.ui-message", schemaVersion: 1, code, params: {}, fallback: "x" });

async function notice() {
  vi.resetModules();
  const { catalog_notice, load_game_catalog } = await import("./gameCatalog");
  return catalog_notice(await load_game_catalog(), t);
}

describe("games catalogue notice", () => {
  beforeEach(() => {
    invoke.mockReset();
  });

  it.each([
    ["a build without the catalogue", hostMessage("rust.common.notAvailable"), null],
    ["a failed load", hostMessage("rust.games.catalogFailed"), "Could not load the game catalog. Check that you are logged in and the server is running."],
    ["a plain failure", "network down", "Could not load the game catalog. Check that you are logged in and the server is running."],
  ])("after %s", async (_case, failure, expected) => {
    invoke.mockImplementation(async () => {
      throw failure;
    });
    expect(await notice()).toBe(expected);
  });

  it("says nothing about a catalogue loaded without news", async () => {
    invoke.mockResolvedValue({ games: [{ id: "minecraft" }], updated: [], errors: [], offline: false });
    expect(await notice()).toBeNull();
  });
});
