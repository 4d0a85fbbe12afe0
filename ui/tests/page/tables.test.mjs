// The Tables page in Debian's Chromium against the scripted fake host: debounced pushes, the step
// clamp, the addresses, the preview frame's messages and the import hand-off.
import assert from "node:assert/strict";
import { describe, it } from "node:test";
import { hostCalls, hostEmit, hostSetAnswer, hostStore } from "../fake-host/index.mjs";
import { pageSuite } from "../support/suite.mjs";
import { builtinOrigins, startPageServer } from "../support/pageServer.mjs";

const suite = pageSuite();

const USER = { id: "u-1", email: "streamer@example.com", name: "Streamer" };
const fn = (id, name) => ({
  id, enabled: true, name, nameMode: "custom", hotkey: "",
  trigger: { type: "gift", giftId: "5655" },
  actions: [{ value: "rcon:say hi", label: "Say", delayAfter: 0 }],
  audio: { file: "", scope: "global", volume: 80, overlap: false, repeatMode: "once" },
  video: { fileId: "" },
});
const FUNCTIONS = [fn("fn-1", "Rose rain"), fn("fn-2", "Cap")];

async function withTables(hostConfig, body, { open = true } = {}) {
  const store = { "creator-functions-default": FUNCTIONS, ...hostConfig.store };
  const answers = { auth_boot: { value: USER }, fetch_gifts: { value: [{ id: 5655, name: "Rose", image: { url_list: ["r.png"] } }] }, ...hostConfig.answers };
  const session = await suite.open({ store, answers });
  try {
    const { page } = session;
    if (open) await openTables(page);
    await body(page, session);
    assert.deepEqual(session.policyViolations(), [], "policy violations in the console");
    assert.deepEqual(session.pageErrors, [], "uncaught page errors");
  } finally {
    await session.close();
  }
}

async function openTables(page) {
  await page.locator('.nav-item[data-tab="tabelas"]').click();
  await page.locator(".panel-title", { hasText: "Table creator" }).waitFor();
}

const until = (page, fn, arg) => page.waitForFunction(fn, arg ?? null);
const pushes = async (page) => (await hostCalls(page, "update_table_config")).map((c) => c.args.config);
const untilPush = (page, match) =>
  until(
    page,
    (m) => window.__fakeHost.callsOf("update_table_config").some((c) => Object.entries(m).every(([k, v]) => JSON.stringify(c.args.config[k]) === JSON.stringify(v))),
    match,
  );
const storedPrefs = async (page) => (await hostStore(page))["table-prefs-default"];

