// The Overlays page in Debian's Chromium against the scripted fake host: the cards, the pushes of
// every kind, Customize with its save, event and chained push, the tests and their preconditions.
import assert from "node:assert/strict";
import { describe, it } from "node:test";
import { hostCalls, hostEmit, hostHeld, hostRelease, hostSetAnswer, hostStore, uiMessageError } from "../fake-host/index.mjs";
import { pageSuite } from "../support/suite.mjs";

const suite = pageSuite();

const USER = { id: "u-1", email: "streamer@example.com", name: "Streamer" };
const KINDS = [
  "live-bar", "top-combo", "gift-battle", "team-elimination", "gift-challenge", "top-gift",
  "gift-feed", "top-gifter", "coin-podium", "persistent-top-gifter", "top-likes", "video", "key-gif",
  "last-follower", "last-gifter", "last-subscriber", "last-share", "last-like", "last-chatter",
];
const GIFTS = [
  { id: 5655, name: "Rose", image: { url_list: ["rose.png"] }, diamond_count: 1 },
  { id: 6064, name: "GG", image: { url_list: ["gg.png"] }, diamond_count: 1 },
];

async function withOverlays(hostConfig, body) {
  const session = await suite.open({
    ...hostConfig,
    answers: { auth_boot: { value: USER }, fetch_gifts: { value: GIFTS }, ...hostConfig.answers },
  });
  try {
    const { page } = session;
    await page.locator('.nav-item[data-tab="overlays"]').click();
    await page.locator(".panel-title", { hasText: "Overlays / Widgets" }).waitFor();
    await body(page, session);
    assert.deepEqual(session.policyViolations(), [], "policy violations in the console");
    assert.deepEqual(session.pageErrors, [], "uncaught page errors");
  } finally {
    await session.close();
  }
}

const until = (page, fn, arg) => page.waitForFunction(fn, arg ?? null);
const card = (page, kind) => page.locator(`.ov-card[data-kind="${kind}"]`);
const pushesOf = async (page, kind) =>
  (await hostCalls(page, "update_widget_config")).filter((c) => c.args.config.type === kind).map((c) => c.args.config.config);
const untilPushes = (page, kind, n) =>
  until(page, ([k, m]) => window.__fakeHost.callsOf("update_widget_config").filter((c) => c.args.config.type === k).length >= m, [kind, n]);
const notice = (page) => page.locator(".ov-notice[role=status]");

async function openSection(page, name) {
  await page.getByRole("tab", { name: new RegExp("^" + name) }).click();
}

describe("cards and pushes", () => {
  it("shows 19 cards in sections of 6, 7 and 6 and pushes every kind with its defaults once online", async () => {
    await withOverlays({}, async (page) => {
      const tabs = await page.getByRole("tab").allTextContents();
      assert.deepEqual(tabs, ["Live tools 6", "Activity & media 7", "Latest interactions 6"]);
      await page.getByText("● Synced").waitFor();
      for (const kind of KINDS) {
        const pushes = await pushesOf(page, kind);
        assert.ok(pushes.length >= 1, `no push of ${kind}`);
        assert.equal(pushes.at(-1).theme, "dark");
      }
      assert.equal((await pushesOf(page, "live-bar")).at(-1).winGoal, 5);
      let shown = 0;
      for (const section of ["Live tools", "Activity & media", "Latest interactions"]) {
        await openSection(page, section);
        shown += await page.locator(".ov-card").count();
      }
      assert.equal(shown, 19);
      await openSection(page, "Activity & media");
      assert.equal(await card(page, "video").getByRole("button", { name: "Customize" }).count(), 0);
      assert.equal(await card(page, "key-gif").getByRole("button", { name: "Customize" }).count(), 0);
    });
  });

  it("is offline without pushes or tests, and a failed push leaves the badge pending", async () => {
    await withOverlays({ answers: { live_status: { error: "down" } } }, async (page) => {
      await hostEmit(page, "live-server", { online: false });
      await page.getByText("● Server offline").waitFor();
      await page.getByText("The server is offline. Start it to enable widgets.").waitFor();
      assert.equal(await card(page, "live-bar").getByRole("button", { name: "Test" }).isDisabled(), true);
      assert.equal((await hostCalls(page, "update_widget_config")).length, 0);

      await hostSetAnswer(page, "update_widget_config", { error: uiMessageError("rust.live.widgetConfigFailed", "Could not update the widget configuration.") });
      await hostEmit(page, "live-server", { online: true });
      await page.getByText("○ Pending").waitFor();
      await hostSetAnswer(page, "update_widget_config", { value: null });
      await card(page, "top-gift").getByRole("button", { name: "Customize" }).click();
      await page.getByRole("button", { name: /^Neon/ }).click();
      await page.getByText("● Synced").waitFor();
    });
  });
});

