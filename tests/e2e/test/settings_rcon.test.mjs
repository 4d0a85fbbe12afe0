// The RCON override set on the Settings page moves the next RCON action of a fired function to
// another game server: the page reports it to the shell, which hands it to every action.
import assert from "node:assert/strict";
import { randomBytes } from "node:crypto";
import { test } from "node:test";
import { By, Key } from "selenium-webdriver";
import { waitFor, withApp } from "../lib/app.mjs";
import { mainRoadPeers, openMainRoad, RCON_PASSWORD, startPeer } from "../lib/main_road.mjs";
import { automationSupport } from "../lib/paths.mjs";
import { haveServices, startServices } from "../lib/services.mjs";

const support = automationSupport();
const skip = support.ok ? false : support.reason;

test(
  "a port set on the Settings page sends the next RCON action to the server on that port",
  { skip: skip || (!haveServices() && "no stand-in services"), timeout: 300_000 },
  async (t) => {
    process.env.BRIMO_LIVE_DEMO = "0";
    const services = await startServices();
    t.after(() => services.stop());
    const peers = await mainRoadPeers(services);
    t.after(() => peers.stop());
    const second = await startPeer("rcon_server.mjs", { password: RCON_PASSWORD });
    t.after(() => second.stop());

    await withApp(t, { env: peers.env }, async (app) => {
      const road = await openMainRoad(app, services, peers);
      t.after(() => road.reader.stop());
      const commandsAt = (server) => server.of("CMD").map((c) => c.body);

      await road.fire(`e2e-${randomBytes(6).toString("hex")}`);
      await waitFor("the command at the first server", () => commandsAt(peers.rcon).length === 1 || null, { timeoutMs: 60_000 });

      const d = app.driver;
      await d.findElement(By.css('.nav-item[data-tab="settings"]')).click();
      const port = await waitFor("the port field", () => d.findElement(By.css(".settings-port input")).catch(() => null), { timeoutMs: 30_000 });
      // As a user edits it: the old number erased key by key, the new one typed.
      await port.click();
      await port.sendKeys(Key.END, ...Array(8).fill(Key.BACK_SPACE), String(second.port));
      await waitFor(
        "the new port stored",
        async () => (await app.invoke("data_get", { key: "settings-rcon" }))?.port === second.port || null,
        { timeoutMs: 30_000 },
      );
      await app.screenshot("settings-page");

      await road.fire(`e2e-${randomBytes(6).toString("hex")}`);
      await waitFor("the command at the second server", () => commandsAt(second).length === 1 || null, { timeoutMs: 60_000 });
      assert.deepEqual(commandsAt(second), ["say ana.plays sent a Rose"]);
      assert.equal(commandsAt(peers.rcon).length, 1, "the first server hears nothing more");
    });
  },
);
