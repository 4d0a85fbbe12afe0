// The Profile, Overlays, Tables and Settings pages in the real app at 1280×800 with the stand-in
// services: they render, push their configurations and no text runs out of its box. Screenshots are
// kept as artifacts.
import assert from "node:assert/strict";
import { test } from "node:test";
import { By } from "selenium-webdriver";
import { waitFor, withApp } from "../lib/app.mjs";
import { automationSupport } from "../lib/paths.mjs";
import { haveServices, startServices } from "../lib/services.mjs";

const support = automationSupport();
const skip = support.ok ? false : support.reason;

// Text elements whose content is wider than their box, or that reach past the content area.
const OVERFLOWS = `
  const scope = arguments[0] || ".content-inner";
  const area = document.querySelector(scope).getBoundingClientRect();
  const out = [];
  for (const el of document.querySelectorAll(scope + " *")) {
    if (!el.childNodes.length || ![...el.childNodes].some((n) => n.nodeType === 3 && n.textContent.trim())) continue;
    const r = el.getBoundingClientRect();
    if (r.width === 0 || r.height === 0) continue;
    const style = getComputedStyle(el);
    const clipped = style.overflowX !== "visible" && style.textOverflow !== "ellipsis" && el.scrollWidth > el.clientWidth + 1;
    if (clipped || r.right > area.right + 1 || r.left < area.left - 1) out.push(el.className + ": " + el.textContent.slice(0, 60));
  }
  if (document.documentElement.scrollWidth > document.documentElement.clientWidth + 1) out.push("the page scrolls sideways");
  return out;`;

test("the Profile, Overlays, Tables and Settings pages fit a 1280×800 window", { skip: skip || (!haveServices() && "no stand-in services"), timeout: 300_000 }, async (t) => {
  const services = await startServices();
  t.after(() => services.stop());
  await withApp(t, { env: services.env }, async (app) => {
    const d = app.driver;
    const email = await waitFor("the sign-in form", () => d.findElement(By.css('input[name="email"]')).catch(() => null), { timeoutMs: 60_000 });
    await email.sendKeys(services.demo.email);
    await d.findElement(By.css('input[name="password"]')).sendKeys(services.demo.password);
    await d.findElement(By.css('button[type="submit"]')).click();
    await waitFor("the sidebar", () => d.executeScript(`return !!document.querySelector(".sidebar .nav-item.is-active")`), { timeoutMs: 60_000 });
    await d.manage().window().setRect({ width: 1280, height: 800 }).catch(() => {});
    await waitFor("a 1280 wide view", () => d.executeScript("return window.innerWidth <= 1280"), { timeoutMs: 10_000 });

    const pages = [
      ["profile", "Profile", [null]],
      ["settings", "Settings", [null]],
      ["overlays", "Overlays / Widgets", ["Live tools", "Activity & media", "Latest interactions"]],
      ["tabelas", "Table creator", [null]],
    ];
    for (const [tab, title, sections] of pages) {
      await d.findElement(By.css(`.nav-item[data-tab="${tab}"]`)).click();
      await waitFor(title, () => d.executeScript(`return document.querySelector(".panel-title")?.textContent === ${JSON.stringify(title)}`), { timeoutMs: 20_000 });
      for (const section of sections) {
        if (section) {
          await d.executeScript(`[...document.querySelectorAll(".ov-tab")].find((b) => b.textContent.startsWith(${JSON.stringify(section)})).click()`);
        }
        await new Promise((resolve) => setTimeout(resolve, 400)); // let the layout and the starfield settle for the picture
        const overflows = await d.executeScript(OVERFLOWS);
        assert.deepEqual(overflows, [], `${title}${section ? " / " + section : ""}`);
        await app.screenshot(`widget-pages-${tab}${section ? "-" + section.split(" ")[0].toLowerCase() : ""}`);
      }
    }
    // The widest dialog, with its thirteen team slots and image pickers.
    await d.findElement(By.css('.nav-item[data-tab="overlays"]')).click();
    await waitFor("the cards", () => d.executeScript(`return !!document.querySelector('.ov-card[data-kind="team-elimination"]')`), { timeoutMs: 20_000 });
    await d.executeScript(`document.querySelector('.ov-card[data-kind="team-elimination"] .button-primary').click()`);
    await waitFor("the dialog", () => d.executeScript(`return !!document.querySelector(".modal")`), { timeoutMs: 10_000 });
    assert.deepEqual(await d.executeScript(OVERFLOWS, ".modal"), [], "Customize — Team Elimination");
    await app.screenshot("widget-pages-customize-team");
    await d.executeScript(`document.querySelector(".modal-actions .button-primary").click()`);
    // The stand-in live service took every push of both pages.
    await waitFor("a synced badge", () => d.executeScript(`return document.querySelector(".sync-badge")?.textContent === "● Synced"`), { timeoutMs: 20_000 });
  });
});
