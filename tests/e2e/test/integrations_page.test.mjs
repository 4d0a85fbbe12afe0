// The Integrations page in the real app: the content stand-in's manifest is listed by section, no text
// runs out of its box, and the window is kept as an artifact of the run.
import assert from "node:assert/strict";
import { test } from "node:test";
import { By } from "selenium-webdriver";
import { newProfile, startApp, keepArtifacts, waitFor } from "../lib/app.mjs";
import { automationSupport } from "../lib/paths.mjs";
import { haveServices, startServices } from "../lib/services.mjs";

const support = automationSupport();
const skip = support.ok ? false : support.reason;

const MANIFEST = {
  games: [
    { id: "e2e-mod", name: "Chaos Mod With A Rather Long Name For Its Card", kind: "mod", version: "1.4.0", storeUrl: "https://store.steampowered.com/app/1", needsDotNet6: true },
    { id: "e2e-server", name: "Dedicated Test Server", kind: "server", version: "2.0.0" },
  ],
};

test("the Integrations page lists the manifest by section without overflowing text", { skip: skip || (!haveServices() && "no stand-in services"), timeout: 240_000 }, async (t) => {
  process.env.BRIMO_LIVE_DEMO = "0";
  const services = await startServices();
  t.after(() => services.stop());
  const profile = newProfile();
  t.after(() => profile.remove());
  const res = await fetch(new URL("/__control/integrations-manifest", services.env.BRIMO_CONTENT_SERVER_URL), {
    method: "POST",
    headers: { "Content-Type": "application/json" },
    body: JSON.stringify({ manifest: MANIFEST }),
  });
  assert.equal(res.status, 200);

  const app = await startApp({ env: services.env, profile, name: "integrations-page" });
  t.after(() => app.stop());
  const d = app.driver;
  try {
    const which = await waitFor(
      "the sign-in form or the Live page",
      () => d.executeScript(`return document.querySelector(".live-page") ? "live" : document.querySelector('input[name="email"]') ? "form" : null`),
      { timeoutMs: 60_000 },
    );
    if (which === "form") {
      await d.findElement(By.css('input[name="email"]')).sendKeys(services.demo.email);
      await d.findElement(By.css('input[name="password"]')).sendKeys(services.demo.password);
      await d.findElement(By.css('button[type="submit"]')).click();
    }
    await waitFor("the Integrations tab", () => d.executeScript(`const el = document.querySelector('.nav-item[data-tab="brimo-integrations"]'); if (el) el.click(); return !!el;`), { timeoutMs: 60_000 });
    const sections = await waitFor(
      "both cards",
      () =>
        d.executeScript(`const ids = (sel) => [...document.querySelectorAll(sel + " .integration-card")].map((c) => c.dataset.id);
          const secs = [...document.querySelectorAll(".integrations-catalog > section")];
          return document.querySelectorAll(".integration-card").length === 2 ? secs.map((s) => [s.querySelector("h3").textContent, ids("#" + s.getAttribute("aria-labelledby") + " ~ div")]) : null;`),
      { timeoutMs: 60_000 },
    );
    assert.deepEqual(sections, [["Game mods", ["e2e-mod"]], ["Dedicated servers", ["e2e-server"]]]);
    // The size a streamer's window has most often; a window manager may refuse it.
    await d.manage().window().setRect({ width: 1280, height: 800 }).catch(() => {});
    await new Promise((resolve) => setTimeout(resolve, 500));
    const overflowing = await d.executeScript(`return [...document.querySelectorAll(".integrations-page *")]
      .filter((el) => el.clientWidth > 0 && el.scrollWidth > el.clientWidth + 1 && getComputedStyle(el).overflowX === "visible")
      .map((el) => el.className + ": " + el.textContent.slice(0, 60));`);
    assert.deepEqual(overflowing, []);
    await app.screenshot("integrations-page");
  } catch (err) {
    await keepArtifacts(t, app);
    throw err;
  }
});
