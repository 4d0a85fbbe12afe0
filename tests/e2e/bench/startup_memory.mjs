// Start-up time and idle memory of the app next to a bare WebKitGTK window, in the same run.
//
//   node bench/startup_memory.mjs --app PATH --bare PATH [--runs N]
//
// Time: from the process's start (its start time in /proc) to the first answer its page gets from
// the host: the app answers "server_config", the bare window answers its one message. Both are
// started and asked by WebKitWebDriver in the same way, so the driver's own cost is on both sides.
// Memory: each program started on its own (no automation), its window shown, then left idle; the
// proportional set sizes of the process and of every WebKit process under it are summed, and shown
// per part as well (the host, WebKit's web and network processes) to tell where a difference lies.
import { spawn } from "node:child_process";
import { readFileSync } from "node:fs";
import { execFileSync } from "node:child_process";
import { setTimeout as sleep } from "node:timers/promises";
import { parseArgs } from "node:util";
import { newProfile, startApp, waitFor } from "../lib/app.mjs";
import { alive, commandName, descendantsOf, pssKiB } from "../lib/proc.mjs";

const { values: opt } = parseArgs({
  options: {
    app: { type: "string" },
    bare: { type: "string" },
    runs: { type: "string", default: "5" },
    idle: { type: "string", default: "5000" },
  },
});
if (!opt.app || !opt.bare) {
  console.error("usage: startup_memory.mjs --app PATH --bare PATH [--runs N] [--idle MS]");
  process.exit(2);
}
const runs = Math.max(1, Number(opt.runs));
const idleMs = Math.max(1000, Number(opt.idle));

const ticksPerSecond = Number(execFileSync("getconf", ["CLK_TCK"], { encoding: "utf8" }).trim());
const bootTimeMs = Number(/^btime (\d+)/m.exec(readFileSync("/proc/stat", "utf8"))[1]) * 1000;

/** The process's start, in ms since 1970, from its start time in clock ticks after boot. */
function processStartMs(pid) {
  const text = readFileSync(`/proc/${pid}/stat`, "utf8");
  const fields = text.slice(text.lastIndexOf(")") + 2).split(" ");
  return bootTimeMs + (Number(fields[19]) * 1000) / ticksPerSecond;
}

const FIRST_ANSWER = {
  // The app's page protocol: one "brimo:invoke", settled by its "brimo:reply".
  app: `const done = arguments[arguments.length - 1];
    document.addEventListener("brimo:reply", function on(e) {
      const m = JSON.parse(e.detail);
      if (m.id !== 1999999999) return;
      document.removeEventListener("brimo:reply", on);
      done({ at: Date.now(), ok: m.ok });
    });
    document.dispatchEvent(new CustomEvent("brimo:invoke", { detail: JSON.stringify({ id: 1999999999, cmd: "server_config", args: {} }) }));`,
  bare: `const done = arguments[arguments.length - 1];
    window.webkit.messageHandlers.bench.postMessage("{}").then(() => done({ at: Date.now(), ok: true }));`,
};

async function firstAnswerMs(kind, binary) {
  const app = await startApp({ binary, name: `bench-${kind}`, waitForPage: false });
  try {
    await app.driver.manage().setTimeouts({ script: 60_000 });
    // The page's own document, past its scripts: before that the message has no one to answer it.
    await waitFor(
      `${kind}'s page`,
      () => app.driver.executeScript(`return location.protocol !== "about:" && document.readyState === "complete"`),
      { timeoutMs: 60_000, intervalMs: 20 },
    );
    const out = await app.driver.executeAsyncScript(FIRST_ANSWER[kind]);
    if (!out.ok) throw new Error(`${kind}: the first command failed`);
    return out.at - processStartMs(app.pid);
  } finally {
    await app.stop();
  }
}

