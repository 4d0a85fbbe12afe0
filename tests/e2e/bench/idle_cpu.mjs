// Idle CPU of the app's whole process tree (the host, WebKit's web and network processes and any
// other child) on the sign-in screen and on the signed-in shell, next to the bare WebKitGTK window,
// each with the desktop's animations on and off (reduced motion).
//
//   node bench/idle_cpu.mjs --app PATH --bare PATH [--runs N] [--window S] [--settle S]
//
// Every program is started on its own, without a driver, against the stand-in services of services/.
// The app's bench switch (BRIMO_BENCH_ANSWERS=1) writes each answered call on standard error, which
// tells when the page has reached its screen: the answer to "auth_boot" for the sign-in screen (no
// saved session), the first "live_status" for the shell (a session issued by the sign-in stand-in is
// saved in the profile). After `settle` seconds the CPU ticks of every process of the tree are read,
// and again `window` seconds later. The bare window is painted the way the app chose for its own
// web process (CPU painting and compositing on this machine).
//
// Reduced motion: WebKit's prefers-reduced-motion follows GTK's gtk-enable-animations, which GTK reads
// from the profile's gtk-3.0/settings.ini when no settings daemon runs on the display (Xvfb here); the
// page then draws its starfield once and leaves it still.
import { execFileSync } from "node:child_process";
import { mkdirSync, writeFileSync } from "node:fs";
import path from "node:path";
import { setTimeout as sleep } from "node:timers/promises";
import { parseArgs } from "node:util";
import { newProfile } from "../lib/app.mjs";
import { startServices } from "../lib/services.mjs";
import {
  answerLine,
  BARE_FIRST_LINE,
  median,
  paintingOf,
  paintingText,
  REDUCED_MOTION,
  startProgram,
  treeTicks,
  verdict,
} from "./common.mjs";

const { values: opt } = parseArgs({
  options: {
    app: { type: "string" },
    bare: { type: "string" },
    runs: { type: "string", default: "1" },
    window: { type: "string", default: "10" },
    settle: { type: "string", default: "3" },
  },
});
if (!opt.app || !opt.bare) {
  console.error("usage: idle_cpu.mjs --app PATH --bare PATH [--runs N] [--window S] [--settle S]");
  process.exit(2);
}
const runs = Math.max(1, Number(opt.runs));
const windowS = Math.max(1, Number(opt.window));
const settleS = Math.max(0, Number(opt.settle));
const GOAL_PERCENT = 2;
const ticksPerSecond = Number(execFileSync("getconf", ["CLK_TCK"], { encoding: "utf8" }).trim());
// The app's data folder, named after its identifier, and its session file.
const IDENTIFIER = "com.rivivovevo.vovuvirudirav";

const services = await startServices();
let painting = null;

async function signedInProfile() {
  const res = await fetch(services.env.BRIMO_SITE_API_URL + "/__control/issue", {
    method: "POST",
    body: JSON.stringify({ email: services.demo.email }),
  });
  if (!res.ok) throw new Error(`the sign-in stand-in issued no session: ${res.status}`);
  const { refreshToken } = await res.json();
  const profile = newProfile();
  const dir = path.join(profile.data, IDENTIFIER);
  mkdirSync(dir, { recursive: true, mode: 0o700 });
  writeFileSync(path.join(dir, "brimo-auth.json"), JSON.stringify({ refresh_token: refreshToken }), { mode: 0o600 });
  return profile;
}

/** CPU of the tree over the window, in % of one core, in total and per part. */
async function measure({ kind, screen, reduced }) {
  const gtkSettings = reduced ? REDUCED_MOTION : null;
  let prog;
  if (kind === "bare") {
    prog = startProgram(opt.bare, { env: painting, gtkSettings });
    await prog.waitForLine(BARE_FIRST_LINE);
  } else {
    const profile = screen === "shell" ? await signedInProfile() : newProfile();
    prog = startProgram(opt.app, { env: { ...services.env, BRIMO_BENCH_ANSWERS: "1" }, gtkSettings, profile });
    await prog.waitForLine(answerLine(screen === "shell" ? "live_status" : "auth_boot"));
  }
  try {
    await sleep(settleS * 1000);
    if (kind === "app") {
      painting ??= paintingOf(prog.pid);
      // Only the signed-in shell asks for the live status.
      if (screen === "sign-in" && prog.lines.some((l) => answerLine("live_status").test(l)))
        throw new Error("the app showed the shell where the sign-in screen was expected");
    }
    const before = treeTicks(prog.pid);
    await sleep(windowS * 1000);
    const after = treeTicks(prog.pid);
    const parts = { host: 0, web: 0, network: 0, other: 0 };
    for (const [pid, { part, ticks }] of after) parts[part] += ticks - (before.get(pid)?.ticks ?? 0);
    const pct = (t) => (t * 100) / ticksPerSecond / windowS;
    const out = {};
    for (const [k, v] of Object.entries(parts)) out[k] = pct(v);
    out.total = pct(Object.values(parts).reduce((a, b) => a + b, 0));
    return out;
  } finally {
    await prog.stop();
  }
}

const CASES = [
  { kind: "app", screen: "sign-in", label: "app, sign-in screen" },
  { kind: "app", screen: "shell", label: "app, signed-in shell" },
  { kind: "bare", screen: "bare", label: "bare window" },
];

const results = new Map();
try {
  for (let i = 0; i < runs; i++)
    for (const reduced of [false, true])
      for (const c of CASES) {
        const key = `${c.label}|${reduced}`;
        if (!results.has(key)) results.set(key, []);
        results.get(key).push(await measure({ ...c, reduced }));
      }
} finally {
  await services.stop();
}

const fmt = (x) => x.toFixed(2).padStart(6);
const med = (list, k) => median(list.map((r) => r[k]));
console.log(`idle CPU of the whole process tree over ${windowS} s, % of one core (median of ${runs}; bare painted: ${paintingText(painting ?? {})}):`);
for (const reduced of [false, true]) {
  console.log(reduced ? "  reduced motion (gtk-enable-animations=false):" : "  animations on:");
  const bare = med(results.get(`bare window|${reduced}`), "total");
  for (const c of CASES) {
    const list = results.get(`${c.label}|${reduced}`);
    const t = med(list, "total");
    const split = ["host", "web", "network", "other"]
      .filter((p) => p !== "other" || med(list, p) > 0)
      .map((p) => `${p} ${med(list, p).toFixed(2)}`)
      .join(", ");
    let tail = "";
    if (c.kind === "app") {
      const ratio = bare > 0 ? `${(t / bare).toFixed(1)}x the bare window` : `bare window ${bare.toFixed(2)}`;
      tail = `  ${ratio}; goal <= ${GOAL_PERCENT} %: ${verdict(t, GOAL_PERCENT)}`;
    }
    console.log(`    ${c.label.padEnd(22)} ${fmt(t)} %   (${split})${tail}`);
  }
}
