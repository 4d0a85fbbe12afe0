// The Integrations page in Debian's Chromium against the scripted fake host: every answer of the
// installer, the Minecraft licence, the console, a job picked up after a reload, and the ARK card with
// its settings dialog whose RCON address reaches the next game action.
import assert from "node:assert/strict";
import { describe, it } from "node:test";
import { hostCalls, hostEmit, hostRelease, hostSetAnswer, uiMessageError } from "../fake-host/index.mjs";
import { pageSuite } from "../support/suite.mjs";

const suite = pageSuite();

const USER = { id: "u-1", email: "streamer@example.com", name: "Streamer" };
const MANIFEST = {
  games: [
    { id: "mod-a", name: "Mod A", kind: "mod", version: "1.2.9", storeUrl: "https://store.steampowered.com/app/1" },
    { id: "mod-b", name: "Mod B", kind: "mod", version: "1.10.0", needsDotNet6: true },
    { id: "launcher", name: "Launcher Server", kind: "server", launchExe: "run.exe", version: "1.0" },
    { id: "mc-server", name: "Minecraft Server", kind: "server", version: "1.0.0" },
    { id: "ark-server", name: "ARK Server", kind: "server", version: "1.0.0" },
  ],
};
const FN = {
  id: "fn-r", enabled: true, name: "Say", nameMode: "custom", hotkey: "",
  trigger: { type: "gift", giftId: "5655" },
  actions: [{ value: "rcon:say hi", label: "Say", delayAfter: 0 }],
  audio: { file: "", scope: "global", volume: 80, overlap: false, repeatMode: "once" },
  video: { fileId: "" },
};

async function withPage(answers, body, { store = {} } = {}) {
  const session = await suite.open({
    store: { "creator-functions-default": [FN], ...store },
    answers: { auth_boot: { value: USER }, integrations_manifest: { value: MANIFEST }, ...answers },
  });
  try {
    const { page } = session;
    await page.locator('.nav-item[data-tab="brimo-integrations"]').click();
    await page.getByRole("heading", { name: "Installation console" }).waitFor();
    await body(page);
    assert.deepEqual(session.policyViolations(), [], "policy violations in the console");
    assert.deepEqual(session.pageErrors, [], "uncaught page errors");
  } finally {
    await session.close();
  }
}

const card = (page, id) => page.locator(`.integration-card[data-id="${id}"]`);
const lines = (page) => page.locator(".integrations-log .console-text").allTextContents();
const until = (page, fn, arg) => page.waitForFunction(fn, arg ?? null);
const untilCalls = (page, cmd, n) => until(page, ([c, k]) => window.__fakeHost.callsOf(c).length >= k, [cmd, n]);