describe("Customize", () => {
  it("saves, announces and pushes each change; number fields fall back to their defaults", async () => {
    await withOverlays({}, async (page) => {
      await page.getByText("● Synced").waitFor();
      await page.evaluate(() => {
        window.__prefsEvents = [];
        window.addEventListener("brimo-widget-prefs-changed", (e) => window.__prefsEvents.push(e.detail));
      });
      await card(page, "live-bar").getByRole("button", { name: "Customize" }).click();
      const dialog = page.getByRole("dialog", { name: "Customize — Live Bar" });
      await dialog.waitFor();
      await dialog.getByLabel("Win goal", { exact: true }).fill("0");
      await until(page, () => window.__fakeHost.store["widget-prefs-default"]?.["live-bar"]?.winGoal === 5);
      await dialog.getByLabel("Win goal", { exact: true }).fill("12");
      await until(page, () => window.__fakeHost.store["widget-prefs-default"]?.["live-bar"]?.winGoal === 12);
      await until(page, () => window.__fakeHost.callsOf("update_widget_config").some((c) => c.args.config.type === "live-bar" && c.args.config.config.winGoal === 12));
      const events = await page.evaluate(() => window.__prefsEvents);
      assert.equal(events.at(-1)["live-bar"].winGoal, 12);
      assert.equal(Object.keys(events.at(-1)).length, 19);

      // A shortcut goes through the same road and the shell registers it.
      await dialog.getByRole("button", { name: "Increment win hotkey" }).click();
      await page.keyboard.press("Control+F7");
      await until(page, () => window.__fakeHost.callsOf("register_widget_hotkey").some((c) => c.args.action === "win-increment" && c.args.shortcut === "Ctrl+F7"));
      await dialog.getByRole("button", { name: "Done" }).click();
      await dialog.waitFor({ state: "detached" });
      await card(page, "live-bar").locator(".ov-strip", { hasText: "Ctrl+F7" }).waitFor();

      await card(page, "gift-challenge").getByRole("button", { name: "Customize" }).click();
      const challenge = page.getByRole("dialog", { name: "Customize — Gift Challenge" });
      await challenge.getByLabel("Gift goal").fill("");
      await until(page, () => window.__fakeHost.store["widget-prefs-default"]?.["gift-challenge"]?.goal === 50);
      await challenge.getByRole("button", { name: "+ Win" }).count().then((n) => assert.equal(n, 0));
      await challenge.getByRole("button", { name: "Reset challenge", exact: true }).click();
      await until(page, () => window.__fakeHost.callsOf("control_widget").some((c) => c.args.action === "gift-challenge-reset"));
      await page.locator(".modal-backdrop").click({ position: { x: 5, y: 5 } });
      await challenge.waitFor({ state: "detached" });
    });
  });

  it("sends one kind's pushes one after another, in the order made", async () => {
    await withOverlays({}, async (page) => {
      await page.getByText("● Synced").waitFor();
      const before = (await pushesOf(page, "top-gift")).length;
      await hostSetAnswer(page, "update_widget_config", { hold: true });
      await card(page, "top-gift").getByRole("button", { name: "Customize" }).click();
      await page.getByRole("button", { name: /^Neon/ }).click();
      await page.getByRole("button", { name: /^Light/ }).click();
      await page.getByRole("button", { name: /^Gaming Red/ }).click();
      await untilPushes(page, "top-gift", before + 1);
      await page.getByText("○ Pending").waitFor();
      assert.equal((await pushesOf(page, "top-gift")).length, before + 1, "a second push went out before the first settled");
      for (const theme of ["light", "gaming"]) {
        await hostRelease(page, "update_widget_config", { value: null });
        await untilPushes(page, "top-gift", before + (theme === "light" ? 2 : 3));
      }
      await hostRelease(page, "update_widget_config", { value: null });
      assert.equal(await hostHeld(page, "update_widget_config"), 0);
      assert.deepEqual((await pushesOf(page, "top-gift")).slice(before).map((c) => c.theme), ["neon", "light", "gaming"]);
      await page.getByText("● Synced").waitFor();
    });
  });

  it("refuses the other side's gift for a battle side and changes nothing", async () => {
    await withOverlays({}, async (page) => {
      await card(page, "gift-battle").getByRole("button", { name: "Customize" }).click();
      const dialog = page.getByRole("dialog", { name: "Customize — Gift Battle" });
      await dialog.getByLabel("Left-side gift").selectOption("5655");
      await until(page, () => window.__fakeHost.store["widget-prefs-default"]?.["gift-battle"]?.leftGiftName === "Rose");
      await dialog.getByLabel("Right-side gift").selectOption("5655");
      await notice(page).filter({ hasText: "Choose a different gift for each side." }).waitFor();
      const stored = (await hostStore(page))["widget-prefs-default"]["gift-battle"];
      assert.equal(stored.rightGiftId, "");
    });
  });
});

