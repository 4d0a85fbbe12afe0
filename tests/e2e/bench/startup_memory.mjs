// Start-up time and idle memory of the app next to a bare WebKitGTK window, in the same run.
//
//   node bench/startup_memory.mjs --app PATH --bare PATH [--runs N] [--idle MS]
//
// Both programs are started on their own (no driver) and painted the same way: the bare window gets
// the painting variables the app chose for its own web process (CPU painting on a machine without a
// GPU), so both draw alike and hold alike.
// Time: from just before the exec to the first answer the page gets from its program. The app's
// bench switch (BRIMO_BENCH_ANSWERS=1) writes the wall-clock time of each answered call on standard
// error; the bare window writes the time of its one message on standard output.
// Memory: each program's window shown, then left idle; the proportional set sizes of the process and
// of every WebKit process under it are summed, and shown per part as well (the host, WebKit's web and
// network processes) to tell where a difference lies.
import { execFileSync } from "node:child_process";
import { setTimeout as sleep } from "node:timers/promises";
import { parseArgs } from "node:util";
import { waitFor } from "../lib/app.mjs";
import {
  ANSWER_LINE,
  answerOf,
  BARE_FIRST_LINE,
  bareAtMs,
  median,
  paintingOf,
  paintingText,
  startProgram,
  total,
  treePss,
  verdict,
} from "./common.mjs";

const { values: opt } = parseArgs({
  options: {
    app: { type: "string" },
    bare: { type: "string" },
    runs: { type: "string", default: "9" },
    idle: { type: "string", default: "5000" },
  },
});
if (!opt.app || !opt.bare) {
  console.error("usage: startup_memory.mjs --app PATH --bare PATH [--runs N] [--idle MS]");
  process.exit(2);
}
const runs = Math.max(1, Number(opt.runs));
const idleMs = Math.max(1000, Number(opt.idle));
const GOAL_TIME = 1.1;
const GOAL_MEMORY = 1.2;

let painting = null;
let firstCommand = null;

/** ms from the exec to the first answered call. */
async function firstAnswerMs(kind) {
  if (kind === "app") {
    const prog = startProgram(opt.app, { env: { BRIMO_BENCH_ANSWERS: "1" } });
    try {
      const answer = answerOf(await prog.waitForLine(ANSWER_LINE));
      if (!answer.ok) throw new Error(`the app's first command (${answer.cmd}) failed`);
      firstCommand ??= answer.cmd;
      painting ??= paintingOf(prog.pid);
      return answer.atMs - prog.startedAt;
    } finally {
      await prog.stop();
    }
  }
  const prog = startProgram(opt.bare, { env: painting });
  try {
    return bareAtMs(await prog.waitForLine(BARE_FIRST_LINE)) - prog.startedAt;
  } finally {
    await prog.stop();
  }
}

async function idleKiB(kind) {
  const prog = startProgram(opt[kind], { env: kind === "bare" ? painting : {} });
  try {
    await waitFor(
      `${kind}'s window`,
      () => {
        try {
          return execFileSync("xdotool", ["search", "--onlyvisible", "--pid", String(prog.pid)], {
            env: prog.env,
            encoding: "utf8",
            stdio: ["ignore", "pipe", "ignore"],
          }).trim();
        } catch {
          return null;
        }
      },
      { timeoutMs: 60_000, intervalMs: 100 },
    );
    await sleep(idleMs);
    const parts = treePss(prog.pid);
    return { total: total(parts), parts };
  } finally {
    await prog.stop();
  }
}

const times = { app: [], bare: [] };
const memory = { app: [], bare: [] };
// Alternate the two, and which goes first, so a busy moment of the machine falls on both; the app
// starts the first pair, and the bare window takes its painting.
const order = (i) => (i % 2 === 0 ? ["app", "bare"] : ["bare", "app"]);
for (let i = 0; i < runs; i++) for (const kind of order(i)) times[kind].push(await firstAnswerMs(kind));
for (let i = 0; i < Math.min(runs, 3); i++) for (const kind of order(i)) memory[kind].push(await idleKiB(kind));

const t = { app: median(times.app), bare: median(times.bare) };
const totals = { app: memory.app.map((x) => x.total), bare: memory.bare.map((x) => x.total) };
const m = { app: median(totals.app), bare: median(totals.bare) };
const mib = (k) => (k / 1024).toFixed(1);
const split = (kind) =>
  ["host", "web", "network", "other"]
    .map((p) => [p, median(memory[kind].map((x) => x.parts[p]))])
    .filter(([p, k]) => p !== "other" || k > 0)
    .map(([p, k]) => `${p} ${mib(k)}`)
    .join(", ");
const rt = t.app / t.bare;
const rm = m.app / m.bare;
console.log(`both painted with ${paintingText(painting ?? {})}`);
console.log(`first answered command after the exec, no driver (median of ${runs}; the app's: "${firstCommand}"):`);
console.log(`  app  ${t.app.toFixed(0)} ms   [${times.app.map((x) => x.toFixed(0)).join(" ")}]`);
console.log(`  bare ${t.bare.toFixed(0)} ms   [${times.bare.map((x) => x.toFixed(0)).join(" ")}]`);
console.log(`  ratio ${rt.toFixed(2)} (goal <= ${GOAL_TIME}: ${verdict(rt, GOAL_TIME)}), app - bare ${(t.app - t.bare).toFixed(0)} ms`);
console.log(`idle memory, PSS of the process and its WebKit processes (median of ${memory.app.length}):`);
console.log(`  app  ${mib(m.app)} MiB   [${totals.app.map(mib).join(" ")}]   medians: ${split("app")}`);
console.log(`  bare ${mib(m.bare)} MiB   [${totals.bare.map(mib).join(" ")}]   medians: ${split("bare")}`);
console.log(`  ratio ${rm.toFixed(2)} (goal <= ${GOAL_MEMORY}: ${verdict(rm, GOAL_MEMORY)})`);