describe("installing", () => {
  const cases = [
    {
      name: "success refreshes the installed list",
      answers: { integration_install: { value: { status: "success" } }, installed_integrations: [{ value: [] }, { value: [{ id: "mod-a", version: "1.2.10" }] }] },
      expectLines: ["Installing Mod A..."],
      after: async (page) => {
        // 1.2.10 installed is newer than the offered 1.2.9: no update, a reinstall.
        await card(page, "mod-a").getByText("✓ Installed").waitFor();
        await card(page, "mod-a").getByRole("button", { name: "Reinstall" }).waitFor();
      },
    },
    {
      name: "needs_path with the file dialog closed frees the card",
      answers: { integration_install: { value: { status: "needs_path" } }, pick_game_exe: { value: null } },
      expectLines: ["Installing Mod A...", "Select the game executable...", "Selection cancelled."],
      after: async (page) => {
        const [pick] = await hostCalls(page, "pick_game_exe");
        assert.deepEqual(pick.args, { dialogTitle: "Select the game executable", filterName: "Executable" });
      },
    },
    {
      name: "needs_path with a chosen file repeats the install with it",
      answers: { integration_install: [{ value: { status: "needs_path" } }, { value: { status: "success" } }], pick_game_exe: { value: "/games/a/game.exe" } },
      expectLines: ["Installing Mod A...", "Select the game executable..."],
      after: async (page) => {
        await untilCalls(page, "integration_install", 2);
        const calls = await hostCalls(page, "integration_install");
        assert.deepEqual(calls[1].args, { gameId: "mod-a", manualExePath: "/games/a/game.exe", allowClose: false });
      },
    },
    {
      name: "a translated failure",
      answers: { integration_install: { error: uiMessageError("rust.integrations.downloadFailed", "Download failed.", { name: "Mod A" }, "RUST-1-2") } },
      expectLines: ["Installing Mod A...", "Could not download Mod A."],
    },
    {
      name: "a failure without a message",
      answers: { integration_install: { error: { nothing: true } } },
      expectLines: ["Installing Mod A...", "Could not install Mod A."],
    },
    {
      name: "the cancellation marker",
      answers: { integration_install: { error: "cancelled" } },
      expectLines: ["Installing Mod A...", "Selection cancelled."],
    },
    {
      name: "an answer of unknown shape",
      answers: { integration_install: { value: { status: "strange" } } },
      expectLines: ["Installing Mod A...", "Unexpected installer response."],
    },
  ];
  for (const c of cases) {
    it(c.name, async () => {
      await withPage(c.answers, async (page) => {
        await card(page, "mod-a").getByRole("button", { name: "Install", exact: true }).click();
        await until(page, (n) => document.querySelectorAll(".integrations-log li").length >= n, c.expectLines.length);
        await card(page, "mod-a").locator("button:not([disabled])", { hasText: /Install|Reinstall/ }).first().waitFor();
        assert.deepEqual((await lines(page)).slice(0, c.expectLines.length), c.expectLines);
        await c.after?.(page);
      });
    });
  }

  it("asks to close the game, then repeats the install with leave to close it and no second start line", async () => {
    const answers = { integration_install: [{ value: { status: "needs_close", processName: "game.exe" } }, { hold: true }] };
    await withPage(answers, async (page) => {
      await card(page, "mod-a").getByRole("button", { name: "Install", exact: true }).click();
      const dialog = page.getByRole("dialog", { name: "Close the game?" });
      await dialog.getByText("Mod A").waitFor();
      await dialog.getByRole("button", { name: "Close and continue" }).click();
      await untilCalls(page, "integration_install", 2);
      assert.equal((await hostCalls(page, "integration_install"))[1].args.allowClose, true);
      // While it runs every other install waits, and the console shows the host's percentage.
      await card(page, "mod-a").getByRole("button", { name: "Installing..." }).waitFor();
      assert.equal(await card(page, "mod-b").getByRole("button", { name: "Install", exact: true }).isDisabled(), true);
      await hostEmit(page, "integration-progress", { gameId: "mod-a", phase: "download", message: "Downloading", pct: 42 });
      await page.locator(".integrations-pct", { hasText: "42%" }).waitFor();
      await hostRelease(page, "integration_install", { value: { status: "success" } });
      await card(page, "mod-b").getByRole("button", { name: "Install", exact: true }).and(page.locator(":not([disabled])")).waitFor();
      assert.deepEqual(await lines(page), ["Installing Mod A...", "Downloading"]);
    });
  });

  it("shows the card busy after a reload while the host still installs it, until its done event", async () => {
    await withPage({ installing_now: { value: ["mod-b"] } }, async (page) => {
      await card(page, "mod-b").getByRole("button", { name: "Installing..." }).waitFor();
      assert.equal(await card(page, "mod-a").getByRole("button", { name: "Install", exact: true }).isDisabled(), true);
      await hostEmit(page, "integration-progress", { gameId: "mod-b", phase: "done", message: "Installed.", pct: 100 });
      await card(page, "mod-b").getByRole("button", { name: "Install", exact: true }).and(page.locator(":not([disabled])")).waitFor();
    });
  });

  it("offers an update by version and uninstalls", async () => {
    const answers = { installed_integrations: { value: [{ id: "mod-b", version: "1.9.9" }, "mod-a"] } };
    await withPage(answers, async (page) => {
      await card(page, "mod-b").getByText("Update available").waitFor();
      await card(page, "mod-b").getByRole("button", { name: "Update (v1.10.0)" }).waitFor();
      // An installed id without a version counts as 0.0.0.
      await card(page, "mod-a").getByRole("button", { name: "Update (v1.2.9)" }).waitFor();
      await card(page, "mod-b").getByRole("button", { name: "Uninstall" }).click();
      await untilCalls(page, "integration_uninstall", 1);
      assert.deepEqual((await hostCalls(page, "integration_uninstall"))[0].args, { gameId: "mod-b" });
      await page.locator(".console-text", { hasText: "Uninstalling Mod B..." }).waitFor();
      // The launcher server sits with the mods and is opened, not started.
      await page.locator("section", { hasText: "Game mods" }).locator('.integration-card[data-id="launcher"]').waitFor();
    });
  });
});

