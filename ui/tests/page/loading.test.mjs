// What the page loads at start, in Debian's Chromium against the scripted fake host: its first command
// waits only for a small entry script, and each start loads the code of the screen it shows, not of the
// other one.
import assert from "node:assert/strict";
import { readFileSync } from "node:fs";
import { describe, it } from "node:test";
import { installFakeHost } from "../fake-host/index.mjs";
import { pageSuite } from "../support/suite.mjs";
import { distDir } from "../support/pageServer.mjs";

const suite = pageSuite();

const USER = { id: "u-1", email: "streamer@example.com", name: "Streamer" };

// Noted in the page when the first command goes out: the scripts whose loading had finished by then.
const NOTE_FIRST_COMMAND = `document.addEventListener("brimo:invoke", function note() {
  document.removeEventListener("brimo:invoke", note);
  window.__scriptsAtFirstCommand = performance.getEntriesByType("resource")
    .filter((e) => e.name.endsWith(".js")).map((e) => new URL(e.name).pathname);
});`;

/** Opens the page; `scripts` lists the path of every script it requested. */
async function open(hostConfig) {
  const context = await suite.browser.newContext({ locale: "en-US", viewport: { width: 1200, height: 800 } });
  const page = await context.newPage();
  page.setDefaultTimeout(15_000);
  const scripts = [];
  const errors = [];
  page.on("request", (req) => {
    const path = new URL(req.url()).pathname;
    if (path.endsWith(".js")) scripts.push(path);
  });
  page.on("pageerror", (err) => errors.push(String(err)));
  await installFakeHost(page, hostConfig);
  await page.addInitScript({ content: NOTE_FIRST_COMMAND });
  await page.goto(suite.server.url);
  return { page, scripts, errors, close: () => context.close() };
}

const text = (path) => readFileSync(distDir + path, "utf8");
// Class names that only the sign-in screen and only the signed-in shell render.
const SIGN_IN_MARK = "auth-form";
const SHELL_MARK = "app-shell";

describe("loading", () => {
  it("sends the first command once a small entry script has run, before the interface is loaded", async () => {
    const s = await open({ answers: { server_config: { hold: true } } });
    try {
      await s.page.waitForFunction(() => window.__fakeHost.heldCount("server_config") === 1);
      const loaded = await s.page.evaluate(() => window.__scriptsAtFirstCommand);
      const bytes = loaded.reduce((sum, path) => sum + Buffer.byteLength(text(path)), 0);
      assert.ok(bytes < 20_000, `${bytes} bytes of script (${loaded.join(", ")}) before the first command`);
      // The interface loads while the command is open, and mounts once it is answered.
      await s.page.evaluate(() => window.__fakeHost.release("server_config"));
      await s.page.getByText("Sign in with your Brimo account").waitFor();
      assert.deepEqual(s.errors, []);
    } finally {
      await s.close();
    }
  });

  for (const { name, config, shown, shownMark, notMark } of [
    { name: "a new user", config: {}, shown: ".auth-form", shownMark: SIGN_IN_MARK, notMark: SHELL_MARK },
    { name: "a saved session", config: { answers: { auth_boot: { value: USER } } }, shown: ".sidebar", shownMark: SHELL_MARK, notMark: SIGN_IN_MARK },
  ]) {
    it(`loads for ${name} the code of the screen it shows, not of the other`, async () => {
      const s = await open(config);
      try {
        await s.page.locator(shown).waitFor();
        const sources = s.scripts.map(text);
        assert.ok(sources.some((src) => src.includes(shownMark)), s.scripts.join(", "));
        assert.ok(!sources.some((src) => src.includes(notMark)), `${s.scripts.join(", ")} hold ${notMark}`);
        assert.deepEqual(s.errors, []);
      } finally {
        await s.close();
      }
    });
  }

  it("loads the shell when the user signs in, and the sign-in screen again on logging out", async () => {
    const s = await open({ answers: { auth_login: { value: USER } } });
    try {
      await s.page.getByLabel("Email").fill(USER.email);
      await s.page.getByLabel("Password").fill("secret-password");
      await s.page.getByRole("button", { name: "Sign in", exact: true }).click();
      await s.page.locator(".sidebar").waitFor();
      assert.ok(s.scripts.map(text).some((src) => src.includes(SHELL_MARK)));
      await s.page.getByRole("button", { name: "Sign out" }).click();
      await s.page.locator(".auth-form").waitFor();
      assert.deepEqual(s.errors, []);
    } finally {
      await s.close();
    }
  });
});
