// Debian's Chromium driven by playwright-core, one fresh context per test.
import { chromium } from "playwright-core";
import { installFakeHost } from "../fake-host/index.mjs";

export const CHROMIUM = process.env.BRIMO_CHROMIUM || "/usr/bin/chromium";

export async function launchBrowser() {
  const args = [
    "--headless",
    "--disable-gpu",
    "--no-first-run",
    "--disable-background-networking",
    "--disable-component-update",
    "--disable-sync",
  ];
  if (typeof process.getuid === "function" && process.getuid() === 0) args.push("--no-sandbox");
  return chromium.launch({ executablePath: CHROMIUM, args, headless: true, timeout: 60_000 });
}

/**
 * Opens the page with a fake host. Every console line is kept; `policyViolations()` lists those that
 * report a refused resource, which no test may see.
 */
export async function openPage(browser, baseUrl, hostConfig = {}, { locale = "en-US", extraInit } = {}) {
  const context = await browser.newContext({ locale, viewport: { width: 1200, height: 800 } });
  const page = await context.newPage();
  page.setDefaultTimeout(15_000);
  const consoleLines = [];
  const pageErrors = [];
  page.on("console", (msg) => consoleLines.push({ type: msg.type(), text: msg.text() }));
  page.on("pageerror", (err) => pageErrors.push(String(err)));
  await installFakeHost(page, hostConfig);
  if (extraInit) await page.addInitScript(extraInit);
  await page.goto(baseUrl);
  return {
    page,
    context,
    consoleLines,
    pageErrors,
    policyViolations: () => consoleLines.filter((l) => l.text.includes("Content Security Policy")),
    close: () => context.close(),
  };
}
