// scripts/run: the app on the stand-in services, on this display or on a virtual one of its own.
import assert from "node:assert/strict";
import { execFile, spawn } from "node:child_process";
import { existsSync } from "node:fs";
import path from "node:path";
import { test } from "node:test";
import { promisify } from "node:util";
import { newProfile, waitFor } from "../lib/app.mjs";
import { appBinary, repoRoot } from "../lib/paths.mjs";
import { alive } from "../lib/proc.mjs";

const run = promisify(execFile);
const skip = existsSync(appBinary()) ? false : `no executable at ${appBinary()}`;
const withServices = existsSync(path.join(repoRoot, "services", "index.mjs"));

function groupAlive(pgid) {
  try {
    process.kill(-pgid, 0);
    return true;
  } catch {
    return false;
  }
}

const cases = [
  { name: "without a display it makes a virtual one", display: false },
  { name: "on this machine's display", display: true },
];

for (const c of cases) {
  test(`scripts/run ${c.name}, prints how to reach the app and cleans up after itself`, { skip, timeout: 300_000 }, async (t) => {
    const profile = newProfile();
    const env = { ...process.env, ...profile.env };
    for (const k of Object.keys(env)) if (k.startsWith("BRIMO_")) delete env[k];
    if (!c.display) {
      delete env.DISPLAY;
      delete env.XAUTHORITY;
      delete env.DBUS_SESSION_BUS_ADDRESS;
    }
    const script = spawn(path.join(repoRoot, "scripts", "run"), [], {
      cwd: repoRoot,
      env,
      detached: true,
      stdio: ["ignore", "pipe", "pipe"],
    });
    let out = "";
    script.stdout.on("data", (d) => (out += d));
    script.stderr.on("data", (d) => (out += d));
    const exited = new Promise((resolve) => script.once("exit", (code, signal) => resolve({ code, signal })));
    try {
      await waitFor("the ready line", () => out.includes("[run] Ctrl-C ends it"), { timeoutMs: 240_000, intervalMs: 200 });
      let display;
      if (c.display) {
        assert.match(out, new RegExp(`opens on ${env.DISPLAY.replace(/[.]/g, "\\.")}`));
        display = env.DISPLAY;
      } else {
        display = /the app runs on the virtual display (:\d+)/.exec(out)?.[1];
        assert.ok(display, out);
        assert.notEqual(display, process.env.DISPLAY, "a display of its own");
        assert.match(out, new RegExp(`DISPLAY=${display} import -window root`));
      }
      if (withServices) {
        assert.match(out, /\[run\] demo account: \S+@\S+ \/ \S+/);
        assert.match(out, /\[run\] +BRIMO_SITE_API_URL=http:\/\/127\.0\.0\.1:\d+/);
      }
      const xenv = { ...env, DISPLAY: display };
      const win = await waitFor(
        "the app's window on that display",
        async () => (await run("xdotool", ["search", "--onlyvisible", "--name", "^Brimo Live"], { env: xenv }).catch(() => ({ stdout: "" }))).stdout.trim(),
        { timeoutMs: 60_000, intervalMs: 500 },
      );
      assert.ok(win);
    } catch (e) {
      t.diagnostic(out);
      throw e;
    } finally {
      // Ctrl-C to the script alone: its own clean-up must end what it started.
      try {
        process.kill(script.pid, "SIGINT");
      } catch {}
      const end = await Promise.race([exited, new Promise((r) => setTimeout(() => r(null), 30_000))]);
      if (!end) {
        try {
          process.kill(-script.pid, "SIGKILL");
        } catch {}
      }
      try {
        await waitFor("every process scripts/run started to end", () => !groupAlive(script.pid) && !alive(script.pid), {
          timeoutMs: 30_000,
        });
      } finally {
        // Only once nothing writes into the profile any more can it go.
        profile.remove();
      }
      assert.ok(end, "scripts/run ends on Ctrl-C");
    }
  });
}