/** The bare window on its own, no driver: its first message as it reports it. */
async function bareDirectMs(binary) {
  const profile = newProfile();
  const env = { ...process.env, ...profile.env, GDK_BACKEND: "x11", NO_AT_BRIDGE: "1" };
  const child = spawn(binary, [], { env, stdio: ["ignore", "pipe", "ignore"], detached: true });
  try {
    const line = await new Promise((resolve, reject) => {
      let text = "";
      const timer = setTimeout(() => reject(new Error("the bare window posted no message")), 60_000);
      child.stdout.on("data", (chunk) => {
        text += chunk;
        const m = /first-message (\d+)/.exec(text);
        if (m) {
          clearTimeout(timer);
          resolve(m[1]);
        }
      });
    });
    return Number(BigInt(line) / 1000n) / 1000 - processStartMs(child.pid);
  } finally {
    try {
      process.kill(-child.pid, "SIGKILL");
    } catch {}
    const deadline = Date.now() + 5000;
    while (alive(child.pid) && Date.now() < deadline) await sleep(50);
    profile.remove();
  }
}

/** Which part a process is: the program itself, one of WebKit's auxiliary processes, or another child. */
function partOf(pid, root) {
  if (pid === root) return "host";
  const comm = commandName(pid) ?? "";
  if (comm.startsWith("WebKitWebProces")) return "web";
  if (comm.startsWith("WebKitNetworkPr")) return "network";
  return "other";
}

async function idleKiB(kind, binary) {
  const profile = newProfile();
  const env = { ...process.env, ...profile.env, GDK_BACKEND: "x11", NO_AT_BRIDGE: "1" };
  for (const k of Object.keys(env)) if (k.startsWith("BRIMO_")) delete env[k];
  const child = spawn(binary, [], { env, stdio: "ignore", detached: true });
  try {
    await waitFor(
      `${kind}'s window`,
      () => {
        try {
          return execFileSync("xdotool", ["search", "--onlyvisible", "--pid", String(child.pid)], { env, encoding: "utf8" }).trim();
        } catch {
          return null;
        }
      },
      { timeoutMs: 60_000, intervalMs: 100 },
    );
    await sleep(idleMs);
    const parts = { host: 0, web: 0, network: 0, other: 0 };
    for (const pid of [child.pid, ...descendantsOf(child.pid)]) parts[partOf(pid, child.pid)] += pssKiB(pid) ?? 0;
    return { total: parts.host + parts.web + parts.network + parts.other, parts };
  } finally {
    try {
      process.kill(-child.pid, "SIGKILL");
    } catch {}
    const deadline = Date.now() + 5000;
    while (alive(child.pid) && Date.now() < deadline) await sleep(50);
    profile.remove();
  }
}

const median = (xs) => {
  const s = [...xs].sort((a, b) => a - b);
  return s.length % 2 ? s[(s.length - 1) / 2] : (s[s.length / 2 - 1] + s[s.length / 2]) / 2;
};

const binaries = { app: opt.app, bare: opt.bare };
const times = { app: [], bare: [] };
const memory = { app: [], bare: [] };
// Alternate the two so a busy moment of the machine falls on both.
const direct = [];
for (let i = 0; i < runs; i++) {
  for (const kind of ["bare", "app"]) times[kind].push(await firstAnswerMs(kind, binaries[kind]));
  direct.push(await bareDirectMs(binaries.bare));
}
for (let i = 0; i < Math.min(runs, 3); i++) for (const kind of ["bare", "app"]) memory[kind].push(await idleKiB(kind, binaries[kind]));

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
const verdict = (r, goal) => (r <= goal ? "goal met" : "goal missed");
console.log(`first answered command after process start (median of ${runs}):`);
console.log(`  app  ${t.app.toFixed(0)} ms   [${times.app.map((x) => x.toFixed(0)).join(" ")}]`);
console.log(`  bare ${t.bare.toFixed(0)} ms   [${times.bare.map((x) => x.toFixed(0)).join(" ")}]`);
console.log(`  ratio ${rt.toFixed(2)} (goal <= 1.30: ${verdict(rt, 1.3)}), app - bare ${(t.app - t.bare).toFixed(0)} ms`);
console.log(`  bare without a driver: ${median(direct).toFixed(0)} ms   [${direct.map((x) => x.toFixed(0)).join(" ")}]`);
console.log(`idle memory, PSS of the process and its WebKit processes (median of ${memory.app.length}):`);
console.log(`  app  ${mib(m.app)} MiB   [${totals.app.map(mib).join(" ")}]   medians: ${split("app")}`);
console.log(`  bare ${mib(m.bare)} MiB   [${totals.bare.map(mib).join(" ")}]   medians: ${split("bare")}`);
console.log(`  ratio ${rm.toFixed(2)} (goal <= 1.20: ${verdict(rm, 1.2)})`);
