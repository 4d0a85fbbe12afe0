// The interface in the real app: the page mounts, restores no session and offers the sign-in.
import assert from "node:assert/strict";
import { test } from "node:test";
import { waitFor, withApp } from "../lib/app.mjs";
import { automationSupport } from "../lib/paths.mjs";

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
