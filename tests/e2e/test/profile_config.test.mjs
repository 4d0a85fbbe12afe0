// Export and import of a profile configuration through the app's real GTK file dialogs, driven with
// xdotool as a user would: type the path, press Enter.
import assert from "node:assert/strict";
import { execFile } from "node:child_process";
import { existsSync, readFileSync } from "node:fs";
import { createServer } from "node:http";
import path from "node:path";
import { test } from "node:test";
import { promisify } from "node:util";
import { withApp } from "../lib/app.mjs";
import { automationSupport } from "../lib/paths.mjs";

const run = promisify(execFile);
const support = automationSupport();
const skip = support.ok ? false : support.reason;

/** A sign-in service that lets anyone in; other paths answer 404. */
async function startSignIn() {
  const server = createServer((req, res) => {
    let body = "";
    req.on("data", (c) => (body += c));
    req.on("end", () => {
      if (req.method === "POST" && req.url === "/api/auth/login") {
        const { email } = JSON.parse(body || "{}");
        res.writeHead(200, { "content-type": "application/json" });
        res.end(JSON.stringify({ user: { id: "u1", email, name: "Streamer" }, accessToken: "at-1", refreshToken: "rt-1" }));
        return;
      }
      res.writeHead(404).end();
    });
  });
  await new Promise((resolve) => server.listen(0, "127.0.0.1", resolve));
  return { origin: `http://127.0.0.1:${server.address().port}`, close: () => new Promise((r) => server.close(r)) };
}

/** Waits for the dialog with this title, focuses it and types into it. */
async function answerDialog(env, title, keys) {
  await run("xdotool", ["search", "--sync", "--onlyvisible", "--name", `^${title}$`, "windowfocus", "--sync", "%1", "sleep", "1"], {
    env,
    timeout: 60_000,
  });
  await run("xdotool", keys, { env, timeout: 60_000 });
  await run("xdotool", ["sleep", "0.3", "key", "Return"], { env, timeout: 60_000 });
}

test("a profile exported through the save dialog comes back through the open dialog", { skip, timeout: 300_000 }, async (t) => {
  const signIn = await startSignIn();
  try {
    await withApp(t, { env: { BRIMO_SITE_API_URL: signIn.origin, BRIMO_SERVER_URL: "http://127.0.0.1:9" } }, async (app) => {
      await app.invoke("auth_login", { email: "streamer@example.com", password: "pw" });
      const functions = [
        { name: "Boom", id: "f1", actions: [{ type: "keypress", keys: "F5", delay: 1.5 }] },
        { id: "f2", trigger: { gift: "Rose", count: 3 } },
      ];
      await app.invoke("save_functions", { profileId: "src", functions });
      await app.invoke("data_set", { key: "table-prefs-src", value: { columns: ["a", "b"] } });

      const file = path.join(app.profile.root, "exported");
      const exporting = app.call("export_profile_config", {
        profileId: "src",
        dialogTitle: "Export profile configuration",
        filterName: "Brimo profile configuration",
      }, { timeoutMs: 120_000 });
      await answerDialog(app.env, "Export profile configuration", ["key", "ctrl+a", "type", "--delay", "30", file]);
      const exported = await exporting;
      assert.ok(exported.reply?.ok, JSON.stringify(exported));
      // The file type's extension is added to a name typed without one.
      assert.equal(exported.reply.value, `${file}.json`);
      assert.ok(existsSync(`${file}.json`));
      assert.match(readFileSync(`${file}.json`, "utf8"), /^\{\n  "brimoProfileConfig": 1,\n  "functions": \[/);

      const importing = app.call("import_profile_config", {
        profileId: "dst",
        dialogTitle: "Import profile configuration",
        filterName: "Brimo profile configuration",
      }, { timeoutMs: 120_000 });
      await answerDialog(app.env, "Import profile configuration", ["key", "ctrl+l", "sleep", "1", "type", "--delay", "30", `${file}.json`]);
      const imported = await importing;
      assert.ok(imported.reply?.ok, JSON.stringify(imported));
      assert.equal(imported.reply.value.brimoProfileConfig, 1);
      const stored = await app.invoke("data_get", { key: "creator-functions-dst" });
      assert.deepEqual(stored, await app.invoke("data_get", { key: "creator-functions-src" }));
      assert.deepEqual(stored, functions);
      assert.deepEqual(await app.invoke("data_get", { key: "table-prefs-dst" }), { columns: ["a", "b"] });

      // Closing the dialog answers null and changes nothing.
      const cancelled = app.call("import_profile_config", {
        profileId: "dst",
        dialogTitle: "Import profile configuration",
        filterName: "Brimo profile configuration",
      }, { timeoutMs: 120_000 });
      await run("xdotool", ["search", "--sync", "--onlyvisible", "--name", "^Import profile configuration$", "windowfocus", "--sync", "%1", "sleep", "1", "key", "Escape"], {
        env: app.env,
        timeout: 60_000,
      });
      const none = await cancelled;
      assert.ok(none.reply?.ok, JSON.stringify(none));
      assert.equal(none.reply.value ?? null, null);
    });
  } finally {
    await signIn.close();
  }
});
