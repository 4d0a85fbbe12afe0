// Starts the real app under WebKitWebDriver and talks to its page the way the page's own bridge does.
//
//   const app = await startApp({ env: { BRIMO_SERVER_URL: ... } });
//   const cfg = await app.invoke("server_config");
//   await app.stop();
//
// Each start gets a fresh HOME and XDG folders unless a profile of an earlier start is passed in, so
// one test can restart the app on the same per-user files.
import { execFile, spawn } from "node:child_process";
import { createWriteStream, mkdirSync, mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";
import { setTimeout as sleep } from "node:timers/promises";
import { promisify } from "node:util";
import { Capabilities, WebDriver } from "selenium-webdriver";
import { Executor, HttpClient } from "selenium-webdriver/http/index.js";
import { appBinary, artifactsDir, wmCloseTool } from "./paths.mjs";
import { alive, childrenOf, exePath } from "./proc.mjs";
import { freePort } from "./servers.mjs";

const run = promisify(execFile);

/** How long a start may take on a loaded machine (15 cores shared by many builds). */
export const START_TIMEOUT_MS = 90_000;

/** A fresh per-user tree: HOME and the XDG folders the app resolves its data, config and cache from. */
export function newProfile() {
  const root = mkdtempSync(path.join(tmpdir(), "brimo-e2e-"));
  const dirs = {
    root,
    home: path.join(root, "home"),
    config: path.join(root, "home", ".config"),
    data: path.join(root, "home", ".local", "share"),
    state: path.join(root, "home", ".local", "state"),
    cache: path.join(root, "home", ".cache"),
    runtime: path.join(root, "runtime"),
  };
  for (const d of Object.values(dirs)) mkdirSync(d, { recursive: true, mode: 0o700 });
  return {
    ...dirs,
    env: {
      HOME: dirs.home,
      XDG_CONFIG_HOME: dirs.config,
      XDG_DATA_HOME: dirs.data,
      XDG_STATE_HOME: dirs.state,
      XDG_CACHE_HOME: dirs.cache,
      XDG_RUNTIME_DIR: dirs.runtime,
    },
    // Retries: a child of the app that is still ending may write into the folder while it goes.
    remove: () => rmSync(root, { recursive: true, force: true, maxRetries: 10, retryDelay: 200 }),
  };
}

/** The environment of a start: the caller's, without any service origin it may have set. */
function baseEnv() {
  const env = {};
  for (const [k, v] of Object.entries(process.env)) if (!k.startsWith("BRIMO_")) env[k] = v;
  return {
    ...env,
    GDK_BACKEND: "x11",
    // Screenshots of a software-rendered view; no accessibility bus to wait for.
    WEBKIT_DISABLE_COMPOSITING_MODE: "1",
    NO_AT_BRIDGE: "1",
  };
}

async function waitFor(what, fn, { timeoutMs = 30_000, intervalMs = 100 } = {}) {
  const deadline = Date.now() + timeoutMs;
  let last;
  for (;;) {
    try {
      const v = await fn();
      if (v) return v;
    } catch (e) {
      last = e;
    }
    if (Date.now() > deadline) throw new Error(`timed out waiting for ${what}${last ? `: ${last.message}` : ""}`);
    await sleep(intervalMs);
  }
}

async function driverReady(url) {
  const res = await fetch(`${url}/status`, { signal: AbortSignal.timeout(2000) });
  if (!res.ok) return false;
  const body = await res.json();
  return body?.value?.ready !== false;
}

function withTimeout(promise, ms, what) {
  let timer;
  return Promise.race([
    promise.finally(() => clearTimeout(timer)),
    new Promise((_, reject) => {
      timer = setTimeout(() => reject(new Error(`${what} took longer than ${ms} ms`)), ms);
    }),
  ]);
}

// The page side of the bridge's protocol, run in the page: one "brimo:invoke" with an id of our own
// range (the page numbers its calls from 1), settled by the "brimo:reply" of that id or a time-out.
const INVOKE_SCRIPT = `
const [cmd, args, id, timeoutMs, done] = arguments;
function onReply(e) {
  let msg;
  try { msg = JSON.parse(e.detail); } catch { return; }
  if (!msg || msg.id !== id) return;
  clearTimeout(timer);
  document.removeEventListener("brimo:reply", onReply);
  done({ reply: msg });
}
const timer = setTimeout(() => {
  document.removeEventListener("brimo:reply", onReply);
  done({ timeout: true });
}, timeoutMs);
document.addEventListener("brimo:reply", onReply);
try {
  document.dispatchEvent(new CustomEvent("brimo:invoke", { detail: JSON.stringify({ id, cmd, args }) }));
} catch (err) {
  clearTimeout(timer);
  document.removeEventListener("brimo:reply", onReply);
  done({ thrown: String(err) });
}`;

const COLLECT_EVENTS_SCRIPT = `
if (!window.__brimoE2eEvents) {
  window.__brimoE2eEvents = [];
  document.addEventListener("brimo:events", (e) => {
    try { for (const item of JSON.parse(e.detail)) window.__brimoE2eEvents.push(item); } catch {}
  });
}
return true;`;

let nextInvokeId = 1_000_000_000;

/** The code of a ui-message inside an error's text ("BRIMO_I18N:{...}"), or null. */
export function messageCode(error) {
  const text = String(error);
  const at = text.indexOf("BRIMO_I18N:");
  if (at < 0) return null;
  try {
    return JSON.parse(text.slice(at + "BRIMO_I18N:".length)).code;
  } catch {
    return null;
  }
}

export class InvokeError extends Error {
  constructor(cmd, error) {
    super(`${cmd} failed: ${typeof error === "string" ? error : JSON.stringify(error)}`);
    this.cmd = cmd;
    this.error = error;
  }
}

export class App {
  constructor(fields) {
    Object.assign(this, fields);
  }

  /**
   * Sends one command through the page's bridge protocol and returns the outcome as it came:
   * { reply: {id, ok, value | error} } or { timeout: true } when nothing answered in time.
   */
  async call(cmd, args = {}, { timeoutMs = 30_000 } = {}) {
    const id = nextInvokeId++;
    await this.driver.manage().setTimeouts({ script: timeoutMs + 10_000 });
    return this.driver.executeAsyncScript(INVOKE_SCRIPT, cmd, args, id, timeoutMs);
  }

  /** Invokes a command and returns its JSON answer; an error answer or no answer throws. */
  async invoke(cmd, args = {}, opts = {}) {
    const out = await this.call(cmd, args, opts);
    if (out.timeout) throw new Error(`${cmd}: no answer from the host`);
    if (out.thrown) throw new Error(`${cmd}: dispatch threw ${out.thrown}`);
    if (!out.reply.ok) throw new InvokeError(cmd, out.reply.error);
    return out.reply.value ?? null;
  }

  /** Subscribes the page to a host event; its batches are collected for waitForEvent. */
  async listen(event) {
    await this.driver.executeScript(COLLECT_EVENTS_SCRIPT);
    await this.invoke("plugin:event|listen", { event });
  }

  /** The events collected since listen(), in arrival order: [{event, payload}]. */
  async events(event) {
    const all = (await this.driver.executeScript("return window.__brimoE2eEvents || []")) ?? [];
    return event ? all.filter((e) => e.event === event) : all;
  }

  async waitForEvent(event, predicate = () => true, { timeoutMs = 30_000 } = {}) {
    return waitFor(`event ${event}`, async () => (await this.events(event)).find((e) => predicate(e.payload)), {
      timeoutMs,
      intervalMs: 200,
    });
  }

  /** The visible top-level X11 window of the app process. */
  async xWindow({ timeoutMs = 30_000 } = {}) {
    return waitFor(
      "the app's window",
      async () => {
        const { stdout } = await run("xdotool", ["search", "--onlyvisible", "--pid", String(this.pid)], {
          env: this.env,
        }).catch(() => ({ stdout: "" }));
        return stdout.trim().split(/\s+/).filter(Boolean)[0];
      },
      { timeoutMs },
    );
  }

  /** Outer geometry as the X server sees it: {x, y, width, height}. */
  async xGeometry() {
    const { stdout } = await run("xwininfo", ["-id", await this.xWindow()], { env: this.env });
    const num = (label) => Number(new RegExp(`${label}:\\s+(-?\\d+)`).exec(stdout)?.[1]);
    return { x: num("Absolute upper-left X"), y: num("Absolute upper-left Y"), width: num("Width"), height: num("Height") };
  }

  /** The size hints the window gives a window manager (WM_NORMAL_HINTS), as xprop prints them. */
  async xSizeHints() {
    const { stdout } = await run("xprop", ["-id", await this.xWindow(), "WM_NORMAL_HINTS"], { env: this.env });
    const size = (label) => {
      const m = new RegExp(`program specified ${label} size: (\\d+) by (\\d+)`).exec(stdout);
      return m ? { width: Number(m[1]), height: Number(m[2]) } : null;
    };
    return { min: size("minimum"), max: size("maximum"), text: stdout };
  }

  /** Whether the app's window holds the keyboard focus. */
  async xFocused() {
    const { stdout } = await run("xdotool", ["getwindowfocus"], { env: this.env });
    return stdout.trim() === (await this.xWindow());
  }

  async xTitle() {
    const { stdout } = await run("xdotool", ["getwindowname", await this.xWindow()], { env: this.env });
    return stdout.replace(/\n$/, "");
  }

  /** Closes the window as a user does, through the window manager's close request. */
  async closeWindow() {
    const win = await this.xWindow();
    await run(wmCloseTool(), [win], { env: this.env });
  }

  async waitForExit({ timeoutMs = 30_000 } = {}) {
    await waitFor("the app to exit", () => !alive(this.pid), { timeoutMs, intervalMs: 100 });
  }

  get running() {
    return alive(this.pid);
  }

  /** The driver's and the app's output so far. */
  get logPath() {
    return this.logFile;
  }

  async screenshot(name) {
    const file = path.join(artifactsDir(), `${name}.png`);
    try {
      const png = await withTimeout(this.driver.takeScreenshot(), 15_000, "screenshot");
      writeFileSync(file, Buffer.from(png, "base64"));
    } catch {
      // The view may be gone; the whole screen still shows what was there.
      await run("import", ["-window", "root", file], { env: this.env }).catch(() => {});
    }
    return file;
  }

  /** Ends the session, the driver and whatever of the app is left; removes the profile if ours. */
  async stop({ keepProfile = false } = {}) {
    if (this.stopped) return;
    this.stopped = true;
    if (alive(this.pid)) await withTimeout(this.driver.quit(), 15_000, "ending the session").catch(() => {});
    // The driver runs in a process group of its own, with the app in it.
    for (const signal of ["SIGTERM", "SIGKILL"]) {
      try {
        process.kill(-this.driverProcess.pid, signal);
      } catch {}
      if (this.pid) {
        try {
          if (alive(this.pid)) process.kill(this.pid, signal);
        } catch {}
      }
      const deadline = Date.now() + 5000;
      while (Date.now() < deadline && (alive(this.driverProcess.pid) || alive(this.pid))) await sleep(100);
      if (!alive(this.driverProcess.pid) && !alive(this.pid)) break;
    }
    this.log.end();
    if (this.ownProfile && !keepProfile) this.profile.remove();
  }
}

/**
 * Starts the app through WebKitWebDriver and waits until its page is loaded.
 * options: env (added to the environment), profile (of an earlier start, kept), args (more
 * arguments for the app), name (for the log file), binary, waitForPage (false: return before the
 * view has loaded a page of its own).
 */
export async function startApp({ env = {}, profile, args = [], name = "app", binary = appBinary(), waitForPage = true } = {}) {
  const ownProfile = !profile;
  profile = profile ?? newProfile();
  const fullEnv = { ...baseEnv(), ...profile.env, ...env };
  const logFile = path.join(profile.root, `${name.replace(/[^\w.-]+/g, "_")}.log`);
  const log = createWriteStream(logFile, { flags: "a" });
  log.on("error", () => {});

  let driverProcess;
  let url;
  // The free port may be taken between our probe and the driver's bind; try a few.
  for (let attempt = 0; ; attempt++) {
    const port = await freePort();
    url = `http://127.0.0.1:${port}`;
    driverProcess = spawn("WebKitWebDriver", [`--port=${port}`], {
      env: fullEnv,
      detached: true,
      stdio: ["ignore", "pipe", "pipe"],
    });
    driverProcess.stdout.pipe(log, { end: false });
    driverProcess.stderr.pipe(log, { end: false });
    const exited = new Promise((resolve) => driverProcess.once("exit", () => resolve(true)));
    const ready = await Promise.race([
      waitFor("WebKitWebDriver", () => driverReady(url), { timeoutMs: 20_000 }).then(() => false),
      exited,
    ]).catch(() => true);
    if (!ready) break;
    try {
      process.kill(-driverProcess.pid, "SIGKILL");
    } catch {}
    if (attempt >= 4) throw new Error(`WebKitWebDriver did not start; see ${logFile}`);
  }

  const caps = new Capabilities({
    "webkitgtk:browserOptions": { binary, args: ["--automation", ...args] },
  });
  const startedAt = Date.now();
  let driver;
  try {
    driver = await withTimeout(
      (async () => {
        const d = WebDriver.createSession(new Executor(new HttpClient(url)), caps);
        await d.getSession();
        return d;
      })(),
      START_TIMEOUT_MS,
      "starting the app",
    );
  } catch (e) {
    try {
      process.kill(-driverProcess.pid, "SIGKILL");
    } catch {}
    log.end();
    throw new Error(`the app did not start under WebKitWebDriver: ${e.message}; see ${logFile}`);
  }

  const pid = await waitFor(
    "the app's process",
    () => childrenOf(driverProcess.pid).find((p) => exePath(p) === binary),
    { timeoutMs: 10_000 },
  ).catch(() => null);

  const app = new App({ driver, driverProcess, pid, profile, ownProfile, env: fullEnv, log, logFile, url, startedAt });
  if (!waitForPage) return app;
  try {
    const loc = await waitFor(
      "the app's page",
      async () => {
        const [href, state] = await driver.executeScript("return [location.href, document.readyState]");
        return href && !href.startsWith("about:") && state === "complete" ? href : null;
      },
      { timeoutMs: START_TIMEOUT_MS },
    );
    const u = new URL(loc);
    app.pageUrl = loc;
    app.baseUrl = `${u.protocol}//${u.host}`;
  } catch (e) {
    await app.stop({ keepProfile: true });
    throw new Error(`${e.message}; see ${logFile}`);
  }
  return app;
}

/**
 * Runs fn with a started app and always stops it. On failure the screen and the app's log go to
 * test-artifacts/ under the test's name.
 */
export async function withApp(t, options, fn) {
  const app = await startApp({ name: t.name, ...options });
  let failed = false;
  try {
    return await fn(app);
  } catch (e) {
    failed = true;
    await app.screenshot(artifactName(t));
    throw e;
  } finally {
    await app.stop({ keepProfile: failed });
    if (failed) {
      await keepLog(t, app);
      app.profile.remove();
    }
  }
}

function artifactName(t) {
  return `${t.name}-${process.pid}`.replace(/[^\w.-]+/g, "_");
}

async function keepLog(t, app) {
  await new Promise((resolve) => (app.log.writableFinished ? resolve() : app.log.once("finish", resolve)));
  await run("cp", [app.logFile, path.join(artifactsDir(), `${artifactName(t)}.log`)]).catch(() => {});
}

/** For a test that manages its starts itself: the screen now, and the app's log once it has stopped. */
export async function keepArtifacts(t, app) {
  await app.screenshot(artifactName(t));
  if (app.stopped) await keepLog(t, app);
  else {
    await app.stop({ keepProfile: true });
    await keepLog(t, app);
  }
}

export { waitFor };
