// The main view's health: a killed web process leaves a crash report and restarts the app once; a
// second loss in the restarted app shows the notice instead of restarting again; a library preloaded
// into the web process is named in the report; a page without its root element is reloaded on the
// probes 2 to 4 only.
import assert from "node:assert/strict";
import { execFile, execFileSync, spawn } from "node:child_process";
import { existsSync, readFileSync, readdirSync, writeFileSync } from "node:fs";
import path from "node:path";
import { test } from "node:test";
import { promisify } from "node:util";
import { newProfile, waitFor, withApp } from "../lib/app.mjs";
import { appBinary, automationSupport, testHooks } from "../lib/paths.mjs";
import { alive, commandName, descendantsOf } from "../lib/proc.mjs";
import { startSilentServer } from "../lib/servers.mjs";

const run = promisify(execFile);
const hooks = testHooks();
const support = automationSupport();
const skip = !hooks.ok ? hooks.reason : !support.ok ? support.reason : false;
const DATA = "com.rivivovevo.vovuvirudirav";

function dataDir(profile) {
  return path.join(profile.data, DATA);
}

function runLogs(profile) {
  const dir = dataDir(profile);
  if (!existsSync(dir)) return [];
  return readdirSync(dir)
    .filter((n) => n.startsWith("browser-capture-run-") && n.endsWith(".log"))
    .map((n) => ({ name: n, pid: Number(/-(\d+)\.log$/.exec(n)[1]), path: path.join(dir, n) }));
}

function logLines(file) {
  try {
    return readFileSync(file, "utf8").split("\n").filter(Boolean);
  } catch {
    return [];
  }
}

function readReport(profile) {
  try {
    return JSON.parse(readFileSync(path.join(dataDir(profile), "webview-crash-report.json"), "utf8"));
  } catch {
    return null;
  }
}

// A probe answer of a page whose root element holds something: the app is on the screen.
const pageShown = (l) => /\\"rootChildren\\":[1-9]/.test(l);

const webProcessOf = (pid) => descendantsOf(pid).filter((p) => commandName(p)?.startsWith("WebKitWebProces"));

function environOf(pid) {
  return readFileSync(`/proc/${pid}/environ`, "latin1").split("\0");
}

async function windowTitles(env) {
  const { stdout } = await run("xwininfo", ["-root", "-tree"], { env }).catch(() => ({ stdout: "" }));
  return stdout;
}