describe("console", () => {
  it("keeps the newest 250 lines of the host's events", async () => {
    await withPage({}, async (page) => {
      await until(page, () => window.__fakeHost.isListening("integration-progress"));
      for (let i = 0; i < 260; i++) await hostEmit(page, "integration-progress", { gameId: "mod-a", phase: "info", message: `step ${i}` });
      await page.locator(".console-text", { hasText: "step 259" }).waitFor();
      const shown = await lines(page);
      assert.equal(shown.length, 250);
      assert.equal(shown[0], "step 10");
    });
  });
});

describe("Minecraft licence", () => {
  it("opens on the first start without an error line and starts with the acceptance", async () => {
    const answers = {
      installed_integrations: { value: ["mc-server"] },
      server_start: [{ error: uiMessageError("rust.integrations.minecraftEulaRequired", "Accept the EULA first.") }, { hold: true }],
    };
    await withPage(answers, async (page) => {
      await card(page, "mc-server").getByRole("button", { name: "Start", exact: true }).click();
      const dialog = page.getByRole("dialog", { name: "Accept the Minecraft EULA" });
      await dialog.waitFor();
      const accept = dialog.getByRole("button", { name: "Accept and start server" });
      assert.equal(await accept.isDisabled(), true);
      await dialog.getByRole("button", { name: /Read the official Minecraft EULA/ }).click();
      await untilCalls(page, "open_external", 1);
      assert.match((await hostCalls(page, "open_external"))[0].args.url, /^https:\/\/www\.minecraft\.net\//);
      await dialog.getByLabel("I have read and accept the Minecraft EULA").check();
      await accept.click();
      await dialog.getByRole("button", { name: "Starting..." }).waitFor();
      assert.equal(await dialog.getByRole("button", { name: "Cancel" }).isDisabled(), true);
      const starts = await hostCalls(page, "server_start");
      assert.deepEqual(starts.map((c) => c.args.acceptMinecraftEula), [false, true]);
      await hostRelease(page, "server_start", { value: null });
      await dialog.waitFor({ state: "detached" });
      assert.deepEqual(await lines(page), ["Starting Minecraft Server..."]);
    });
  });
});

describe("ARK server", () => {
  const arkInstalled = { installed_integrations: { value: ["ark-server"] } };

  it("polls while online and stops polling offline, keeping the last state", async () => {
    await withPage({ ...arkInstalled, ark_server_status: { value: true } }, async (page) => {
      await card(page, "ark-server").getByText("● Online").waitFor();
      await untilCalls(page, "ark_server_status", 2);
      await hostEmit(page, "live-server", { online: false });
      await page.getByText("The server is offline. Start it to load integrations.").waitFor();
      const count = (await hostCalls(page, "ark_server_status")).length;
      // Longer than one poll period: no new call may come.
      await page.waitForTimeout(3500);
      assert.equal((await hostCalls(page, "ark_server_status")).length, count);
      await card(page, "ark-server").getByText("● Online").waitFor();
    });
  });

  it("keeps a server shown running when its stop fails, and alerts", async () => {
    const answers = { ...arkInstalled, ark_server_status: { value: true }, ark_server_stop: { error: { nothing: true } } };
    await withPage(answers, async (page) => {
      const alert = new Promise((resolve) => page.once("dialog", (d) => d.dismiss().then(() => resolve(d.message()))));
      await card(page, "ark-server").getByRole("button", { name: "Stop server" }).click();
      assert.equal(await alert, "Could not stop the ARK server.");
      await card(page, "ark-server").getByRole("button", { name: "Stop server" }).and(page.locator(":not([disabled])")).waitFor();
      await card(page, "ark-server").getByText("● Online").waitFor();
    });
  });

  it("starts a stopped server and hides update and dependencies while it runs", async () => {
    await withPage({ ...arkInstalled, ark_server_status: { value: false } }, async (page) => {
      const c = card(page, "ark-server");
      await c.getByRole("button", { name: "Install dependencies" }).waitFor();
      await hostSetAnswer(page, "ark_server_status", { value: true });
      await c.getByRole("button", { name: "Start server" }).click();
      await c.getByText("● Online").waitFor();
      assert.equal(await c.getByRole("button", { name: "Update", exact: true }).count(), 0);
      assert.equal((await hostCalls(page, "ark_server_start")).length, 1);
    });
  });

  it("saves the settings, keeps unknown keys, and the saved RCON address reaches the next game action", async () => {
    const profile = { server_name: "My ARK", map: "TheIsland", admin_password: "old", rcon_port: 27020, server_port: 7777, pve: false, extra_key: "kept" };
    const answers = {
      ...arkInstalled,
      ark_profile_read: { value: profile },
      ark_maps: { value: [["TheIsland", "The Island"], ["Ragnarok", "Ragnarok"]] },
      ark_profile_write: { value: { host: "127.0.0.1", port: 0, password: "s3cret" } },
    };
    await withPage(answers, async (page) => {
      await card(page, "ark-server").getByRole("button", { name: "Edit profile" }).click();
      const dialog = page.getByRole("dialog", { name: "ARK server settings" });
      await dialog.getByLabel("Map").selectOption({ label: "Ragnarok" });
      await dialog.getByLabel(/Admin \/ RCON password/).fill("s3cret");
      await dialog.getByLabel("RCON port").fill("");
      await dialog.getByRole("tab", { name: "Advanced" }).click();
      await dialog.getByLabel("PvE mode (no PvP between players)").check();
      await dialog.getByRole("button", { name: "Save" }).click();
      await dialog.getByRole("button", { name: "✓ Saved" }).waitFor();
      const [write] = await hostCalls(page, "ark_profile_write");
      assert.deepEqual(write.args.profile, { ...profile, map: "Ragnarok", admin_password: "s3cret", rcon_port: 0, pve: true });
      await dialog.getByRole("button", { name: "Save", exact: true }).waitFor({ timeout: 4000 });
      await dialog.getByRole("button", { name: "Close", exact: true }).first().click();

      const before = (await hostCalls(page, "execute_action")).length;
      await until(page, () => window.__fakeHost.isListening("live-action-fire"));
      await hostEmit(page, "live-action-fire", { functionId: "fn-r", repeat: 1, uniqueId: "@ana", nickname: "Ana" });
      await until(page, (n) => window.__fakeHost.callsOf("execute_action").length > n, before);
      const { host, port, password } = (await hostCalls(page, "execute_action")).at(-1).args.rconConfig;
      assert.deepEqual({ host, port, password }, { host: "127.0.0.1", port: 0, password: "s3cret" });
    });
  });

  it("hands the shell the RCON address of a save that ends after the dialog closed", async () => {
    const answers = { ...arkInstalled, ark_profile_read: { value: { admin_password: "late", rcon_port: 27021 } }, ark_profile_write: { hold: true } };
    await withPage(answers, async (page) => {
      await card(page, "ark-server").getByRole("button", { name: "Edit profile" }).click();
      const dialog = page.getByRole("dialog", { name: "ARK server settings" });
      await dialog.getByRole("button", { name: "Save" }).click();
      await dialog.getByRole("button", { name: "Saving..." }).waitFor();
      await dialog.locator(".modal-close").click();
      await dialog.waitFor({ state: "detached" });
      await hostRelease(page, "ark_profile_write", { value: { host: "127.0.0.1", port: 27021, password: "late" } });
      await until(page, () => window.__fakeHost.callsOf("ark_profile_write")[0]?.outcome === "ok");
      await until(page, () => window.__fakeHost.isListening("live-action-fire"));
      await hostEmit(page, "live-action-fire", { functionId: "fn-r", repeat: 1, uniqueId: "@ana", nickname: "Ana" });
      await until(page, () => window.__fakeHost.callsOf("execute_action").length > 0);
      const { host, port, password } = (await hostCalls(page, "execute_action")).at(-1).args.rconConfig;
      assert.deepEqual({ host, port, password }, { host: "127.0.0.1", port: 27021, password: "late" });
    });
  });

  it("shows a save the host refuses as the dialog's error, keeping what was typed", async () => {
    const answers = { ...arkInstalled, ark_profile_read: { value: { server_name: "A", rcon_port: 1 } }, ark_profile_write: { error: "rcon_port: not an integer" } };
    await withPage(answers, async (page) => {
      await card(page, "ark-server").getByRole("button", { name: "Edit profile" }).click();
      const dialog = page.getByRole("dialog", { name: "ARK server settings" });
      await dialog.getByLabel("Server name").fill("Typed");
      await dialog.getByRole("button", { name: "Save" }).click();
      await dialog.getByRole("alert").filter({ hasText: "Could not save the ARK server settings." }).waitFor();
      assert.equal(await dialog.getByLabel("Server name").inputValue(), "Typed");
    });
  });
});
