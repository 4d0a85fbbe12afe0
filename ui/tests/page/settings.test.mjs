// The Settings page in Debian's Chromium against the scripted fake host: the RCON override that
// reaches the next game action, the live provider, and the profile configuration's export and import.
import assert from "node:assert/strict";
import { isDeepStrictEqual } from "node:util";
import { describe, it } from "node:test";
import { hostCalls, hostEmit, hostStore, uiMessageError } from "../fake-host/index.mjs";
import { pageSuite } from "../support/suite.mjs";

const suite = pageSuite();

const USER = { id: "u-1", email: "streamer@example.com", name: "Streamer" };
const FN = {
  id: "fn-r", enabled: true, name: "Say", nameMode: "custom", hotkey: "",
  trigger: { type: "gift", giftId: "5655" },
  actions: [{ value: "rcon:say hi", label: "Say", delayAfter: 0 }],
  audio: { file: "", scope: "global", volume: 80, overlap: false, repeatMode: "once" },
  video: { fileId: "" },
};

async function withSettings(hostConfig, body) {
  const store = { "creator-functions-default": [FN], ...hostConfig.store };
  const session = await suite.open({ ...hostConfig, store, answers: { auth_boot: { value: USER }, ...hostConfig.answers } });
  try {
    const { page } = session;
    await page.locator('.nav-item[data-tab="settings"]').click();
    await page.getByRole("heading", { name: "RCON connection" }).waitFor();
    await body(page);
    assert.deepEqual(session.policyViolations(), [], "policy violations in the console");
    assert.deepEqual(session.pageErrors, [], "uncaught page errors");
  } finally {
    await session.close();
  }
}

const until = (page, fn, arg) => page.waitForFunction(fn, arg ?? null);
const stored = async (page, key) => (await hostStore(page))[key];
const untilStored = (page, key, value) =>
  until(page, ([k, v]) => JSON.stringify(window.__fakeHost.store[k]) === v, [key, JSON.stringify(value)]);

/** Fires the function and answers the RCON target its action was sent with. */
async function rconTarget(page) {
  const before = (await hostCalls(page, "execute_action")).length;
  await until(page, () => window.__fakeHost.isListening("live-action-fire"));
  await hostEmit(page, "live-action-fire", { functionId: "fn-r", repeat: 1, uniqueId: "@ana", nickname: "Ana" });
  await until(page, (n) => window.__fakeHost.callsOf("execute_action").length > n, before);
  const { host, port, password } = (await hostCalls(page, "execute_action")).at(-1).args.rconConfig;
  return { host, port, password };
}

/**
 * As rconTarget, once the app has taken a change: the page stores the record in the same step that
 * tells the app, and actions read the app's next render, so a fire right after the store may still
 * go to the earlier target. Fires again, a frame apart, a bounded number of times.
 */
async function rconTargetBecomes(page, expected) {
  let target;
  for (let i = 0; i < 20; i++) {
    target = await rconTarget(page);
    if (isDeepStrictEqual(target, expected)) break;
    await page.evaluate(() => new Promise((done) => requestAnimationFrame(() => done())));
  }
  assert.deepEqual(target, expected);
  return target;
}

describe("RCON override", () => {
  it("takes a stored override at once, with the default password where it has none", async () => {
    const rcon = { override: true, host: "10.1.1.1", port: 27020 };
    await withSettings({ store: { "settings-rcon": rcon } }, async (page) => {
      await page.getByLabel("Host", { exact: true }).waitFor();
      const defaults = await rconTarget(page);
      assert.deepEqual({ host: defaults.host, port: defaults.port }, { host: "10.1.1.1", port: 27020 });
      // The record is normalised to its four fields on opening.
      const record = await stored(page, "settings-rcon");
      assert.deepEqual(Object.keys(record).sort(), ["host", "override", "password", "port"]);
      assert.equal(record.password, defaults.password);
      assert.equal(record.password.length, 16);
    });
  });

  it("reports the defaults while off, keeps the custom fields stored and brings them back", async () => {
    await withSettings({ store: {} }, async (page) => {
      const defaults = await rconTarget(page);
      assert.deepEqual({ host: defaults.host, port: defaults.port }, { host: "127.0.0.1", port: 32330 });
      await page.getByText("✓ Using default settings").waitFor();
      await page.getByRole("switch", { name: "RCON connection" }).click();
      await page.getByLabel("Host", { exact: true }).fill("192.0.2.7");
      await page.getByLabel("Port", { exact: true }).fill("27015");
      await page.getByLabel("RCON password").fill("s3cret");
      await untilStored(page, "settings-rcon", { override: true, host: "192.0.2.7", port: 27015, password: "s3cret" });
      await rconTargetBecomes(page, { host: "192.0.2.7", port: 27015, password: "s3cret" });

      // A cleared port is stored as 0 and marked, but actions keep the last target they can reach.
      await page.getByLabel("Port", { exact: true }).fill("");
      await untilStored(page, "settings-rcon", { override: true, host: "192.0.2.7", port: 0, password: "s3cret" });
      assert.equal(await page.getByLabel("Port", { exact: true }).getAttribute("aria-invalid"), "true");
      assert.deepEqual(await rconTarget(page), { host: "192.0.2.7", port: 27015, password: "s3cret" });
      await page.getByLabel("Port", { exact: true }).fill("27016");

      await page.getByRole("switch", { name: "RCON connection" }).click();
      await untilStored(page, "settings-rcon", { override: false, host: "192.0.2.7", port: 27016, password: "s3cret" });
      await rconTargetBecomes(page, defaults);
      await page.getByRole("switch", { name: "RCON connection" }).click();
      await untilStored(page, "settings-rcon", { override: true, host: "192.0.2.7", port: 27016, password: "s3cret" });
      assert.equal(await page.getByLabel("Host", { exact: true }).inputValue(), "192.0.2.7");
      await rconTargetBecomes(page, { host: "192.0.2.7", port: 27016, password: "s3cret" });
    });
  });
});

