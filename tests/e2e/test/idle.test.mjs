// The idle app beside a game: a window taken off the screen draws no starfield frames.
import assert from "node:assert/strict";
import { execFile } from "node:child_process";
import { test } from "node:test";
import { setTimeout as sleep } from "node:timers/promises";
import { promisify } from "node:util";
import { waitFor, withApp } from "../lib/app.mjs";
import { automationSupport } from "../lib/paths.mjs";

const run = promisify(execFile);
const support = automationSupport();
const skip = support.ok ? false : support.reason;

// Counts the page's canvas redraws (each starts with a clear of the whole canvas).
const COUNT_DRAWS = `
const proto = CanvasRenderingContext2D.prototype;
if (!window.__starfieldDraws) {
  const clear = proto.clearRect;
  window.__starfieldDraws = 0;
  proto.clearRect = function (...args) { window.__starfieldDraws++; return clear.apply(this, args); };
}
return true;`;

test("a minimised window draws no starfield frames, and draws them again once it is back", { skip, timeout: 120_000 }, async (t) => {
  await withApp(t, {}, async (app) => {
    const d = app.driver;
    await waitFor("the sign-in form", () => d.executeScript(`return !!document.querySelector("form.auth-form")`), { timeoutMs: 60_000 });
    await d.executeScript(COUNT_DRAWS);
    const draws = () => d.executeScript("return window.__starfieldDraws");
    const visibility = () => d.executeScript("return document.visibilityState");
    await waitFor("a starfield frame", async () => (await draws()) > 0, { timeoutMs: 10_000 });

    // A window manager minimises a window by unmapping it.
    const win = await app.xWindow();
    await run("xdotool", ["windowunmap", win], { env: app.env });
    await waitFor("the page to be hidden", async () => (await visibility()) === "hidden", { timeoutMs: 10_000 });
    const hidden = await draws();
    // Nothing to wait for when nothing may happen: six redraw intervals go by.
    await sleep(1500);
    assert.equal(await draws(), hidden, "starfield frames drawn while the window was off the screen");

    await run("xdotool", ["windowmap", win], { env: app.env });
    await waitFor("the page to be shown", async () => (await visibility()) === "visible", { timeoutMs: 10_000 });
    const shown = await draws();
    await waitFor("starfield frames again", async () => (await draws()) > shown, { timeoutMs: 10_000 });
  });
});
