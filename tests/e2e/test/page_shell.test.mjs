// The interface in the real app: the page mounts, restores no session and offers the sign-in; with
// the stand-in services a new user signs in with the demo account.
import assert from "node:assert/strict";
import { existsSync } from "node:fs";
import { test } from "node:test";
import { By } from "selenium-webdriver";
import { waitFor, withApp } from "../lib/app.mjs";
import { automationSupport } from "../lib/paths.mjs";
import { haveServices, startServices } from "../lib/services.mjs";

const support = automationSupport();
const skip = support.ok ? false : support.reason;

test("a new user gets the sign-in screen, in the page's dark theme", { skip, timeout: 180_000 }, async (t) => {
  await withApp(t, {}, async (app) => {
    const d = app.driver;
    await waitFor("the sign-in form", () => d.executeScript(`return !!document.querySelector("form.auth-form")`), { timeoutMs: 60_000 });
    const view = await d.executeScript(`return {
      title: document.querySelector(".auth-title")?.textContent,
      email: document.querySelector('input[name="email"]')?.type,
      password: document.querySelector('input[name="password"]')?.type,
      styled: getComputedStyle(document.querySelector(".auth-card")).borderRadius,
      styleAttributes: document.querySelectorAll("[style]").length,
    }`);
    assert.deepEqual(view, { title: "Brimo Live", email: "email", password: "password", styled: "20px", styleAttributes: 0 });
    await waitFor("the window title", async () => (await app.xTitle()) === "Brimo Live", { timeoutMs: 10_000 });
  });
});

test("a new user signs in with the demo account and sees the sidebar", { skip: skip || (!haveServices() && "no stand-in services"), timeout: 240_000 }, async (t) => {
  const services = await startServices();
  t.after(() => services.stop());
  await withApp(t, { env: services.env }, async (app) => {
    // The sign-in commands may not be in this build yet; the host then says so.
    const probe = await app.call("auth_boot");
    if (probe.reply && !probe.reply.ok && String(probe.reply.error).includes("rust.common.notAvailable")) {
      t.skip("the host's sign-in commands are not in this build");
      return;
    }
    const d = app.driver;
    const email = await waitFor("the sign-in form", () => d.findElement(By.css('input[name="email"]')).catch(() => null), { timeoutMs: 60_000 });
    await email.sendKeys(services.demo.email);
    await d.findElement(By.css('input[name="password"]')).sendKeys(services.demo.password);
    await d.findElement(By.css('button[type="submit"]')).click();
    await waitFor("the sidebar", () => d.executeScript(`return !!document.querySelector(".sidebar .nav-item.is-active")`), { timeoutMs: 60_000 });
    const remembered = await app.invoke("data_get", { key: "auth-login-email" });
    assert.equal(remembered, services.demo.email);
    // Let the starfield settle, then keep the signed-in window as an artifact of the run.
    await new Promise((resolve) => setTimeout(resolve, 500));
    const shot = await app.screenshot("signed-in-window");
    assert.ok(existsSync(shot), shot);
  });
});
