// What a new user meets on the first runs: the window is dark from its first frame, and a saved
// sign-in outlives a restart of the app and of the stand-in services (as scripts/run keeps them).
import assert from "node:assert/strict";
import { execFile, spawn } from "node:child_process";
import { mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";
import { test } from "node:test";
import { promisify } from "node:util";
import { By } from "selenium-webdriver";
import { newProfile, waitFor, withApp } from "../lib/app.mjs";
import { appBinary, automationSupport } from "../lib/paths.mjs";
import { haveServices, startServices } from "../lib/services.mjs";

const run = promisify(execFile);
const support = automationSupport();
const skip = support.ok ? false : support.reason;

test("a saved sign-in outlives a restart of the app and the stand-in services", { skip: skip || (!haveServices() && "no stand-in services"), timeout: 300_000 }, async (t) => {
  const stateDir = mkdtempSync(path.join(tmpdir(), "brimo-stand-ins-"));
  const profile = newProfile();
  t.after(() => {
    rmSync(stateDir, { recursive: true, force: true });
    profile.remove();
  });
  const sidebar = `return !!document.querySelector(".sidebar .nav-item.is-active")`;

  const first = await startServices({ env: { BRIMO_STAND_IN_STATE_DIR: stateDir } });
  try {
    await withApp(t, { env: first.env, profile }, async (app) => {
      const d = app.driver;
      const email = await waitFor("the sign-in form", () => d.findElement(By.css('input[name="email"]')).catch(() => null), { timeoutMs: 60_000 });
      await email.sendKeys(first.demo.email);
      await d.findElement(By.css('input[name="password"]')).sendKeys(first.demo.password);
      await d.findElement(By.css('button[type="submit"]')).click();
      await waitFor("the signed-in shell", () => d.executeScript(sidebar), { timeoutMs: 60_000 });
    });
  } finally {
    await first.stop();
  }

  const second = await startServices({ env: { BRIMO_STAND_IN_STATE_DIR: stateDir } });
  t.after(() => second.stop());
  await withApp(t, { env: second.env, profile }, async (app) => {
    await waitFor("the signed-in shell without a sign-in", () => app.driver.executeScript(sidebar), { timeoutMs: 60_000 });
    assert.equal((await app.invoke("auth_me"))?.email, second.demo.email);
  });
});

test("the window is dark from its first frame, before the page paints", { skip: skip || false, timeout: 120_000 }, async (t) => {
  const profile = newProfile();
  const app = spawn(appBinary(), [], { env: { ...process.env, ...profile.env, GDK_BACKEND: "x11" }, stdio: "ignore", detached: true });
  t.after(() => {
    try {
      process.kill(-app.pid, "SIGKILL");
    } catch {}
    profile.remove();
  });
  // The first grab of the window as soon as it is on the screen.
  const id = await waitFor(
    "the window on the screen",
    async () => (await run("xdotool", ["search", "--onlyvisible", "--pid", String(app.pid)]).catch(() => ({ stdout: "" }))).stdout.trim().split("\n")[0],
    { timeoutMs: 60_000, intervalMs: 20 },
  );
  const { stdout } = await run("convert", [`x:${id}`, "-resize", "1x1!", "-format", "%[fx:int(255*r)] %[fx:int(255*g)] %[fx:int(255*b)]", "info:"], { env: process.env });
  const [r, g, b] = stdout.trim().split(/\s+/).map(Number);
  assert.ok(r < 60 && g < 60 && b < 60, `the window's mean colour is ${stdout.trim()}, not dark`);
});