describe("live provider", () => {
  it("switches to the browser capture with its notice, and back", async () => {
    await withSettings({ store: { "settings-provider": "" } }, async (page) => {
      const toggle = page.getByRole("switch", { name: "Live provider" });
      assert.equal(await toggle.getAttribute("aria-checked"), "false");
      await page.getByText("EulerStream", { exact: true }).waitFor();
      await toggle.click();
      await untilStored(page, "settings-provider", "navegador");
      await page.getByText("Use a separate account to sign in").waitFor();
      await page.getByText("Browser (beta)").waitFor();
      await toggle.click();
      await untilStored(page, "settings-provider", "eulerstream");
      assert.equal(await page.getByText("Use a separate account to sign in").count(), 0);
    });
  });
});

describe("profile configuration", () => {
  const message = (page) => page.locator(".settings-ok, .settings-error");

  it("export: a path is told, a closed dialog or a cancellation says nothing, a failure is translated", async () => {
    const answers = {
      export_profile_config: [
        { value: "/home/me/brimo.json" },
        { value: null },
        { error: "cancelled" },
        { error: uiMessageError("rust.store.exportFailed", "Could not write the file.") },
        { error: "disk on fire" },
      ],
    };
    await withSettings({ answers }, async (page) => {
      const exportButton = page.getByRole("button", { name: "Export configuration" });
      await exportButton.click();
      await page.getByText("Configuration exported to /home/me/brimo.json").waitFor();
      const call = (await hostCalls(page, "export_profile_config"))[0].args;
      assert.deepEqual(call, { profileId: "default", dialogTitle: "Export profile configuration", filterName: "Brimo profile configuration" });
      for (let i = 0; i < 2; i++) {
        await exportButton.click();
        await until(page, (n) => window.__fakeHost.callsOf("export_profile_config").filter((c) => c.outcome).length >= n, i + 2);
        await exportButton.waitFor({ state: "visible" });
        assert.equal(await message(page).count(), 0);
      }
      await exportButton.click();
      await page.getByText("Could not write the file.").waitFor();
      await exportButton.click();
      await page.getByText("Could not export the configuration.").waitFor();
      assert.equal(await exportButton.isEnabled(), true);
    });
  });

  it("import: confirmed first, then the functions replace the profile's and missing table preferences stay", async () => {
    const imported = [{ ...FN, id: "fn-imported", name: "Imported" }];
    const answers = { import_profile_config: { value: { functions: imported } } };
    await withSettings({ answers }, async (page) => {
      await page.getByRole("button", { name: "Import configuration" }).click();
      const dialog = page.getByRole("dialog", { name: "Import configuration?" });
      await dialog.waitFor();
      await page.locator(".modal-backdrop").click({ position: { x: 5, y: 5 } });
      await dialog.waitFor({ state: "detached" });
      assert.equal((await hostCalls(page, "import_profile_config")).length, 0);

      await page.getByRole("button", { name: "Import configuration" }).click();
      await page.getByRole("button", { name: "Choose file and import" }).click();
      await page.getByText("Configuration imported. Creator functions and table preferences were updated.").waitFor();
      await until(page, () =>
        window.__fakeHost
          .callsOf("data_set")
          .some((c) => c.args.key === "creator-functions-default" && JSON.stringify(c.args.value).includes("fn-imported")),
      );
      const writes = (await hostCalls(page, "data_set")).filter((c) => c.args.key.startsWith("table-prefs-"));
      assert.deepEqual(writes, []);
    });
  });
});
