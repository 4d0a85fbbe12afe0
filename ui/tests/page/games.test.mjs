// The Games page in Debian's Chromium against the scripted fake host.
import assert from "node:assert/strict";
import { describe, it } from "node:test";
import { hostCalls, hostEmit, hostRelease, hostSetAnswer, uiMessageError } from "../fake-host/index.mjs";
import { pageSuite } from "../support/suite.mjs";

const suite = pageSuite();

const USER = { id: "u-1", email: "streamer@example.com", name: "Streamer" };
const GAMES = [
  { id: "arena", label: "Brimo Arena", version: "1.0.0", description: "Fight live.", zip: "arena.zip", entry: "arena" },
  { id: "runner", label: "Runner", version: "1.2.0" },
  { id: "older", label: "Older", version: "1.9.0" },
  { id: "plain", label: "Plain" },
  { id: "obby", label: "Obby", kind: "roblox", placeId: 12345 },
];
const INSTALLED = [{ id: "runner", version: "1.2.0" }, { id: "older", version: "2.0.0" }, { id: "plain", version: "0.1" }];

async function withGames(answers, body) {
  const all = {
    auth_boot: { value: USER },
    game_downloads: { value: { games: GAMES } },
    game_installed: { value: INSTALLED },
    games_installing_now: { value: {} },
    ...answers,
  };
  const session = await suite.open({ answers: all });
  try {
    const { page } = session;
    await page.locator('.nav-item[data-tab="brimo-games"]').click();
    await page.locator(".games-page").waitFor();
    await body(page, session);
    assert.deepEqual(session.policyViolations(), [], "policy violations in the console");
    assert.deepEqual(session.pageErrors, [], "uncaught page errors");
  } finally {
    await session.close();
  }
}

const until = (page, fn, arg) => page.waitForFunction(fn, arg ?? null);
const countOf = (page, cmd, n) => until(page, ([c, k]) => window.__fakeHost.callsOf(c).filter((x) => x.outcome).length >= k, [cmd, n]);
const card = (page, id) => page.locator(`.game-card[data-game="${id}"]`);
const buttons = (page, id) => card(page, id).locator(".game-actions button").allTextContents();
const progress = (page, pct) => hostEmit(page, "game-progress", { gameId: "arena", phase: "download", pct });

describe("the list", () => {
  it("shows each game's state: new, installed, an update by any version difference, none without a version", async () => {
    await withGames({}, async (page) => {
      await card(page, "runner").locator(".game-badge").waitFor();
      assert.equal(await page.locator(".panel-title").count(), 1);
      assert.deepEqual(await buttons(page, "arena"), ["Download and play"]);
      assert.equal(await card(page, "arena").locator(".game-description").textContent(), "Fight live.");
      assert.equal(await card(page, "arena").locator(".game-version").textContent(), "v1.0.0");
      assert.deepEqual(await buttons(page, "runner"), ["Open", "Uninstall"]);
      assert.equal(await card(page, "runner").locator(".game-badge").textContent(), "Installed");
      assert.deepEqual(await buttons(page, "older"), ["Open", "Update (v1.9.0)", "Uninstall"]);
      assert.equal(await card(page, "older").locator(".game-badge").textContent(), "Update available");
      assert.deepEqual(await buttons(page, "plain"), ["Open", "Uninstall"]);
      assert.deepEqual(await buttons(page, "obby"), ["Open on Roblox"]);
      assert.equal(await card(page, "runner").getAttribute("class"), "game-card is-installed");
    });
  });

  it("an unreachable content service shows the error above the empty list, even with games installed", async () => {
    for (const [error, shown] of [
      ["connect refused", "Could not load the game catalog."],
      [uiMessageError("rust.games.downloadCatalogFailed", "x"), "Could not load the downloadable games."],
    ]) {
      await withGames({ game_downloads: { error } }, async (page) => {
        await page.getByRole("alert").getByText(shown).waitFor();
        await page.getByText("No games are available yet.").waitFor();
        assert.equal(await page.locator(".game-card").count(), 0);
      });
    }
  });
});

