// The Live page and the function runner in Debian's Chromium against the scripted fake host.
import assert from "node:assert/strict";
import { describe, it } from "node:test";
import { hostCalls, hostEmit, hostListening, hostStore, hostTitles } from "../fake-host/index.mjs";
import { pageSuite } from "../support/suite.mjs";

const suite = pageSuite();

const USER = { id: "u-1", email: "streamer@example.com", name: "Streamer" };

async function withPage(hostConfig, body, options) {
  const session = await suite.open({ ...hostConfig, answers: { auth_boot: { value: USER }, ...hostConfig.answers } }, options);
  try {
    await body(session.page, session);
    assert.deepEqual(session.policyViolations(), [], "policy violations in the console");
    assert.deepEqual(session.pageErrors, [], "uncaught page errors");
  } finally {
    await session.close();
  }
}

const until = (page, fn, arg) => page.waitForFunction(fn, arg ?? null);
const countOf = (page, cmd, n) => until(page, ([c, k]) => window.__fakeHost.callsOf(c).length >= k, [cmd, n]);
const listening = (page, event) => until(page, (e) => window.__fakeHost.isListening(e), event);

const fn = (id, over = {}) => ({
  id, enabled: true, name: id, nameMode: "custom", hotkey: "",
  trigger: { type: "gift", giftId: "5655" },
  actions: [{ value: "keypress:F5", label: "F5", delayAfter: 0 }, { value: "rcon:say {nickname}{value:2}", label: "Say", delayAfter: 0 }],
  audio: { file: "boom.mp3", scope: "global", volume: 80, overlap: false, repeatMode: "once" },
  video: { fileId: "" },
  ...over,
});

describe("running functions", () => {
  it("runs a fired function as often as its repeat says: each pass's sends in order, then its sound", async () => {
    const store = { "creator-functions-default": [fn("fn-a")] };
    await withPage({ store }, async (page) => {
      await countOf(page, "save_functions", 1);
      await listening(page, "live-action-fire");
      await hostEmit(page, "live-action-fire", { functionId: "fn-a", repeat: 3, uniqueId: "@ana", nickname: "Ana" });
      await countOf(page, "play_audio", 3);
      const calls = (await hostCalls(page)).filter((c) => c.cmd === "execute_action" || c.cmd === "play_audio");
      assert.deepEqual(
        calls.map((c) => (c.cmd === "execute_action" ? c.args.action.value : "sound")),
        ["keypress:F5", "rcon:say {nickname}", "rcon:say {nickname}", "sound"].concat(
          ["keypress:F5", "rcon:say {nickname}", "rcon:say {nickname}", "sound"],
          ["keypress:F5", "rcon:say {nickname}", "rcon:say {nickname}", "sound"],
        ),
      );
      assert.equal(calls[0].args.username, "ana");
      assert.deepEqual(calls[0].args.rconConfig, { host: "127.0.0.1", port: 32330, password: calls[0].args.rconConfig.password, steamId: "" });
      assert.deepEqual(calls[3].args, { filename: "boom.mp3", scope: "global", profileId: "default", volume: 80, fnId: "fn-a", overlap: false });
      assert.ok(calls[2].sentAt - calls[1].sentAt >= 35, "repeated sends are 40 ms apart");
    });
  });

  it("answers a shortcut with one run as viewer plus the video, and ignores disabled functions", async () => {
    const store = {
      "creator-functions-default": [fn("fn-v", { video: { fileId: "vid-1" } }), fn("fn-off", { enabled: false })],
    };
    await withPage({ store }, async (page) => {
      await countOf(page, "save_functions", 1);
      await listening(page, "function-trigger");
      await hostEmit(page, "function-trigger", { function_id: "fn-off" });
      await hostEmit(page, "live-action-fire", { functionId: "fn-off" });
      await hostEmit(page, "function-trigger", { function_id: "fn-v" });
      await countOf(page, "play_audio", 1);
      const runs = await hostCalls(page, "execute_action");
      assert.equal(runs.length, 3);
      assert.ok(runs.every((c) => c.args.username === "viewer" && c.args.profilePictureUrl === null));
      assert.deepEqual((await hostCalls(page, "video_test")).map((c) => c.args), [{ videoId: "vid-1", fnId: "fn-v", separate: false }]);
    });
  });

  it("going online pushes every widget configuration and announces only the enabled functions", async () => {
    const store = { "creator-functions-default": [fn("fn-a", { video: { fileId: "v" } }), fn("fn-off", { enabled: false })] };
    await withPage({ store, answers: { live_status: { value: { connected: false } } } }, async (page) => {
      await countOf(page, "set_live_functions", 1);
      await countOf(page, "update_widget_config", 18);
      const [sync] = await hostCalls(page, "set_live_functions");
      assert.deepEqual(sync.args.functions, [{ id: "fn-a", trigger: { type: "gift", giftId: "5655" }, videoId: "v", videoSeparate: false }]);
    });
  });
});

