// The bridge in the real app answers every call whose id it can read, also one it cannot run: a
// message that is not JSON, one without a command, one past the size or nesting bound. Nothing of
// a refused call is dispatched.
import assert from "node:assert/strict";
import { test } from "node:test";
import { withApp } from "../lib/app.mjs";
import { automationSupport } from "../lib/paths.mjs";

const support = automationSupport();
const skip = support.ok ? false : support.reason;

// The details of the calls, built in the page so a large one is never sent over the driver.
const DETAILS = `{
  "not JSON": (id) => '{"id":' + id + ',"cmd":"data_set","args":{"key":"e2e-bridge","value":',
  "no command": (id) => JSON.stringify({ id, args: {} }),
  "past the size bound": (id) => JSON.stringify({ id, cmd: "data_set", args: { key: "e2e-bridge", value: "x".repeat(17 << 20) } }),
  "past the nesting bound": (id) =>
    '{"id":' + id + ',"cmd":"data_set","args":{"key":"e2e-bridge","value":' + "[".repeat(1000) + "]".repeat(1000) + "}}",
}`;

// One "brimo:invoke" with the detail of case `what`, settled by the reply of `id` or a time-out.
const RAW_INVOKE = `
const [what, id, timeoutMs, done] = arguments;
const detail = (${DETAILS})[what](id);
function onReply(e) {
  let msg;
  try { msg = JSON.parse(e.detail); } catch { return; }
  if (!msg || msg.id !== id) return;
  clearTimeout(timer);
  document.removeEventListener("brimo:reply", onReply);
  done({ reply: msg });
}
const timer = setTimeout(() => {
  document.removeEventListener("brimo:reply", onReply);
  done({ timeout: true });
}, timeoutMs);
document.addEventListener("brimo:reply", onReply);
document.dispatchEvent(new CustomEvent("brimo:invoke", { detail }));`;

test("calls the bridge cannot run are answered, and none is dispatched", { skip, timeout: 240_000 }, async (t) => {
  await withApp(t, {}, async (app) => {
    await app.driver.manage().setTimeouts({ script: 60_000 });
    let id = 2_000_000_000;
    const cases = [
      ["not JSON", "invalid bridge message"],
      ["no command", "invalid bridge message: no command name"],
      ["past the size bound", "invalid bridge message: larger than 16777216 bytes"],
      ["past the nesting bound", "invalid bridge message: nested deeper than 64 levels"],
    ];
    for (const [what, error] of cases) {
      const out = await app.driver.executeAsyncScript(RAW_INVOKE, what, id++, 20_000);
      assert.ok(out.reply, `${what}: no answer`);
      assert.deepEqual({ ok: out.reply.ok, error: out.reply.error }, { ok: false, error }, what);
    }
    assert.equal(await app.invoke("data_get", { key: "e2e-bridge" }), null);
    // The bridge still serves the page.
    assert.equal(await app.invoke("data_set", { key: "e2e-bridge", value: [[1]] }), null);
    assert.deepEqual(await app.invoke("data_get", { key: "e2e-bridge" }), [[1]]);
  });
});