describe("progress", () => {
  it("follows game-progress; the installing-now answer does not bring back a game whose end came first", async () => {
    const list = [...GAMES, { id: "second", label: "Second", version: "1" }];
    await withGames({ game_downloads: { value: { games: list } }, games_installing_now: { hold: true } }, async (page) => {
      await until(page, () => window.__fakeHost.heldCount("games_installing_now") === 1);
      await card(page, "arena").waitFor();
      assert.ok((await hostCalls(page, "game_installed")).length >= 1, "the installed list is asked for before the running installs");
      await progress(page, 30);
      await card(page, "arena").getByRole("button", { name: "Downloading... 30%" }).waitFor();
      assert.equal(await card(page, "arena").getByRole("progressbar").getAttribute("aria-valuenow"), "30");
      const before = (await hostCalls(page, "game_installed")).length;
      await hostEmit(page, "game-progress", { gameId: "arena", phase: "done", pct: 100 });
      await card(page, "arena").getByRole("button", { name: "Download and play" }).waitFor();
      await countOf(page, "game_installed", before + 1);
      await hostRelease(page, "games_installing_now", { value: { arena: 60, second: 20 } });
      await card(page, "second").getByRole("button", { name: "Downloading... 20%" }).waitFor();
      assert.equal(await card(page, "second").getByRole("button").isDisabled(), true);
      assert.equal(await card(page, "arena").getByRole("progressbar").count(), 0);
      assert.deepEqual(await buttons(page, "arena"), ["Download and play"]);
    });
  });
  it("keeps only the answer to the latest installed-list request", async () => {
    const fresh = [{ id: "arena", version: "1.0.0" }];
    await withGames({ game_installed: [{ hold: true }, { value: fresh }] }, async (page) => {
      await until(page, () => window.__fakeHost.heldCount("game_installed") === 1);
      await hostEmit(page, "game-progress", { gameId: "arena", phase: "done", pct: 100 });
      await card(page, "arena").getByRole("button", { name: "Open" }).waitFor();
      // The older request answers last, with a list that no longer holds.
      await hostRelease(page, "game_installed", { value: INSTALLED });
      await countOf(page, "game_installed", 2);
      await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => setTimeout(r, 0))));
      await card(page, "arena").getByRole("button", { name: "Open" }).waitFor();
      assert.deepEqual(await buttons(page, "runner"), ["Download and play"]);
    });
  });
});

