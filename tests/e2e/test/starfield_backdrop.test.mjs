// The starfields painted by the window under a see-through page (with compositing, as the app runs
// by default): the stars show, and what the page drew before a change leaves nothing behind.
// Screens are read from the X window itself: a WebDriver screenshot is the page alone.
import assert from "node:assert/strict";
import { execFile } from "node:child_process";
import path from "node:path";
import { test } from "node:test";
import { setTimeout as sleep } from "node:timers/promises";
import { promisify } from "node:util";
import { By } from "selenium-webdriver";
import { waitFor, withApp } from "../lib/app.mjs";
import { automationSupport } from "../lib/paths.mjs";
import { haveServices, startServices } from "../lib/services.mjs";

const run = promisify(execFile);
const support = automationSupport();
const skip = support.ok ? false : support.reason || (!haveServices() && "no stand-in services");
const COMPOSITING = { WEBKIT_DISABLE_COMPOSITING_MODE: "0" };

/** RGB bytes of a box of the app's X window, as the screen shows it. */
async function grab(app, box) {
  const at = await app.xGeometry();
  const file = path.join(app.profile?.root ?? path.dirname(app.logPath), `grab-${Date.now()}.png`);
  await run("import", ["-window", "root", file], { env: app.env });
  const crop = `${box.width}x${box.height}+${at.x + box.x}+${at.y + box.y}`;
  const { stdout } = await run("convert", [file, "-crop", crop, "+repage", "-depth", "8", "rgb:-"], {
    encoding: "buffer",
    maxBuffer: 64 << 20,
  });
  return stdout;
}

/** How many pixels of an RGB buffer pass the test. */
function count(rgb, pass) {
  let n = 0;
  for (let i = 0; i + 2 < rgb.length; i += 3) if (pass(rgb[i], rgb[i + 1], rgb[i + 2])) n++;
  return n;
}

const hosted = (d) => d.executeScript(`return document.documentElement.classList.contains("host-starfield")`);
const magenta = (r, g, b) => r > 90 && b > 90 && g < 60;

test("the window paints the starfields, and a page change leaves no pixels of what was there", { skip, timeout: 240_000 }, async (t) => {
  const services = await startServices();
  t.after(() => services.stop());
  await withApp(t, { env: { ...services.env, ...COMPOSITING } }, async (app) => {
    const d = app.driver;
    const email = await waitFor("the sign-in form", () => d.findElement(By.css('input[name="email"]')).catch(() => null), { timeoutMs: 60_000 });
    await waitFor("the host to take the starfield", () => hosted(d), { timeoutMs: 10_000 });
    // Stars: bright dots over the dark background, left of the card.
    const left = await grab(app, { x: 0, y: 0, width: 200, height: 600 });
    assert.ok(count(left, (r, g, b) => Math.max(r, g, b) > 50) > 3, "no star in the window's own painting");

    await email.sendKeys(services.demo.email);
    await d.findElement(By.css('input[name="password"]')).sendKeys(services.demo.password);
    await d.findElement(By.css('button[type="submit"]')).click();
    await waitFor("the sidebar", () => d.executeScript(`return !!document.querySelector(".sidebar .nav-item.is-active")`), { timeoutMs: 60_000 });
    await waitFor("the host to take the shell's starfields", () => hosted(d), { timeoutMs: 10_000 });

    // A translucent block in the content area, drawn and then taken away, as a page switch does.
    const box = { x: 400, y: 200, width: 300, height: 200 };
    await d.executeScript(`
      const el = document.createElement("div");
      el.id = "ghost-probe";
      el.style.cssText = "position: fixed; left: ${box.x}px; top: ${box.y}px; width: ${box.width}px; height: ${box.height}px; background: rgba(255, 0, 255, 0.5); z-index: 5";
      document.querySelector(".content-inner").appendChild(el);
      return true;`);
    await waitFor("the block on the screen", async () => count(await grab(app, box), magenta) > box.width * box.height * 0.9, { timeoutMs: 10_000 });
    await d.executeScript(`document.getElementById("ghost-probe").remove(); return true;`);
    await waitFor("the block gone from the screen", async () => count(await grab(app, box), magenta) === 0, { timeoutMs: 10_000 });

    // Every page of the sidebar in turn, then back: the content area shows only the page now shown.
    const tabs = await d.findElements(By.css(".sidebar .nav-item"));
    for (const tab of tabs) {
      await tab.click().catch(() => {});
      await sleep(300);
    }
    await tabs[0].click();
    await sleep(600);
    // Stars still drift over the content area's background after all that.
    const before = await grab(app, { x: 260, y: 20, width: 700, height: 640 });
    await sleep(1000);
    const after = await grab(app, { x: 260, y: 20, width: 700, height: 640 });
    assert.ok(!before.equals(after), "the content area's starfield does not move");
  });
});