describe("control actions and gifts", () => {
  for (const [name, answer, text] of [
    ["resets the persistent ranking after the confirmation", { value: null }, "The persistent ranking was reset."],
    ["tells when the ranking could not be reset", { error: "HTTP 500" }, "The persistent ranking could not be reset. Please try again."],
  ]) {
    it(name, async () => {
      const store = { "widget-prefs-default": { "persistent-top-gifter": { mode: "campaign" } } };
      await withOverlays({ store, answers: { control_widget: answer } }, async (page) => {
        const asked = [];
        page.on("dialog", (d) => {
          asked.push(d.message());
          void d.accept();
        });
        await openSection(page, "Activity & media");
        await card(page, "persistent-top-gifter").getByRole("button", { name: "Customize" }).click();
        await page.getByRole("button", { name: "Reset ranking" }).click();
        await notice(page).filter({ hasText: text }).waitFor();
        assert.deepEqual(asked, ["Reset this persistent ranking? The current totals will no longer appear in this widget."]);
        assert.deepEqual((await hostCalls(page, "control_widget")).map((c) => c.args), [{ action: "persistent-top-gifter-reset" }]);
      });
    });
  }

  it("shows a gift catalogue failure in the gift pickers and keeps the rest working", async () => {
    const answers = { fetch_gifts: { error: uiMessageError("rust.gifts.serverUnavailable", "The Brimo gift service is unavailable.") } };
    await withOverlays({ answers }, async (page) => {
      await card(page, "top-combo").getByRole("button", { name: "Customize" }).click();
      await page.getByText("Could not load the gift list: The Brimo gift service is unavailable.").waitFor();
      await page.getByRole("button", { name: /^Purple Night/ }).click();
      await until(page, () => window.__fakeHost.store["widget-prefs-default"]?.["top-combo"]?.theme === "purple");
    });
  });
});

