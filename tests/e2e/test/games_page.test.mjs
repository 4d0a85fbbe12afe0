// A game installed from the Games page of the real app: the trusted-artifact catalogue comes from a
// local HTTPS host answering for its built-in address (certificate made here), the package from the
// content stand-in, and the stub game inside it writes the folder it was started in.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { createHash } from "node:crypto";
import { existsSync, mkdirSync, readFileSync, writeFileSync } from "node:fs";
import path from "node:path";
import { test } from "node:test";
import { By } from "selenium-webdriver";
import { keepArtifacts, newProfile, startApp, waitFor } from "../lib/app.mjs";
import { automationSupport, testHooks } from "../lib/paths.mjs";
import { haveServices, startServices } from "../lib/services.mjs";
import { control, startTrustCatalog } from "../lib/trust_catalog.mjs";

const support = automationSupport();
const hooks = testHooks();
const skip = !support.ok ? support.reason : !hooks.ok ? hooks.reason : !haveServices() ? "no stand-in services" : false;

// Leaf texts of the content area wider than their box, unless the box cuts them off on purpose.
const OVERFLOWING = `return [...document.querySelectorAll(".content-inner *")]
  .filter((e) => e.children.length === 0 && e.textContent.trim() && e.clientWidth > 0 && e.scrollWidth > e.clientWidth + 1
    && getComputedStyle(e).textOverflow !== "ellipsis")
  .map((e) => e.className + ": " + e.textContent.slice(0, 60));`;

async function clickText(d, selector, text) {
  await waitFor(`"${text ?? selector}"`, () =>
    d.executeScript(
      `const [sel, text] = arguments;
       const el = [...document.querySelectorAll(sel)].find((e) => text === null || e.textContent.trim() === text);
       if (!el || el.disabled) return false;
       el.click();
       return true;`,
      selector,
      text,
    ).then((r) => r || null),
    { timeoutMs: 60_000, intervalMs: 100 },
  );
}

test("a game installed from the Games page starts the stub game in its folder", { skip, timeout: 300_000 }, async (t) => {
  const profile = newProfile();
  t.after(() => profile.remove());
  const work = path.join(profile.root, "work");
  mkdirSync(work);
  const ran = path.join(profile.root, "ran.txt");

  // The package: a stub that writes where it was started, whole and then renamed.
  const pkgDir = path.join(work, "pkg");
  mkdirSync(pkgDir);
  writeFileSync(path.join(pkgDir, "run.sh"), `#!/bin/sh\npwd > '${ran}.tmp' && mv '${ran}.tmp' '${ran}'\n`);
  const zip = path.join(work, "demo-runner.zip");
  execFileSync("zip", ["-q", "-X", zip, "run.sh"], { cwd: pkgDir });

  const services = await startServices();
  t.after(() => services.stop());
  const content = services.env.BRIMO_CONTENT_SERVER_URL;
  const published = await control(content, "integration-file", { path: "/api/games/files/demo-runner.zip", file: zip });
  assert.equal(published.sha256, createHash("sha256").update(readFileSync(zip)).digest("hex"));
  const game = { id: "demo-runner", label: "Demo Runner", description: "A small game", version: "1.0.0", kind: "game", zip: "demo-runner.zip", entry: "run.sh" };
  await control(content, "games", { games: [], downloads: [game] });

  const trust = await startTrustCatalog(work, [{ id: "game:demo-runner", file: "demo-runner.zip", size: published.size, sha256: published.sha256 }]);
  t.after(() => trust.stop());

  const env = {
    ...services.env,
    ...trust.env,
  };
  const app = await startApp({ env, profile, name: "games-page" });
  try {
    const d = app.driver;
    const which = await waitFor("the sign-in form or the app shell", () =>
      d.executeScript(`return document.querySelector(".app-shell") ? "shell" : document.querySelector('input[name="email"]') ? "form" : null`),
    { timeoutMs: 60_000 });
    if (which === "form") {
      await d.findElement(By.css('input[name="email"]')).sendKeys(services.demo.email);
      await d.findElement(By.css('input[name="password"]')).sendKeys(services.demo.password);
      await d.findElement(By.css('button[type="submit"]')).click();
    }
    await waitFor("the app shell", () => d.executeScript(`return !!document.querySelector('.nav-item[data-tab="brimo-games"]')`), { timeoutMs: 60_000 });
    await clickText(d, '.nav-item[data-tab="brimo-games"]', null);
    await clickText(d, '.game-card[data-game="demo-runner"] button', "Download and play");
    await waitFor("the stub game's note", () => existsSync(ran), { timeoutMs: 120_000 });
    const folder = readFileSync(ran, "utf8").trim();
    assert.equal(path.basename(folder), "demo-runner");
    assert.ok(folder.startsWith(profile.data), `the game runs inside the app's data folder: ${folder}`);
    await waitFor("the installed notice", () =>
      d.executeScript(`return document.querySelector(".games-notice")?.textContent.includes("Demo Runner installed and opened!") || null`),
    { timeoutMs: 60_000 });
    await waitFor("the Open button", () =>
      d.executeScript(`return [...document.querySelectorAll('.game-card[data-game="demo-runner"] button')].some((b) => b.textContent === "Open") || null`),
    { timeoutMs: 30_000 });
    // As a streamer sees it: 1280x800, no text cut off or running out of its box.
    await d.manage().window().setRect({ width: 1280, height: 800 }).catch(() => {});
    assert.deepEqual(await d.executeScript(OVERFLOWING), [], "text overflows on the Games page");
    await app.screenshot("games-page");
    await clickText(d, '.nav-item[data-tab="storage"]', null);
    await waitFor("the Storage page", () => d.executeScript(`return !!document.querySelector(".storage-page .storage-tabs") || null`), { timeoutMs: 30_000 });
    assert.deepEqual(await d.executeScript(OVERFLOWING), [], "text overflows on the Storage page");
    await app.screenshot("storage-page");
  } catch (e) {
    await keepArtifacts(t, app);
    throw e;
  } finally {
    await app.stop?.();
  }
});
