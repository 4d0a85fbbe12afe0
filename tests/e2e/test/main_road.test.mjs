// The main road in the real app: a gift on the live service fires a saved function, whose key press
// reaches the X server (seen by the test's own XInput2 reader), whose webhook reaches the game's
// endpoint signed, and whose RCON command reaches the game server: in that order, once each.
import assert from "node:assert/strict";
import { randomBytes } from "node:crypto";
import { test } from "node:test";
import { waitFor, withApp } from "../lib/app.mjs";
import { FUNCTION_ID, KEY, mainRoadPeers, openMainRoad } from "../lib/main_road.mjs";
import { automationSupport } from "../lib/paths.mjs";
import { haveServices, startServices } from "../lib/services.mjs";

const support = automationSupport();
const skip = support.ok ? false : support.reason;

test(
  "a gift fires the saved function: key press, signed webhook and RCON command, in order, once each",
  { skip: skip || (!haveServices() && "no stand-in services"), timeout: 300_000 },
  async (t) => {
    process.env.BRIMO_LIVE_DEMO = "0";
    const services = await startServices();
    t.after(() => services.stop());
    const peers = await mainRoadPeers(services);
    t.after(() => peers.stop());

    await withApp(t, { env: peers.env }, async (app) => {
      const road = await openMainRoad(app, services, peers);
      t.after(() => road.reader.stop());
      // The page saved the list back in its own form and told the live service of it.
      assert.equal(road.saved?.[0]?.id, FUNCTION_ID);
      assert.deepEqual(JSON.parse(road.announced.body).functions.map((f) => f.id), [FUNCTION_ID]);

      const msgId = `e2e-${randomBytes(6).toString("hex")}`;
      const fired = await road.fire(msgId);
      const press = await road.reader.next(KEY, 0, 60_000);
      const [hook] = await waitFor("the webhook at the game", () => (peers.hook.of("REQ").length ? peers.hook.of("REQ") : null), {
        timeoutMs: 60_000,
        intervalMs: 50,
      });
      const [command] = await waitFor("the RCON command at the server", () => (peers.rcon.of("CMD").length ? peers.rcon.of("CMD") : null), {
        timeoutMs: 60_000,
        intervalMs: 50,
      });

      assert.equal(hook.method, "POST");
      assert.equal(hook.target, "/live/spawn?mob=zombie");
      assert.equal(hook.signedWith, "BRIMO-MINECRAFT-HMAC-V1", `the webhook's signature: ${JSON.stringify(hook)}`);
      assert.ok(hook.body.includes("username=ana.plays"), hook.body);
      assert.equal(command.body, "say ana.plays sent a Rose");

      const pressedAt = press.monotonicUs / 1000;
      assert.ok(pressedAt >= fired.pushedAt - 5, "the key press follows the push");
      assert.ok(pressedAt <= hook.at, "the key press comes before the webhook");
      assert.ok(hook.at <= command.at, "the webhook comes before the RCON command");

      // Nothing more arrives: each action ran once.
      await new Promise((resolve) => setTimeout(resolve, 1500));
      assert.deepEqual(road.reader.presses.filter((p) => p.key === KEY).length, 1);
      assert.equal(peers.hook.of("REQ").length, 1);
      assert.equal(peers.rcon.of("CMD").length, 1);

      // The broadcast as the streamer sees it on the Live page.
      await waitFor("the gift in the feed", () => app.driver.executeScript(`return document.querySelector(".feed-gift")?.textContent.includes("Rose")`), {
        timeoutMs: 30_000,
      });
      await app.screenshot("live-page-after-gift");
    });
  },
);
