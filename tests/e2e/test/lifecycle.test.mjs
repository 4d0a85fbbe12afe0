// The end of the process: closing the last window ends it, whatever its background tasks wait for.
import assert from "node:assert/strict";
import { test } from "node:test";
import { waitFor, withApp } from "../lib/app.mjs";
import { automationSupport } from "../lib/paths.mjs";
import { alive, commandName, descendantsOf } from "../lib/proc.mjs";
import { startSilentServer } from "../lib/servers.mjs";

const support = automationSupport();
const skip = support.ok ? false : support.reason;

test("closing the window ends the process while background tasks wait", { skip, timeout: 180_000 }, async (t) => {
  // Every service origin points at a peer that accepts and never answers, so whatever the session
  // refresh, the live listener or a command asks of the network is still waiting at the close.
  const silent = await startSilentServer();
  try {
    const env = {
      BRIMO_SERVER_URL: silent.origin,
      BRIMO_LIVE_SERVER_URL: silent.origin,
      BRIMO_CONTENT_SERVER_URL: silent.origin,
      BRIMO_SITE_API_URL: silent.origin,
    };
    await withApp(t, { env }, async (app) => {
      const cfg = await app.invoke("server_config");
      assert.equal(cfg.liveHttpBase, silent.origin);
      // Commands that go to the services, left unanswered on purpose.
      const calls = [
        ["auth_login", { email: "someone@example.com", password: "not-a-real-password" }],
        ["i18n_catalog", { lang: "pt-BR" }],
        ["auth_boot", {}],
        ["live_status", {}],
        ["games_catalog", {}],
      ];
      for (const [n, [cmd, args]] of calls.entries()) {
        await app.driver.executeScript(
          `document.dispatchEvent(new CustomEvent("brimo:invoke", { detail: JSON.stringify({ id: 2000000000 + arguments[2], cmd: arguments[0], args: arguments[1] }) }))`,
          cmd,
          args,
          n,
        );
      }
      const helpers = descendantsOf(app.pid).filter((p) => commandName(p)?.startsWith("WebKit"));
      assert.ok(helpers.length > 0, "the view runs in WebKit's helper processes");

      t.diagnostic(`${silent.connections()} connections to the silent service open at the close`);
      const closedAt = Date.now();
      await app.closeWindow();
      await app.waitForExit({ timeoutMs: 30_000 });
      t.diagnostic(`the process ended ${Date.now() - closedAt} ms after the close request`);
      // WebKit's helpers follow their host instead of lingering.
      await waitFor("WebKit's helper processes to end", () => helpers.every((p) => !alive(p)), { timeoutMs: 30_000 });
    });
  } finally {
    await silent.close();
  }
});