describe("the Live page", () => {
  it("keeps the feed filters and restores them on the next start", async () => {
    let stored;
    await withPage({}, async (page) => {
      await page.getByRole("button", { name: "Chat", exact: true }).click();
      await page.getByPlaceholder("Search...").fill("rose");
      await until(page, () => window.__fakeHost.store["event-filter-search"] === "rose");
      stored = await hostStore(page);
      assert.deepEqual(stored["event-filter-types"], ["gift", "like", "follow", "share", "subscribe", "join"]);
    });
    await withPage({ store: { "event-filter-types": stored["event-filter-types"], "event-filter-search": "rose" } }, async (page) => {
      await until(page, () => document.querySelector(".feed-search")?.value === "rose");
      assert.equal(await page.getByRole("button", { name: "Chat", exact: true }).getAttribute("aria-pressed"), "false");
      assert.equal(await page.getByRole("button", { name: "Gift", exact: true }).getAttribute("aria-pressed"), "true");
    });
  });

  it("writes none of the stored inputs at start", async () => {
    const store = { "tiktok-username": "stored.name", "event-filter-search": "x", "event-filter-types": ["gift"] };
    await withPage({ store }, async (page) => {
      await until(page, () => document.querySelector(".live-controls input")?.value === "stored.name");
      await countOf(page, "save_functions", 1);
      const writes = (await hostCalls(page, "data_set")).map((c) => c.args.key);
      assert.deepEqual(writes.filter((k) => k in store), []);
    });
  });

  it("an empty stored type set stays empty, and system events still show", async () => {
    await withPage({ store: { "event-filter-types": [] } }, async (page) => {
      await listening(page, "live-event");
      await until(page, () => document.querySelector(".chip[aria-pressed=true]") === null);
      await hostEmit(page, "live-event", { receivedAt: new Date().toISOString(), event: { type: "chat", data: { nickname: "Ana", comment: "hi" } } });
      await hostEmit(page, "live-event", { receivedAt: new Date().toISOString(), event: { type: "connected", data: {} } });
      await page.getByText("Connected to the live stream.").waitFor();
      assert.equal(await page.locator(".feed-item").count(), 1);
      assert.deepEqual((await hostStore(page))["event-filter-types"], []);
    });
  });

  it("shows viewer texts with markup as text and loads viewer pictures only as images", async () => {
    const nasty = `<img src=x onerror="window.__pwned=1"><b>Ana</b>`;
    await withPage({}, async (page) => {
      await listening(page, "live-event");
      await hostEmit(page, "live-event", {
        receivedAt: new Date().toISOString(),
        event: { type: "chat", data: { nickname: nasty, uniqueId: "ana", comment: "<script>window.__pwned=2</script>", profilePictureUrl: "javascript:window.__pwned=3" } },
      });
      await hostEmit(page, "live-event", {
        receivedAt: new Date().toISOString(),
        event: { type: "gift", data: { nickname: nasty, giftName: "<i>Rose</i>", giftId: 1, repeatCount: 2, repeatEnd: true, diamondCount: 1, msgId: "m1" } },
      });
      await page.locator(".feed-headline", { hasText: nasty }).waitFor();
      await page.locator(".feed-gift-name", { hasText: "<i>Rose</i>" }).waitFor();
      assert.equal(await page.locator(".feed-list b:not(.feed-gift-name), .feed-list i, .feed-list script").count(), 0);
      assert.equal(await page.locator('.feed-list img[src="x"]').count(), 0);
      assert.equal(await page.evaluate(() => window.__pwned), undefined);
    });
  });

  it("counts a repeated combo once, highlights it and shows the window title with the viewers", async () => {
    await withPage({}, async (page) => {
      await listening(page, "live-event");
      await listening(page, "live-status");
      await hostEmit(page, "live-status", { connected: true, username: "streamer", roomId: "77", viewerCount: 1234 });
      const gift = (repeatCount, msgId, repeatEnd = false) => ({
        receivedAt: new Date().toISOString(),
        event: { type: "gift", data: { userId: "u1", nickname: "Ana", giftId: 5655, giftName: "Rose", diamondCount: 2, repeatCount, repeatEnd, msgId } },
      });
      for (const [n, id, end] of [[1, "a"], [3, "b"], [5, "c"], [5, "d", true]]) await hostEmit(page, "live-event", gift(n, id, end));
      await page.getByText("@streamer connected · room 77").waitFor();
      const metric = (name) => page.locator(".metric-card", { hasText: name }).locator(".metric-value");
      await until(page, () => document.querySelector(".feed-gift")?.textContent.includes("x5"));
      assert.equal(await metric("Gifts").textContent(), "5");
      assert.equal(await metric("Total received").textContent(), "10");
      assert.equal(await metric("Viewers now").textContent(), "1,234");
      assert.equal(await page.locator(".feed-gift").count(), 1);
      assert.equal(await page.locator(".highlight").count(), 1);
      assert.equal(await page.getByText("Live combo").count(), 0);
      // The finished combo delivered once more counts nothing and stays one highlight.
      await hostEmit(page, "live-event", gift(5, "d", true));
      await until(page, () => document.querySelectorAll(".feed-gift").length === 2);
      assert.equal(await metric("Gifts").textContent(), "5");
      assert.equal(await page.locator(".highlight").count(), 1);
      assert.ok((await hostTitles(page)).includes("Brimo Live  •  👁 1,234"));
    });
  });

  it("warns of a second client only for a count above 1", async () => {
    await withPage({}, async (page) => {
      await listening(page, "live-client-count");
      await hostEmit(page, "live-client-count", { count: 2 });
      await page.getByText("Another Brimo program is open on this account (2 total).", { exact: false }).waitFor();
      await hostEmit(page, "live-client-count", {});
      await page.locator(".multi-client").waitFor({ state: "detached" });
    });
  });

  it("connects with the stored provider and gives up after a minute without a connection", async () => {
    await withPage({ store: { "settings-provider": "navegador" } }, async (page) => {
      await page.clock.install();
      await page.getByLabel("TikTok username").fill("  streamer ");
      await page.getByRole("button", { name: "Connect live" }).click();
      await countOf(page, "connect_live", 1);
      const [call] = await hostCalls(page, "connect_live");
      assert.deepEqual(call.args, { username: "streamer", provider: "navegador", gameId: "custom" });
      await page.getByRole("button", { name: "Cancel" }).waitFor();
      await page.clock.fastForward(60_000);
      await countOf(page, "disconnect_live", 1);
      await page.getByText("Could not connect. Check that the live stream exists and is currently live, then try again.").waitFor();
      await page.getByRole("button", { name: "Connect live" }).waitFor();
      assert.equal((await hostStore(page))["tiktok-username"], "  streamer ");
    });
  });

  it("cancels a browser connection whose capture window was closed while connecting, and not afterwards", async () => {
    await withPage({ answers: { connect_live: { hold: true } } }, async (page) => {
      await listening(page, "capture-window-closed");
      await hostEmit(page, "capture-window-closed");
      assert.equal(await page.locator(".live-notice").count(), 0);
      await page.getByRole("button", { name: "Connect live" }).click();
      await page.getByText("Connecting", { exact: true }).waitFor();
      await hostEmit(page, "capture-window-closed");
      await page.getByText("The Browser connection was cancelled. Try connecting again.").waitFor();
      await page.getByRole("button", { name: "Connect live" }).waitFor();
    });
  });

  it("replaces the counters with a batch of recent events and shows the live panel's figures instead of its own", async () => {
    await withPage({}, async (page) => {
      await listening(page, "live-recent-events");
      await listening(page, "live-panel");
      const metric = (name) => page.locator(".metric-card", { hasText: name }).locator(".metric-value");
      const ev = (type, data) => ({ receivedAt: new Date().toISOString(), event: { type, data } });
      await hostEmit(page, "live-event", ev("follow", { nickname: "A" }));
      await until(page, () => document.querySelector(".feed-item") !== null);
      await hostEmit(page, "live-recent-events", [ev("gift", { userId: "1", giftId: 1, repeatCount: 3, repeatEnd: true, diamondCount: 5 }), ev("chat", { comment: "hi" }), "junk"]);
      await until(page, () => document.querySelectorAll(".feed-item").length === 3);
      assert.equal(await metric("Events").textContent(), "2");
      assert.equal(await metric("Gifts").textContent(), "3");
      assert.equal(await metric("Total received").textContent(), "15");
      await hostEmit(page, "live-panel", { stats: { events: 90, gifts: 80, diamonds: 7000, engagement: 60 }, giftHighlights: [] });
      await until(page, () => document.querySelector(".live-summary")?.textContent.includes("7,000"));
      assert.equal(await metric("Events").textContent(), "90");
      await page.getByText("No gifts", { exact: true }).waitFor();
    });
  });

  it("goes offline when presence says the live session has ended", async () => {
    await withPage({ answers: { live_presence: { value: false } } }, async (page) => {
      await listening(page, "live-status");
      await hostEmit(page, "live-status", { connected: true, username: "streamer", roomId: "1", viewerCount: 3 });
      await countOf(page, "live_presence", 1);
      await page.getByText("Ready to connect to a live stream").waitFor();
      assert.deepEqual((await hostCalls(page, "live_presence"))[0].args, { gameId: "custom" });
    });
  });

  it("gives the reason of a failed connection in readable words", async () => {
    await withPage({ answers: { live_status: { value: { connecting: true, lastError: '{"status":502}' } } } }, async (page) => {
      await page.getByText("Could not connect. Check that the live stream exists and is currently live, then try again.").waitFor();
      await listening(page, "live-status");
      await hostEmit(page, "live-status", { connected: false, lastError: JSON.stringify({ errors: [{ name: "UserOfflineError" }] }) });
      await page.locator(".status-line", { hasText: "The user is not streaming right now." }).waitFor();
    });
  });

  it("shows the translated failure of connect_live", async () => {
    const failure = "BRIMO_I18N:" + JSON.stringify({ kind: "brimo.ui-message", schemaVersion: 1, code: "rust.live.usernameRequired", params: {}, fallback: "Enter a TikTok username." });
    await withPage({ answers: { connect_live: { error: failure }, live_status: { value: { connected: false } } } }, async (page) => {
      await page.getByRole("button", { name: "Connect live" }).click();
      await page.getByText("Enter a TikTok username.").waitFor();
      await page.getByRole("button", { name: "Connect live" }).waitFor();
    });
  });
});