describe("editing and pushing", () => {
  it("sends one configuration for a burst of edits and saves the whole preferences", async () => {
    await withTables({}, async (page) => {
      await page.getByText("● Synced").waitFor();
      const before = (await pushes(page)).length;
      assert.deepEqual(Object.keys((await pushes(page)).at(-1)), [
        "preset", "title", "gameId", "functions", "gifts", "showImages", "layout", "perView", "step", "nameOverrides", "imageOverrides",
      ]);
      await page.getByLabel("Table title").pressSequentially("abc", { delay: 40 });
      await untilPush(page, { title: "abc" });
      const after = (await pushes(page)).slice(before);
      assert.deepEqual(after.map((c) => c.title), ["abc"]);
      assert.deepEqual(after[0].gifts, [{ id: "5655", name: "Rose", image: "r.png" }]);
      assert.deepEqual(after[0].functions.map((f) => f.id), ["fn-1", "fn-2"]);
      await page.getByText("● Synced").waitFor();
      assert.deepEqual(await storedPrefs(page), {
        preset: "dark", previewMode: "normal", title: "abc", showImages: true, perView: 3, step: 1, nameOverrides: {}, imageOverrides: {},
      });
    });
  });

  it("clamps the pushed step below the visible rows while the stored one stays as typed", async () => {
    const store = { "table-prefs-default": { previewMode: "carousel", perView: 4, step: 6 } };
    await withTables({ store }, async (page) => {
      await untilPush(page, { layout: "carousel", perView: 4, step: 3 });
      assert.equal(await page.getByLabel("Items advanced at a time").inputValue(), "3");
      assert.equal((await storedPrefs(page)).step, 6);
      await page.getByLabel("Visible items at a time").fill("1");
      await untilPush(page, { perView: 1, step: 1 });
      assert.equal(await page.getByLabel("Items advanced at a time").count(), 0);
      await page.getByLabel("Visible items at a time").fill("5");
      await page.getByLabel("Items advanced at a time").fill("9");
      await untilPush(page, { perView: 5, step: 4 });
      assert.equal((await storedPrefs(page)).step, 4);
    });
  });

  it("gives each mode its layout, and the overlay modes a transparent address", async () => {
    await withTables({}, async (page, session) => {
      await session.context.grantPermissions(["clipboard-read", "clipboard-write"], { origin: suite.server.url });
      for (const [label, layout, transparent] of [
        ["Overlay carousel", "carousel", true],
        ["Overlay", "table", true],
        ["Grid", "grid", false],
      ]) {
        await page.getByRole("button", { name: label, exact: true }).click();
        await untilPush(page, { layout });
        await page.getByRole("button", { name: "Copy", exact: true }).click();
        await page.getByRole("button", { name: "✓" }).waitFor();
        const url = new URL(await page.evaluate(() => navigator.clipboard.readText()));
        assert.equal(url.pathname, "/widget/table");
        assert.equal(url.searchParams.get("uid"), "u-1");
        assert.equal(url.searchParams.get("lang"), "en");
        assert.equal(url.searchParams.get("transparent"), transparent ? "1" : null, label);
        assert.equal(url.searchParams.get("preview"), null);
        await page.getByText(transparent ? "Transparent background, ideal for displaying over the game." : "Paste this URL into an OBS or Streamlabs Browser Source.").waitFor();
        await page.getByRole("button", { name: "Copy", exact: true }).waitFor();
      }
    });
  });

  it("stays pending after a failed push until a later one succeeds", async () => {
    const answers = { update_table_config: { error: "HTTP 502" } };
    await withTables({ answers }, async (page) => {
      await until(page, () => window.__fakeHost.callsOf("update_table_config").some((c) => c.outcome === "error"));
      await page.getByText("○ Pending").waitFor();
      await hostSetAnswer(page, "update_table_config", { value: null });
      await page.getByRole("button", { name: /^Neon/ }).click();
      await page.getByText("● Synced").waitFor();
      assert.equal((await storedPrefs(page)).preset, "neon");
    });
  });

  it("pushes nothing while offline and still saves", async () => {
    await withTables({ answers: { live_status: { error: "down" } } }, async (page) => {
      await hostEmit(page, "live-server", { online: false });
      await page.getByText("Start the server to see the preview.").waitFor();
      await page.getByText("The server is offline. Start it to enable this widget.").waitFor();
      await page.getByLabel("Table title").fill("Offline edit");
      await until(page, () => window.__fakeHost.store["table-prefs-default"]?.title === "Offline edit");
      assert.equal((await hostCalls(page, "update_table_config")).length, 0);
    });
  });
});

