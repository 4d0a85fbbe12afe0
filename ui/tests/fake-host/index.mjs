// Node side of the fake host: builds the init script for a page and reads what it recorded.
import { readFileSync } from "node:fs";

const source = readFileSync(new URL("./fakeHost.js", import.meta.url), "utf8");

/** The init script text with its configuration: {answers, store}. */
export function fakeHostScript(config = {}) {
  return source.replace("__FAKE_HOST_CONFIG__", JSON.stringify(config));
}

/** Installs the fake host in a Playwright page before any of its scripts run. */
export async function installFakeHost(page, config = {}) {
  await page.addInitScript({ content: fakeHostScript(config) });
}

export const hostCalls = (page, cmd) =>
  page.evaluate((c) => JSON.parse(JSON.stringify(c ? window.__fakeHost.callsOf(c) : window.__fakeHost.calls)), cmd ?? null);
export const hostStore = (page) => page.evaluate(() => JSON.parse(JSON.stringify(window.__fakeHost.store)));
export const hostEmit = (page, event, payload) =>
  page.evaluate(([e, p]) => window.__fakeHost.emit(e, p), [event, payload ?? null]);
export const hostSetAnswer = (page, cmd, plan) => page.evaluate(([c, s]) => window.__fakeHost.setAnswer(c, s), [cmd, plan]);
export const hostRelease = (page, cmd, plan) => page.evaluate(([c, s]) => window.__fakeHost.release(c, s), [cmd, plan ?? null]);
export const hostHeld = (page, cmd) => page.evaluate((c) => window.__fakeHost.heldCount(c), cmd ?? null);
export const hostTitles = (page) => page.evaluate(() => [...window.__fakeHost.titles]);
export const hostListening = (page, event) => page.evaluate((e) => window.__fakeHost.isListening(e), event);

/** The text form of a host failure: "BRIMO_I18N:" and the message record. */
export function uiMessageError(code, fallback, params = {}, debugId) {
  const record = { kind: "brimo.ui-message", schemaVersion: 1, code, params, fallback };
  if (debugId) record.debugId = debugId;
  return "BRIMO_I18N:" + JSON.stringify(record);
}