describe("actions", () => {
  it("installs with the whole entry, stays busy on its download while another game is used, then tells of it", async () => {
    await withGames({ game_install_launch: { hold: true } }, async (page) => {
      await card(page, "arena").getByRole("button", { name: "Download and play" }).click();
      await card(page, "arena").getByRole("button", { name: "Downloading..." }).waitFor();
      const [call] = await hostCalls(page, "game_install_launch");
      assert.deepEqual(call.args.game, GAMES[0]);
      await progress(page, 50);
      await card(page, "arena").getByRole("button", { name: "Downloading... 50%" }).waitFor();
      // Another card taking the busy mark leaves the download's card busy.
      await card(page, "runner").getByRole("button", { name: "Open" }).click();
      await countOf(page, "game_launch", 1);
      assert.equal(await card(page, "arena").getByRole("button").isDisabled(), true);
      await page.getByRole("status").getByText("Runner opened! Keep the game window open during your live.").waitFor();
      await hostSetAnswer(page, "game_installed", { value: [...INSTALLED, { id: "arena", version: "1.0.0" }] });
      await hostRelease(page, "game_install_launch", { value: null });
      await page.getByText("Brimo Arena installed and opened! Keep the game window open during your live.").waitFor();
      await card(page, "arena").getByRole("button", { name: "Open" }).waitFor();
      assert.equal(await card(page, "arena").getByRole("progressbar").count(), 0);
      // A click on the notice clears it.
      await page.locator(".games-notice").click();
      assert.equal(await page.locator(".games-notice").count(), 0);
    });
  });

  for (const [title, error, shown] of [
    ["the page's own text", "disk full", "Failed to install Older."],
    ["the host's message", uiMessageError("rust.games.downloadCatalogFailed", "x"), "Could not load the downloadable games."],
  ]) {
    it(`an update that fails shows ${title}`, async () => {
      await withGames({ game_install_launch: { error } }, async (page) => {
        await card(page, "older").getByRole("button", { name: "Update (v1.9.0)" }).click();
        await page.getByRole("alert").getByText(shown).waitFor();
        assert.equal((await hostCalls(page, "game_install_launch"))[0].args.game.id, "older");
      });
    });
  }

  it("an update that succeeds says so", async () => {
    await withGames({}, async (page) => {
      await card(page, "older").getByRole("button", { name: "Update (v1.9.0)" }).click();
      await page.getByText("Older updated and opened! Keep the game window open during your live.").waitFor();
    });
  });

  it("uninstalls on the second click; the question goes away when the pointer or focus leaves", async () => {
    await withGames({}, async (page) => {
      const button = card(page, "runner").locator(".game-uninstall");
      await button.click();
      assert.equal(await button.textContent(), "Confirm?");
      await page.mouse.move(0, 0);
      assert.equal(await button.textContent(), "Uninstall");
      await button.focus();
      await page.keyboard.press("Enter");
      assert.equal(await button.textContent(), "Confirm?");
      await page.keyboard.press("Tab");
      assert.equal(await button.textContent(), "Uninstall");
      assert.equal((await hostCalls(page, "game_uninstall")).length, 0);
      const before = (await hostCalls(page, "game_installed")).length;
      await button.click();
      await button.click();
      await page.getByText("Runner uninstalled.").waitFor();
      assert.deepEqual((await hostCalls(page, "game_uninstall")).map((c) => c.args), [{ gameId: "runner" }]);
      await countOf(page, "game_installed", before + 1);
    });
  });

  it("a failed open or uninstall shows the error", async () => {
    await withGames({ game_launch: { error: "no exe" }, game_uninstall: { error: "busy" } }, async (page) => {
      await card(page, "runner").getByRole("button", { name: "Open" }).click();
      await page.getByRole("alert").getByText("Failed to open Runner.").waitFor();
      const button = card(page, "plain").locator(".game-uninstall");
      await button.click();
      await button.click();
      await page.getByRole("alert").getByText("Failed to uninstall Plain.").waitFor();
    });
  });
});

describe("Roblox", () => {
  it("opened in the browser shows the session code, the notice, and copies the code", async () => {
    await withGames({ roblox_open_game: { value: "web" }, roblox_create_session: { value: { code: "K7Q2" } } }, async (page, session) => {
      await session.context.grantPermissions(["clipboard-read", "clipboard-write"]);
      await card(page, "obby").getByRole("button", { name: "Open on Roblox" }).click();
      await card(page, "obby").locator(".game-code", { hasText: "K7Q2" }).waitFor();
      await page.getByText("Opening in the browser. Install Roblox to open the game directly next time.").waitFor();
      assert.deepEqual((await hostCalls(page, "roblox_open_game"))[0].args, { placeId: "12345" });
      await card(page, "obby").getByRole("button", { name: "Copy" }).click();
      await card(page, "obby").getByRole("button", { name: "Copied" }).waitFor();
      assert.equal(await page.evaluate(() => navigator.clipboard.readText()), "K7Q2");
      await card(page, "obby").getByRole("button", { name: "Copy" }).waitFor();
    });
  });

  it("opened in the client shows no notice; a failed session shows the error", async () => {
    await withGames({ roblox_open_game: { value: "client" }, roblox_create_session: [{ value: { code: "A1" } }, { error: "offline" }] }, async (page) => {
      await card(page, "obby").getByRole("button", { name: "Open on Roblox" }).click();
      await card(page, "obby").locator(".game-code", { hasText: "A1" }).waitFor();
      assert.equal(await page.locator(".games-notice").count(), 0);
      await card(page, "obby").getByRole("button", { name: "Open on Roblox" }).click();
      await page.getByRole("alert").getByText("Failed to open Obby.").waitFor();
      assert.equal(await card(page, "obby").locator(".game-code").count(), 0);
    });
  });
});