describe("preview frame", () => {
  const live = builtinOrigins().live;
  const config = {
    answers: {
      server_config: { value: { liveHttpBase: live, liveWsBase: live.replace(/^https/, "wss"), contentHttpBase: live, isLocal: false } },
      storage_list: { value: [{ id: "img-1", kind: "image", ext: "png", previewUrl: live + "/u/a.png", filename: "a.png" }, { id: "v", kind: "video" }] },
    },
  };

  async function withFrame(body) {
    await withTables(config, async (page, session) => {
      await session.context.route(live + "/**", (route) =>
        route.fulfill({ status: 200, contentType: "text/html", body: "<!doctype html><title>table</title><p>table</p>" }),
      );
      await openTables(page);
      // Each successful push rebuilds the frame: messages go out from the current one once it loaded.
      const frame = async () => {
        await page.getByText("● Synced").waitFor();
        const handle = await page.locator("iframe.tb-frame").elementHandle();
        const f = await handle.contentFrame();
        await f.waitForLoadState("load");
        return f;
      };
      await body(page, frame);
    }, { open: false });
  }

  it("accepts a rename only from the frame, with the exact shape, for a function of the profile", async () => {
    await withFrame(async (page, frame) => {
      const post = async (data) => (await frame()).evaluate((d) => parent.postMessage(d, "*"), data);
      await page.evaluate(() => window.postMessage({ __brRename: true, id: "fn-1", name: "From the page" }, "*"));
      await post({ __brRename: true, id: "fn-1", name: "<img>" });
      await post({ __brRename: true, id: "fn-1", name: "Extra", more: 1 });
      await post({ __brRename: true, id: "fn-9", name: "Unknown" });
      await post({ __brRename: true, id: "fn-2", name: "Cap rain" });
      await until(page, () => window.__fakeHost.store["table-prefs-default"]?.nameOverrides?.["fn-2"] === "Cap rain");
      assert.deepEqual((await storedPrefs(page)).nameOverrides, { "fn-2": "Cap rain" });
      await untilPush(page, { nameOverrides: { "fn-2": "Cap rain" } });
      await post({ __brRename: true, id: "fn-2", name: "" });
      await until(page, () => Object.keys(window.__fakeHost.store["table-prefs-default"].nameOverrides).length === 0);
    });
  });

  it("opens the image picker for an image edit and keeps the chosen image", async () => {
    await withFrame(async (page, frame) => {
      await (await frame()).evaluate(() => parent.postMessage({ __brImageEdit: true, id: "fn-1" }, "*"));
      const dialog = page.getByRole("dialog", { name: "Change table image" });
      await dialog.waitFor();
      await dialog.getByRole("button", { name: "a.png" }).click();
      await dialog.waitFor({ state: "detached" });
      await until(page, (u) => window.__fakeHost.store["table-prefs-default"]?.imageOverrides?.["fn-1"] === u, live + "/u/a.png");
      await (await frame()).evaluate(() => parent.postMessage({ __brImageEdit: true, id: "fn-1" }, "*"));
      await dialog.getByRole("button", { name: /Program default/ }).click();
      await until(page, () => Object.keys(window.__fakeHost.store["table-prefs-default"].imageOverrides).length === 0);
    });
  });
});

describe("import hand-off", () => {
  it("shows imported preferences and does not take the hand-off again over later edits", async () => {
    const answers = { import_profile_config: { value: { functions: FUNCTIONS, tablePrefs: { title: "Imported", preset: "neon" } } } };
    await withTables({ answers }, async (page) => {
      await page.locator('.nav-item[data-tab="settings"]').click();
      await page.getByRole("button", { name: "Import configuration" }).click();
      await page.getByRole("button", { name: "Choose file and import" }).click();
      await page.getByText("Configuration imported. Creator functions and table preferences were updated.").waitFor();
      await openTables(page);
      await until(page, () => document.querySelector(".tables-page input.ov-input")?.value === "Imported");
      await page.getByLabel("Table title").fill("Mine");
      await until(page, () => window.__fakeHost.store["table-prefs-default"]?.title === "Mine");
      // Away from the page, the background sync pushes what the page saved.
      const before = (await pushes(page)).length;
      await page.locator('.nav-item[data-tab="live"]').click();
      await until(page, (n) => window.__fakeHost.callsOf("update_table_config").length > n, before);
      assert.equal((await pushes(page)).at(-1).title, "Mine");
      await openTables(page);
      await until(page, () => document.querySelector(".tables-page input.ov-input")?.value === "Mine");
      assert.equal((await storedPrefs(page)).title, "Mine");
    }, { open: false });
  });
});