describe("tests", () => {
  const twoTeams = Array.from({ length: 13 }, (_, i) => (i < 2 ? { mediaId: "img-" + i, mediaUrl: "u" + i } : {}));
  const IMAGES = [
    { id: "img-0", kind: "image", ext: "png", previewUrl: "u0", filename: "a.png" },
    { id: "img-1", kind: "image", ext: "png", previewUrl: "u1", filename: "b.png" },
  ];
  const cases = [
    ["Top Combo without a gift", "Live tools", "top-combo", {}, "Choose a gift in Customize before testing Top Combo."],
    ["Gift Battle with one gift twice", "Live tools", "gift-battle", { "gift-battle": { leftGiftId: "1", rightGiftId: "1" } }, "Choose two different gifts before testing Gift Battle."],
    ["Team Elimination without gift or images", "Live tools", "team-elimination", {}, "Choose a gift and at least two team images before testing Team Elimination."],
    ["Team Elimination with all gifts but no images", "Live tools", "team-elimination", { "team-elimination": { giftMode: "all" } }, "Add at least two team images before testing Team Elimination."],
    ["Gift Challenge without a gift", "Live tools", "gift-challenge", {}, "Choose a gift in Customize before testing Gift Challenge."],
    ["Video with no videos", "Activity & media", "video", {}, "You have no videos yet. Add a video to a function first, then test it here."],
    ["Keyboard + GIF with no GIF", "Activity & media", "key-gif", {}, "You have no GIFs yet. Upload a .gif file in Storage first."],
  ];
  it("tells each precondition and sends no test", async () => {
    await withOverlays({ answers: { storage_list: { value: [{ id: "p", kind: "image", ext: "png" }] }, video_list: { value: [] } } }, async (page) => {
      for (const [name, section, kind, prefs, text] of cases) {
        await page.evaluate((p) => (window.__fakeHost.store["widget-prefs-default"] = p), prefs);
        // Switching away and back reloads the stored preferences.
        await page.locator('.nav-item[data-tab="live"]').click();
        await page.locator('.nav-item[data-tab="overlays"]').click();
        await openSection(page, section);
        await card(page, kind).getByRole("button", { name: "Test" }).click();
        await notice(page).filter({ hasText: text }).waitFor({ timeout: 4000 }).catch(() => assert.fail(name));
      }
      assert.equal((await hostCalls(page, "test_widgets")).length, 0);
      assert.equal((await hostCalls(page, "gif_effect_test")).length, 0);
    });
  });

  it("runs a team test with all gifts and two images, and with follows scoring and no gift", async () => {
    for (const team of [{ giftMode: "all", teams: twoTeams }, { giftMode: "selected", scoreFollows: true, teams: twoTeams }]) {
      await withOverlays({ store: { "widget-prefs-default": { "team-elimination": team } }, answers: { storage_list: { value: IMAGES } } }, async (page) => {
        await card(page, "team-elimination").getByRole("button", { name: "Test" }).click();
        await until(page, () => window.__fakeHost.callsOf("test_widgets").length === 1);
        assert.deepEqual((await hostCalls(page, "test_widgets"))[0].args, { target: "team-elimination" });
      });
    }
  });

  it("is refused while the live connection is only connecting", async () => {
    await withOverlays({ answers: { live_status: { value: { connected: false, connecting: true, provider: "eulerstream" } } } }, async (page) => {
      await card(page, "live-bar").getByRole("button", { name: "Test" }).click();
      await notice(page).filter({ hasText: "Widget tests are disabled while a live stream is connected." }).waitFor();
      assert.equal((await hostCalls(page, "test_widgets")).length, 0);
    });
  });

  it("pushes the record before testing a widget and shows a failure translated", async () => {
    const answers = { test_widgets: { error: uiMessageError("rust.live.widgetTestFailed", "Could not test the widget.") } };
    await withOverlays({ answers }, async (page) => {
      await page.getByText("● Synced").waitFor();
      const button = card(page, "live-bar").getByRole("button", { name: "Test" });
      await button.click();
      await notice(page).filter({ hasText: "Could not test the widget." }).waitFor();
      const calls = await page.evaluate(() => window.__fakeHost.calls.map((c) => [c.cmd, c.args?.config?.type ?? c.args?.target]));
      const test = calls.findIndex(([cmd]) => cmd === "test_widgets");
      const lastPush = calls.findLastIndex(([cmd, kind], i) => i < test && cmd === "update_widget_config" && kind === "live-bar");
      assert.ok(lastPush > 0 && lastPush < test);
    });
  });

  it("shows the key GIF through the GIF effect, never as a widget test", async () => {
    const answers = {
      storage_list: { value: [{ id: "p", kind: "image", ext: "png" }, { id: "v", kind: "video", ext: "gif" }, { id: "g1", kind: "image", ext: ".GIF" }] },
    };
    await withOverlays({ answers }, async (page) => {
      await openSection(page, "Activity & media");
      await card(page, "key-gif").getByRole("button", { name: "Test" }).click();
      await until(page, () => window.__fakeHost.callsOf("gif_effect_test").length === 1);
      assert.deepEqual((await hostCalls(page, "gif_effect_test"))[0].args, { imageId: "g1", durationMs: 1200 });
      await card(page, "key-gif").getByRole("button", { name: "Test" }).waitFor();
      assert.equal((await hostCalls(page, "test_widgets")).length, 0);
    });
  });
});

