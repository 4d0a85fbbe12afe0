// The main window: first-start size and placement, its minimum size, and geometry kept across starts.
import assert from "node:assert/strict";
import { execFile } from "node:child_process";
import { readdirSync } from "node:fs";
import path from "node:path";
import { test } from "node:test";
import { promisify } from "node:util";
import { keepArtifacts, newProfile, startApp, waitFor, withApp } from "../lib/app.mjs";
import { automationSupport } from "../lib/paths.mjs";

const run = promisify(execFile);
const support = automationSupport();
const skip = support.ok ? false : support.reason;

async function screenSize(env) {
  const { stdout } = await run("xwininfo", ["-root"], { env });
  return { width: Number(/Width:\s+(\d+)/.exec(stdout)[1]), height: Number(/Height:\s+(\d+)/.exec(stdout)[1]) };
}

function findFiles(dir, name, out = []) {
  for (const entry of readdirSync(dir, { withFileTypes: true })) {
    const p = path.join(dir, entry.name);
    if (entry.isDirectory()) findFiles(p, name, out);
    else if (entry.name === name) out.push(p);
  }
  return out;
}

async function settledGeometry(app, want) {
  return waitFor(
    `the window at ${JSON.stringify(want)}`,
    async () => {
      const g = await app.xGeometry();
      return Object.entries(want).every(([k, v]) => g[k] === v) ? g : null;
    },
    { timeoutMs: 15_000 },
  ).catch(async () => app.xGeometry());
}

test("a first start opens the window centred at 1000 × 700, no smaller than 820 × 560", { skip, timeout: 180_000 }, async (t) => {
  await withApp(t, {}, async (app) => {
    const g = await settledGeometry(app, { width: 1000, height: 700 });
    assert.deepEqual({ width: g.width, height: g.height }, { width: 1000, height: 700 });
    const screen = await screenSize(app.env);
    assert.ok(Math.abs(g.x - (screen.width - 1000) / 2) <= 2, `centred horizontally on ${screen.width}: x=${g.x}`);
    assert.ok(Math.abs(g.y - (screen.height - 700) / 2) <= 2, `centred vertically on ${screen.height}: y=${g.y}`);

    assert.ok(await app.xFocused(), "the window has the focus");

    const rect = await app.driver.manage().window().getRect();
    assert.deepEqual({ width: rect.width, height: rect.height }, { width: 1000, height: 700 });

    // What a window manager is told: the minimum, and no maximum (it can be maximised without limit).
    const hints = await app.xSizeHints();
    assert.deepEqual(hints.min, { width: 820, height: 560 }, hints.text);
    assert.equal(hints.max, null, hints.text);

    // Asking for less than the minimum ends at the minimum, in each dimension on its own.
    const cases = [
      { ask: { width: 400, height: 300 }, want: { width: 820, height: 560 } },
      { ask: { width: 900, height: 200 }, want: { width: 900, height: 560 } },
      { ask: { width: 100, height: 650 }, want: { width: 820, height: 650 } },
      { ask: { width: 1200, height: 800 }, want: { width: 1200, height: 800 } },
    ];
    for (const { ask, want } of cases) {
      await app.driver.manage().window().setRect(ask);
      const got = await settledGeometry(app, want);
      assert.deepEqual({ width: got.width, height: got.height }, want, `asked for ${JSON.stringify(ask)}`);
    }
  });
});

test("the geometry saved on close is restored on the next start", { skip, timeout: 240_000 }, async (t) => {
  const profile = newProfile();
  const want = { x: 60, y: 40, width: 900, height: 620 };
  let app;
  try {
    app = await startApp({ profile, name: `${t.name}-1` });
    await app.invoke("server_config");
    await app.driver.manage().window().setRect(want);
    assert.deepEqual(await settledGeometry(app, want), want);
    await app.closeWindow();
    await app.waitForExit({ timeoutMs: 30_000 });
    await app.stop();

    const saved = findFiles(profile.root, ".window-state.json");
    assert.equal(saved.length, 1, `one ".window-state.json" under the profile: ${saved.join(", ")}`);

    app = await startApp({ profile, name: `${t.name}-2` });
    assert.deepEqual(await settledGeometry(app, want), want);
    assert.ok(await app.xFocused(), "the restored window has the focus");
    // Restored and shown: the page is usable at once.
    await app.invoke("server_config");
  } catch (e) {
    if (app) await keepArtifacts(t, app);
    throw e;
  } finally {
    await app?.stop();
    profile.remove();
  }
});
