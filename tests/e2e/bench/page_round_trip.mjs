// The page's round trip in the real window: one page -> host -> page call of a cheap command
// ("server_config", answered at once on the main thread) through the page's bridge protocol, next to
// the bare WebKitGTK window whose message handler answers at once.
//
//   node bench/page_round_trip.mjs --app PATH --bare PATH [--runs N] [--calls N]
//
// WebKitWebDriver only starts the programs and hands the loop to the page; the calls are timed inside
// the page, one after the other. WebKit gives a page that is not cross-origin isolated a clock of
// 1 ms steps, too coarse for calls well under a millisecond, so each call is timed against the
// clock's edges: it starts right after a step of the clock; after its answer the page counts how
// many clock reads pass until the next step, and that count over the reads of a whole step (the
// median over the run) is the part of the last millisecond that had not passed yet.
//
// The app is measured as a user sees it (its sign-in screen, starfield moving) and with reduced
// motion (the starfield still), which shows the bridge's own cost apart from the page's painting.
// Both programs are painted the way the app paints by default: with compositing, and on the CPU
// where no GPU device can be opened (the test library turns compositing off for its screenshots).
import { accessSync, constants, readdirSync } from "node:fs";
import { parseArgs } from "node:util";
import { newProfile, startApp, waitFor } from "../lib/app.mjs";
import { median, percentile, REDUCED_MOTION, verdict, writeGtkSettings } from "./common.mjs";

const { values: opt } = parseArgs({
  options: {
    app: { type: "string" },
    bare: { type: "string" },
    runs: { type: "string", default: "3" },
    calls: { type: "string", default: "1000" },
  },
});
if (!opt.app || !opt.bare) {
  console.error("usage: page_round_trip.mjs --app PATH --bare PATH [--runs N] [--calls N]");
  process.exit(2);
}
const runs = Math.max(1, Number(opt.runs));
const calls = Math.max(10, Number(opt.calls));
const GOAL_P50_MS = 1;
const GOAL_RATIO = 1.5;

function hasRenderNode() {
  try {
    return readdirSync("/dev/dri").some((name) => {
      if (!name.startsWith("renderD")) return false;
      try {
        accessSync(`/dev/dri/${name}`, constants.R_OK | constants.W_OK);
        return true;
      } catch {
        return false;
      }
    });
  } catch {
    return false;
  }
}
const PAINTING = { WEBKIT_DISABLE_COMPOSITING_MODE: "0", ...(hasRenderNode() ? {} : { WEBKIT_SKIA_ENABLE_CPU_RENDERING: "1" }) };

// The page side; `send(i)` starts call i and returns a promise settled by its answer.
const LOOP = `
const [kind, calls, done] = arguments;
const clock = () => performance.now();
const WARM_UP = 100;
let send;
if (kind === "app") {
  const waiting = new Map();
  document.addEventListener("brimo:reply", (e) => {
    const m = JSON.parse(e.detail);
    const settle = waiting.get(m.id);
    if (!settle) return;
    waiting.delete(m.id);
    settle(m);
  });
  send = (i) => new Promise((resolve) => {
    const id = 1700000000 + i;
    waiting.set(id, resolve);
    document.dispatchEvent(new CustomEvent("brimo:invoke", { detail: JSON.stringify({ id, cmd: "server_config", args: {} }) }));
  });
} else {
  const handler = window.webkit.messageHandlers.bench;
  send = (i) => handler.postMessage(JSON.stringify({ id: i, cmd: "hello" })).then((r) => JSON.parse(r));
}
function nextStep() {
  const t = clock();
  let now;
  while ((now = clock()) === t);
  return now;
}
function readsUntilStep(t) {
  let n = 0;
  while (clock() === t) n++;
  return n;
}
(async () => {
  const samples = [];
  for (let i = 0; i < WARM_UP + calls; i++) {
    const start = nextStep();
    const answer = await send(i);
    const end = clock();
    const left = readsUntilStep(end);
    const step = readsUntilStep(clock());
    if (kind === "app" && !answer.ok) throw new Error("server_config failed: " + JSON.stringify(answer));
    if (i >= WARM_UP) samples.push({ whole: end + 1 - start, left, step });
  }
  const perStep = samples.map((s) => s.step).sort((a, b) => a - b)[samples.length >> 1];
  done({ ms: samples.map((s) => s.whole - Math.min(1, s.left / perStep)), readsPerMs: perStep });
})().catch((e) => done({ error: String(e) }));`;

async function oneRun(kind, binary, { reduced = false } = {}) {
  const profile = newProfile();
  if (reduced) writeGtkSettings(profile, REDUCED_MOTION);
  const app = await startApp({ binary, profile, env: PAINTING, name: `bench-round-trip-${kind}` });
  try {
    if (kind === "app")
      // The page's own start-up calls are past: it has left its boot screen.
      await waitFor("the interface", () => app.driver.executeScript(`return !document.querySelector("#root .boot-screen")`), {
        timeoutMs: 60_000,
      });
    await app.driver.manage().setTimeouts({ script: 120_000 });
    const out = await app.driver.executeAsyncScript(LOOP, kind, calls);
    if (out.error) throw new Error(`${kind}: ${out.error}`);
    return { p50: percentile(out.ms, 50), p99: percentile(out.ms, 99), readsPerMs: out.readsPerMs };
  } finally {
    await app.stop();
    profile.remove();
  }
}

const results = { app: [], appStill: [], bare: [] };
for (let i = 0; i < runs; i++) {
  results.bare.push(await oneRun("bare", opt.bare));
  results.app.push(await oneRun("app", opt.app));
  results.appStill.push(await oneRun("app", opt.app, { reduced: true }));
}

const ms = (x) => x.toFixed(3);
const summary = (kind) => ({ p50: median(results[kind].map((r) => r.p50)), p99: median(results[kind].map((r) => r.p99)) });
const app = summary("app");
const bare = summary("bare");
console.log(
  `page round trip, ${calls} calls one after another per run (median of ${runs} runs; each run's p50/p99 in brackets; painted: ${Object.entries(PAINTING)
    .map(([k, v]) => `${k}=${v}`)
    .join(" ")}):`,
);
for (const [kind, label, what] of [
  ["app", "app", '"server_config" through the page bridge, sign-in screen'],
  ["appStill", "app, reduced motion", "the same, the starfield still"],
  ["bare", "bare", "the bare window's handler answering at once"],
]) {
  const s = summary(kind);
  console.log(
    `  ${label.padEnd(19)} p50 ${ms(s.p50)} ms  p99 ${ms(s.p99)} ms   [${results[kind].map((r) => `${ms(r.p50)}/${ms(r.p99)}`).join(" ")}]  ${what}`,
  );
}
const ratio = app.p50 / bare.p50;
console.log(`  app p50 ${ms(app.p50)} ms (goal <= ${GOAL_P50_MS} ms: ${verdict(app.p50, GOAL_P50_MS)})`);
console.log(`  ratio p50 ${ratio.toFixed(2)} (goal <= ${GOAL_RATIO}: ${verdict(ratio, GOAL_RATIO)}), p99 ${(app.p99 / bare.p99).toFixed(2)}`);
const still = summary("appStill");
console.log(`  reduced motion: ratio p50 ${(still.p50 / bare.p50).toFixed(2)}, p99 ${(still.p99 / bare.p99).toFixed(2)}`);
console.log(`  clock reads per ms (timing resolution): app ${median(results.app.map((r) => r.readsPerMs))}, bare ${median(results.bare.map((r) => r.readsPerMs))}`);
