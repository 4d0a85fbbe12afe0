// A mod installed from the Integrations page of the real app: the manifest and the package come from
// the content stand-in, the trusted-artifact catalogue from a local HTTPS host answering for its
// built-in address (certificate made here), and the game's folder is picked in the real GTK open
// dialog, typed in with xdotool as a user would.
import assert from "node:assert/strict";
import { execFile, execFileSync } from "node:child_process";
import { randomBytes } from "node:crypto";
import { mkdirSync, readFileSync, readdirSync, writeFileSync } from "node:fs";
import path from "node:path";
import { test } from "node:test";
import { promisify } from "node:util";
import { By } from "selenium-webdriver";
import { keepArtifacts, newProfile, startApp, waitFor } from "../lib/app.mjs";
import { automationSupport, testHooks } from "../lib/paths.mjs";
import { haveServices, startServices } from "../lib/services.mjs";
import { control, startTrustCatalog } from "../lib/trust_catalog.mjs";

const run = promisify(execFile);
const support = automationSupport();
const hooks = testHooks();
const skip = !support.ok ? support.reason : !hooks.ok ? hooks.reason : !haveServices() ? "no stand-in services" : false;
const DIALOG_TITLE = "Select the game executable";

/** Every file under root, relative path to its bytes. */
function files(root) {
  const out = {};
  for (const e of readdirSync(root, { recursive: true, withFileTypes: true })) {
    if (e.isFile()) out[path.relative(root, path.join(e.parentPath, e.name))] = readFileSync(path.join(e.parentPath, e.name));
  }
  return out;
}

test("a mod installed from the Integrations page lands in the game folder picked in the open dialog", { skip, timeout: 300_000 }, async (t) => {
  const profile = newProfile();
  t.after(() => profile.remove());
  const work = path.join(profile.root, "work");
  mkdirSync(work);

  // The game: an executable alone in its folder, the place the mod must land in.
  const gameDir = path.join(profile.root, "My Game");
  mkdirSync(gameDir);
  const exe = path.join(gameDir, "game.exe");
  writeFileSync(exe, "the game");

  // The package: a binary file and a nested one, so a changed byte or a lost folder shows.
  const pkgDir = path.join(work, "pkg");
  mkdirSync(path.join(pkgDir, "config"), { recursive: true });
  const payload = { "ChaosMod.dll": randomBytes(4096), [path.join("config", "chaos.ini")]: Buffer.from("[chaos]\nlevel=3\n") };
  for (const [rel, bytes] of Object.entries(payload)) writeFileSync(path.join(pkgDir, rel), bytes);
  const zip = path.join(work, "chaos.zip");
  execFileSync("zip", ["-q", "-X", "-r", zip, "."], { cwd: pkgDir });

  const services = await startServices();
  t.after(() => services.stop());
  const content = services.env.BRIMO_CONTENT_SERVER_URL;
  const published = await control(content, "integration-file", { name: "chaos.zip", file: zip });
  await control(content, "integrations-manifest", {
    manifest: {
      dependencies: {},
      games: [{
        id: "e2e-chaos", name: "E2E Chaos Mod", kind: "mod", version: "1.0.0", modZip: "chaos.zip",
        modInstall: { type: "wholeToMods" }, processNames: [`brimo-e2e-absent-${process.pid}`],
      }],
    },
  });

  const trust = await startTrustCatalog(work, [{ id: "integration:e2e-chaos", file: "chaos.zip", size: published.size, sha256: published.sha256 }]);
  t.after(() => trust.stop());

  const env = {
    ...services.env,
    ...trust.env,
  };
  const app = await startApp({ env, profile, name: "integrations-install" });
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
    await waitFor("the Integrations tab", () =>
      d.executeScript(`const el = document.querySelector('.nav-item[data-tab="brimo-integrations"]'); if (el) el.click(); return !!el || null;`),
    { timeoutMs: 60_000 });
    const card = `.integration-card[data-id="e2e-chaos"]`;
    await waitFor("the mod's Install button", () =>
      d.executeScript(
        `const b = [...document.querySelectorAll(arguments[0] + " button")].find((e) => e.textContent.trim() === "Install");
         if (!b || b.disabled) return null;
         b.click();
         return true;`,
        card,
      ),
    { timeoutMs: 60_000, intervalMs: 100 });

    // The game is not running and no other mod has a folder: the page asks for the executable.
    await run("xdotool", ["search", "--sync", "--onlyvisible", "--name", `^${DIALOG_TITLE}$`, "windowfocus", "--sync", "%1", "sleep", "1"], { env: app.env, timeout: 60_000 });
    await run("xdotool", ["key", "ctrl+l", "sleep", "1", "type", "--delay", "30", exe], { env: app.env, timeout: 60_000 });
    await run("xdotool", ["sleep", "0.3", "key", "Return"], { env: app.env, timeout: 60_000 });

    await waitFor("the Installed badge", () =>
      d.executeScript(`return !!document.querySelector(arguments[0] + " .integration-badge.is-installed") || null`, card),
    { timeoutMs: 120_000 });
    const expected = { "game.exe": Buffer.from("the game") };
    for (const [rel, bytes] of Object.entries(payload)) expected[path.join("Mods", rel)] = bytes;
    assert.deepEqual(files(gameDir), expected);
    const buttons = await d.executeScript(`return [...document.querySelectorAll(arguments[0] + " button")].map((b) => b.textContent.trim())`, card);
    assert.deepEqual(buttons, ["Reinstall", "Uninstall"]);
    await app.screenshot("integrations-install");
  } catch (e) {
    await keepArtifacts(t, app);
    throw e;
  } finally {
    await app.stop?.();
  }
});