test("a killed web process is reported and restarts the app once; a second loss shows the notice", { skip, timeout: 240_000 }, async (t) => {
  const profile = newProfile();
  const silent = await startSilentServer();
  // A stand-in for a foreign overlay: a library named like one, preloaded into every process.
  const lib = path.join(profile.root, "libReShade64-e2e.so");
  writeFileSync(path.join(profile.root, "overlay.c"), "int brimo_e2e_overlay_marker(void) { return 42; }\n");
  execFileSync("cc", ["-shared", "-fPIC", "-o", lib, path.join(profile.root, "overlay.c")]);
  const env = {
    ...process.env,
    ...profile.env,
    GDK_BACKEND: "x11",
    NO_AT_BRIDGE: "1",
    LD_PRELOAD: lib,
    BRIMO_TEST_MAIN_PROBE_INTERVAL_MS: "500",
    BRIMO_SERVER_URL: silent.origin,
    BRIMO_LIVE_SERVER_URL: silent.origin,
    BRIMO_CONTENT_SERVER_URL: silent.origin,
    BRIMO_SITE_API_URL: silent.origin,
    BRIMO_GAME_RELAY_PORT: "0",
  };
  delete env.BRIMO_WEBVIEW_RECOVERY_ONCE;
  const first = spawn(appBinary(), [], { env, stdio: ["ignore", "ignore", "pipe"], detached: true });
  let stderr = "";
  first.stderr.on("data", (d) => (stderr += d));
  const exited = new Promise((resolve) => first.on("exit", (code, signal) => resolve({ code, signal })));
  t.after(async () => {
    try {
      process.kill(-first.pid, "SIGKILL"); // the restarted app keeps the process group
    } catch {}
    await silent.close();
    profile.remove();
  });

  // The watch names the preloaded library; the page is up.
  const firstLog = () => runLogs(profile).find((l) => l.pid === first.pid)?.path;
  await waitFor("the preloaded library among the candidates", () => logLines(firstLog()).some((l) => l.includes("[module-watch] DLLs externas candidatas:") && l.includes(lib)), { timeoutMs: 90_000 });
  await waitFor("the page on the screen", () => logLines(firstLog()).some(pageShown), { timeoutMs: 60_000 });
  const [web] = webProcessOf(first.pid);
  assert.ok(web, "the view has a web process");

  process.kill(web, "SIGKILL");
  const end = await exited;
  assert.equal(end.code, 75, `the old process hands over with exit code 75 (got ${JSON.stringify(end)})`);

  const report = readReport(profile);
  assert.ok(report, "the crash report is written");
  assert.equal(report.processKind, "browser-process-exited");
  assert.equal(report.browserPid, web);
  assert.equal(report.reasonCode, 0);
  assert.equal(report.exitCode, null);
  assert.equal(report.suspectedApp, "ReShade");
  assert.equal(report.suspectedModule, path.basename(lib));
  assert.equal(report.confidence, "high");
  assert.ok(report.candidateModules.includes(lib));
  assert.equal(report.id, `${report.timestampMs}-${first.pid}`);
  assert.match(report.operatingSystem, /^linux-/);
  assert.equal(report.recovery, "automatic-app-restart");
  const lines = logLines(firstLog()).join("\n");
  assert.match(lines, /\[webview2\] PROCESS_FAILED kind=0 \(browser-process-exited\) reason=0\/ok exit_code=0\/erro/);
  assert.match(lines, /\[main-recovery\] browser process morreu; reinicio controlado agendado/);
  assert.match(lines, /\[main-recovery\] solicitando restart do app/);

  // Exactly one successor, with the flag in its environment, showing the page again.
  const successor = await waitFor("the restarted app's run log", () => runLogs(profile).find((l) => l.pid !== first.pid), { timeoutMs: 60_000 });
  assert.ok(alive(successor.pid));
  assert.ok(environOf(successor.pid).includes("BRIMO_WEBVIEW_RECOVERY_ONCE=1"));
  assert.equal(commandName(successor.pid), "brimo-showboard");
  assert.ok(!stderr.includes("restart failed"));
  await waitFor("the page shown again", () => logLines(successor.path).some(pageShown), { timeoutMs: 90_000 });
  assert.equal(runLogs(profile).length, 2);

  // The second loss: a newer report, the notice on the screen, no restart.
  const [web2] = await waitFor("the successor's web process", () => webProcessOf(successor.pid).length && webProcessOf(successor.pid), { timeoutMs: 30_000 });
  process.kill(web2, "SIGKILL");
  await waitFor("the loop guard", () => logLines(successor.path).some((l) => l.includes("[main-recovery] segundo browser crash; restart bloqueado para evitar loop")), { timeoutMs: 30_000 });
  await waitFor("the notice window", async () => (await windowTitles(env)).includes("Brimo Live — navegador interno interrompido"), { timeoutMs: 30_000 });
  const second = readReport(profile);
  assert.notEqual(second.id, report.id);
  assert.equal(second.browserPid, web2);
  assert.equal(second.recovery, "automatic-app-restart");
  // Well past the restart delay the successor still runs and no third run began.
  await new Promise((r) => setTimeout(r, 2000));
  assert.ok(alive(successor.pid), "the restarted app keeps running");
  assert.equal(runLogs(profile).length, 2);
  assert.ok(!logLines(successor.path).some((l) => l.includes("solicitando restart do app")));
});

test("a page without its root element is reloaded on the probes 2, 3 and 4 only", { skip, timeout: 180_000 }, async (t) => {
  const interval = 5000;
  await withApp(t, { env: { BRIMO_TEST_MAIN_PROBE_INTERVAL_MS: String(interval) } }, async (app) => {
    const log = () => runLogs(app.profile).find((l) => l.pid === app.pid)?.path;
    const probeLine = (n) => logLines(log()).find((l) => l.includes(`[main-probe #${n}] `));
    // Until the sixth probe, the root element is taken out whenever a load brought it back.
    while (!probeLine(6)) {
      await app.driver.executeScript("document.getElementById('root')?.remove()").catch(() => {});
      await new Promise((r) => setTimeout(r, 100));
    }
    const lines = logLines(log());
    const recoveries = lines.filter((l) => l.includes("[main-recovery #")).map((l) => Number(/#(\d+)\]/.exec(l)[1]));
    const rootless = (n) => probeLine(n).includes('\\"rootChildren\\":-1');
    for (const n of [3, 4, 5]) assert.ok(rootless(n), `probe ${n} saw no root element`);
    assert.deepEqual(recoveries, rootless(2) ? [2, 3, 4] : [3, 4]);
    for (const l of lines.filter((l) => l.includes("[main-recovery #"))) assert.match(l, /#root ausente; Reload -> ok$/);
  });
});
