// Export and import of a profile configuration through the app's real GTK file dialogs, driven with
// xdotool as a user would: type the path, press Enter.
import assert from "node:assert/strict";
import { execFile } from "node:child_process";
import { existsSync, readFileSync } from "node:fs";
import { createServer } from "node:http";
import path from "node:path";
import { test } from "node:test";
import { promisify } from "node:util";
import { By } from "selenium-webdriver";
import { waitFor, withApp } from "../lib/app.mjs";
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

test("the Settings page exports a profile, and its import brings the removed functions back whole", { skip, timeout: 300_000 }, async (t) => {
  const signIn = await startSignIn();
  try {
    await withApp(t, { env: { BRIMO_SITE_API_URL: signIn.origin, BRIMO_SERVER_URL: "http://127.0.0.1:9" } }, async (app) => {
      const d = app.driver;
      const clickButton = (text) =>
        waitFor(`"${text}"`, () =>
          d.executeScript(
            `const b = [...document.querySelectorAll("button")].find((e) => e.textContent.trim() === arguments[0] && !e.disabled);
             if (b) b.click();
             return !!b || null;`,
            text,
          ), { timeoutMs: 30_000 });
      const email = await waitFor("the sign-in form", () => d.findElement(By.css('input[name="email"]')).catch(() => null), { timeoutMs: 60_000 });
      await email.sendKeys("streamer@example.com");
      await d.findElement(By.css('input[name="password"]')).sendKeys("pw");
      await d.findElement(By.css('button[type="submit"]')).click();
      await waitFor("the app shell", () => d.executeScript(`return !!document.querySelector('.nav-item[data-tab="settings"]') || null`), { timeoutMs: 60_000 });
      // The page has loaded the default profile's list (empty) and saved it back before these land.
      await waitFor("the page's first save", async () => (await app.invoke("data_get", { key: "creator-functions-default" })) !== null || null, { timeoutMs: 30_000 });
      const functions = [
        { id: "f1", name: "Boom", enabled: true, trigger: { type: "gift", giftId: "5655" }, actions: [{ value: "keypress:F5", label: "F5", delayAfter: 0 }] },
        { id: "f2", name: "Say", enabled: true, trigger: { type: "follow" }, actions: [{ value: "rcon:say hi", label: "Say", delayAfter: 0 }] },
      ];
      await app.invoke("data_set", { key: "creator-functions-default", value: functions });
      await app.invoke("data_set", { key: "table-prefs-default", value: { columns: ["a", "b"] } });

      await d.findElement(By.css('.nav-item[data-tab="settings"]')).click();
      const file = path.join(app.profile.root, "settings-export");
      await clickButton("Export configuration");
      await answerDialog(app.env, "Export profile configuration", ["key", "ctrl+a", "type", "--delay", "30", file]);
      await waitFor("the export told", () => d.executeScript(`return document.querySelector(".settings-ok")?.textContent.includes(arguments[0]) || null`, `${file}.json`), { timeoutMs: 60_000 });

      // The profile's functions and table are removed, then imported again from the file.
      await app.invoke("data_delete", { key: "creator-functions-default" });
      await app.invoke("data_delete", { key: "table-prefs-default" });
      await clickButton("Import configuration");
      await clickButton("Choose file and import");
      await answerDialog(app.env, "Import profile configuration", ["key", "ctrl+l", "sleep", "1", "type", "--delay", "30", `${file}.json`]);
      await waitFor("the import told", () => d.executeScript(`return document.querySelector(".settings-ok")?.textContent.startsWith("Configuration imported") || null`), { timeoutMs: 60_000 });
      const back = await waitFor("the functions back", async () => {
        const list = await app.invoke("data_get", { key: "creator-functions-default" });
        return Array.isArray(list) && list.length === 2 ? list : null;
      }, { timeoutMs: 30_000 });
      assert.deepEqual(back.map((f) => [f.id, f.name, f.trigger.type, f.actions.map((a) => a.value)]), [
        ["f1", "Boom", "gift", ["keypress:F5"]],
        ["f2", "Say", "follow", ["rcon:say hi"]],
      ]);
      assert.deepEqual(await app.invoke("data_get", { key: "table-prefs-default" }), { columns: ["a", "b"] });
    });
  } finally {
    await signIn.close();
  }
});
