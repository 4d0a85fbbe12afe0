// After a killed web process the app restarts itself; the report it left shows as the crash notice at
// the next start, over the sign-in screen, and closing the notice removes the report.
import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import { existsSync, readFileSync, readdirSync } from "node:fs";
import path from "node:path";
import { test } from "node:test";
import { newProfile, waitFor, withApp } from "../lib/app.mjs";
import { appBinary, automationSupport, testHooks } from "../lib/paths.mjs";
import { alive, commandName, descendantsOf } from "../lib/proc.mjs";
import { startSilentServer } from "../lib/servers.mjs";

const hooks = testHooks();
const support = automationSupport();
const skip = !hooks.ok ? hooks.reason : !support.ok ? support.reason : false;
const DATA = "com.rivivovevo.vovuvirudirav";

const reportFile = (profile) => path.join(profile.data, DATA, "webview-crash-report.json");
const runLogs = (profile) => {
  const dir = path.join(profile.data, DATA);
  if (!existsSync(dir)) return [];
  return readdirSync(dir)
    .filter((n) => n.startsWith("browser-capture-run-") && n.endsWith(".log"))
    .map((n) => ({ pid: Number(/-(\d+)\.log$/.exec(n)[1]), path: path.join(dir, n) }));
};
const pageShown = (file) => {
  try {
    return /\\"rootChildren\\":[1-9]/.test(readFileSync(file, "utf8"));
  } catch {
    return false;
  }
};
const webProcessOf = (pid) => descendantsOf(pid).filter((p) => commandName(p)?.startsWith("WebKitWebProces"));
const visibleText = (app) => app.driver.executeScript("return document.body ? document.body.innerText : ''");

test("a crash report left by a killed web process shows as the notice at the next start and is dismissed", { skip, timeout: 300_000 }, async (t) => {
  const profile = newProfile();
  const silent = await startSilentServer();
  const origins = {
    BRIMO_SERVER_URL: silent.origin,
    BRIMO_LIVE_SERVER_URL: silent.origin,
    BRIMO_CONTENT_SERVER_URL: silent.origin,
    BRIMO_SITE_API_URL: silent.origin,
    BRIMO_GAME_RELAY_PORT: "0",
    BRIMO_TEST_MAIN_PROBE_INTERVAL_MS: "500",
  };
  const env = { ...process.env, ...profile.env, ...origins, GDK_BACKEND: "x11", NO_AT_BRIDGE: "1" };
  delete env.BRIMO_WEBVIEW_RECOVERY_ONCE;
  const first = spawn(appBinary(), [], { env, stdio: "ignore", detached: true });
  const exited = new Promise((resolve) => first.on("exit", (code) => resolve(code)));
  const endGroup = () => {
    try {
      process.kill(-first.pid, "SIGKILL"); // the restarted app keeps the process group
    } catch {}
  };
  t.after(async () => {
    endGroup();
    await silent.close();
    profile.remove();
  });

  const firstLog = () => runLogs(profile).find((l) => l.pid === first.pid)?.path;
  await waitFor("the page on the screen", () => pageShown(firstLog()), { timeoutMs: 90_000 });
  const [web] = await waitFor("the web process", () => webProcessOf(first.pid).length && webProcessOf(first.pid), { timeoutMs: 30_000 });
  process.kill(web, "SIGKILL");
  assert.equal(await exited, 75);
  const report = JSON.parse(readFileSync(reportFile(profile), "utf8"));
  // The restarted app is ended too; its report stays for the next start.
  const successor = await waitFor("the restarted app", () => runLogs(profile).find((l) => l.pid !== first.pid), { timeoutMs: 60_000 });
  await waitFor("the restarted page", () => pageShown(successor.path), { timeoutMs: 90_000 });
  endGroup();
  await waitFor("the restarted app gone", () => !alive(successor.pid), { timeoutMs: 30_000 });
  assert.ok(existsSync(reportFile(profile)));

  await withApp(t, { profile, env: origins }, async (app) => {
    await waitFor("the crash notice", async () => (await visibleText(app)).includes("The internal browser encountered a problem"), { timeoutMs: 60_000 });
    const text = await visibleText(app);
    assert.ok(text.includes("Sign in with your Brimo account"), "the notice stands over the sign-in screen");
    assert.ok(text.includes("The cause could not be confirmed"));
    assert.ok(text.includes(`ID: ${report.id}`));
    assert.ok(text.includes(`Browser PID: ${report.browserPid}`));
    await app.screenshot("crash-notice");
    await app.driver.executeScript("document.querySelector('.crash-notice .modal-close').click()");
    await waitFor("the report removed", () => !existsSync(reportFile(profile)), { timeoutMs: 30_000 });
    assert.ok(!(await visibleText(app)).includes("The internal browser encountered a problem"));
  });
});
