// Global shortcuts in the real app: the commands behind the session check, and a key pressed while
// another application's window has the focus.
import assert from "node:assert/strict";
import { execFile, spawn } from "node:child_process";
import { test } from "node:test";
import { promisify } from "node:util";
import { InvokeError, messageCode, waitFor, withApp } from "../lib/app.mjs";
import { automationSupport } from "../lib/paths.mjs";
import { haveServices, startServices } from "../lib/services.mjs";

const run = promisify(execFile);
const support = automationSupport();
const skip = support.ok ? false : support.reason;

/** A window of another client that takes the keyboard focus; stop() closes it. */
async function focusedOtherWindow(env) {
  const title = `brimo-e2e-other-${process.pid}-${Date.now()}`;
  const proc = spawn("xmessage", ["-title", title, "another application"], { env, stdio: "ignore" });
  const id = await waitFor("the other window", async () => {
    const { stdout } = await run("xdotool", ["search", "--onlyvisible", "--name", title], { env }).catch(() => ({
      stdout: "",
    }));
    return stdout.trim().split(/\s+/).filter(Boolean)[0];
  });
  await run("xdotool", ["windowfocus", "--sync", id], { env });
  return {
    id,
    stop: () => {
      try {
        proc.kill("SIGTERM");
      } catch {}
    },
  };
}

async function focusedWindow(env) {
  const { stdout } = await run("xdotool", ["getwindowfocus"], { env });
  return stdout.trim();
}

test("the shortcut commands refuse without a session", { skip, timeout: 180_000 }, async (t) => {
  await withApp(t, { env: { BRIMO_SERVER_URL: "http://127.0.0.1:9" } }, async (app) => {
    const calls = [
      ["register_function_hotkey", { functionId: "fn1", shortcut: "F5" }],
      ["register_profile_hotkey", { profileId: "p1", shortcut: "F5" }],
      ["register_widget_hotkey", { action: "top-gift-reset", shortcut: "F5" }],
      ["unregister_profile_hotkey", { shortcut: "F5" }],
      ["unregister_widget_hotkey", { action: "top-gift-reset" }],
    ];
    for (const [cmd, args] of calls) {
      await assert.rejects(app.invoke(cmd, args), (e) => e instanceof InvokeError && messageCode(e.message) === "rust.auth.required", cmd);
    }
    // Keys pressed while another window has the focus leave the app running and answering.
    const other = await focusedOtherWindow(app.env);
    try {
      assert.equal(await focusedWindow(app.env), other.id);
      await run("xdotool", ["key", "ctrl+F5", "F5"], { env: app.env });
      assert.ok(app.running);
      await app.invoke("server_config");
    } finally {
      other.stop();
    }
  });
});

test(
  "a shortcut pressed while another application has the focus reaches the page as function-trigger",
  { skip: skip || (!haveServices() && "no stand-in services"), timeout: 240_000 },
  async (t) => {
    const services = await startServices();
    t.after(() => services.stop());
    await withApp(t, { env: services.env }, async (app) => {
      const login = await app.call("auth_login", { email: services.demo.email, password: services.demo.password });
      if (login.reply && !login.reply.ok && String(login.reply.error).includes("rust.common.notAvailable")) {
        t.skip("the host's sign-in commands are not in this build");
        return;
      }
      assert.ok(login.reply?.ok, `auth_login: ${JSON.stringify(login)}`);
      await app.listen("function-trigger");
      assert.equal(await app.invoke("register_function_hotkey", { functionId: "fn-e2e", shortcut: "Ctrl+Shift+F9" }), null);

      const appWindow = await app.xWindow();
      const other = await focusedOtherWindow(app.env);
      try {
        const focus = await focusedWindow(app.env);
        assert.equal(focus, other.id);
        assert.notEqual(focus, appWindow);
        await run("xdotool", ["key", "ctrl+shift+F9"], { env: app.env });
        const got = await app.waitForEvent("function-trigger", (p) => p?.function_id === "fn-e2e");
        assert.deepEqual(got.payload, { function_id: "fn-e2e" });
      } finally {
        other.stop();
      }
      // One press, one event.
      assert.equal((await app.events("function-trigger")).length, 1);
    });
  },
);