describe("images", () => {
  it("forgets a team image deleted in Storage: saved and pushed", async () => {
    const teams = [{ mediaId: "img-a", mediaUrl: "a.png" }, { mediaId: "img-b", mediaUrl: "b.png" }];
    const both = [
      { id: "img-a", kind: "image", ext: "png", previewUrl: "a.png" },
      { id: "img-b", kind: "image", ext: "png", previewUrl: "b.png" },
    ];
    const store = { "widget-prefs-default": { "team-elimination": { teams } } };
    await withOverlays({ store, answers: { storage_list: { value: both } } }, async (page) => {
      await page.getByText("● Synced").waitFor();
      assert.equal((await hostStore(page))["widget-prefs-default"]["team-elimination"].teams.length, 2, "nothing dropped while the images exist");
      await hostSetAnswer(page, "storage_list", { value: both.slice(0, 1) });
      await page.evaluate(() => window.dispatchEvent(new CustomEvent("brimo-cloud-storage-changed")));
      await until(page, () => window.__fakeHost.store["widget-prefs-default"]["team-elimination"].teams[1].mediaId === "");
      const saved = (await hostStore(page))["widget-prefs-default"]["team-elimination"].teams;
      assert.deepEqual(saved.slice(0, 2), [{ mediaId: "img-a", mediaUrl: "a.png" }, { mediaId: "", mediaUrl: "" }]);
      await until(page, () =>
        window.__fakeHost.callsOf("update_widget_config").some((c) => c.args.config.type === "team-elimination" && c.args.config.config.teams[1].mediaId === "" && c.args.config.config.teams[0].mediaId === "img-a"),
      );
    });
  });

  it("keeps every reference when the image list cannot be read", async () => {
    const store = { "widget-prefs-default": { "gift-battle": { leftMediaId: "img-a", leftMediaUrl: "a.png" } } };
    await withOverlays({ store, answers: { storage_list: { error: "offline" } } }, async (page) => {
      await page.getByText("● Synced").waitFor();
      await card(page, "gift-battle").getByRole("button", { name: "Customize" }).click();
      await page.getByRole("dialog").waitFor();
      assert.equal((await hostStore(page))["widget-prefs-default"]["gift-battle"].leftMediaId, "img-a");
    });
  });
});

describe("previews", () => {
  it("reload after each successful push while the live connection is connected", async () => {
    await withOverlays({ answers: { live_status: { value: { connected: true, connecting: false, provider: "eulerstream" } } } }, async (page) => {
      const preview = card(page, "top-gift").locator(".ov-frame");
      await until(page, () => /^top-gift\|live\|[1-9]/.test(document.querySelector('.ov-card[data-kind="top-gift"] .ov-frame').getAttribute("data-preview")));
      await page.getByText("● Synced").waitFor();
      const n = Number((await preview.getAttribute("data-preview")).split("|")[2]);
      await card(page, "top-gift").getByRole("button", { name: "Customize" }).click();
      await page.getByRole("button", { name: /^Neon/ }).click();
      await until(page, (m) => document.querySelector('.ov-card[data-kind="top-gift"] .ov-frame').getAttribute("data-preview") === `top-gift|live|${m}|en`, n + 1);
    });
  });


  it("rebuild on a change of the previewed configuration and not otherwise", async () => {
    await withOverlays({}, async (page) => {
      const preview = card(page, "top-gift").locator(".ov-frame");
      const first = await preview.getAttribute("data-preview");
      await card(page, "top-gift").getByRole("button", { name: "Customize" }).click();
      await page.getByRole("button", { name: /^Neon/ }).click();
      await until(page, (f) => document.querySelector('.ov-card[data-kind="top-gift"] .ov-frame').getAttribute("data-preview") !== f, first);
      const second = await preview.getAttribute("data-preview");
      assert.match(second, /"theme":"neon"/);
      // A shortcut is not part of the widget's configuration.
      await page.getByRole("button", { name: "Reset Top Gift hotkey" }).click();
      await page.keyboard.press("F9");
      await until(page, () => window.__fakeHost.store["widget-prefs-default"]?.["top-gift"]?.resetHotkey === "F9");
      assert.equal(await preview.getAttribute("data-preview"), second);
    });
  });
});
