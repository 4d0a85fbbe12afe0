// What the benchmarks of the app next to the bare WebKitGTK window share: starting either program on
// its own (no driver), painted the way the app paints, and reading its process tree's CPU and memory.
import { spawn } from "node:child_process";
import { mkdirSync, readFileSync, writeFileSync } from "node:fs";
import { setTimeout as sleep } from "node:timers/promises";
import { newProfile } from "../lib/app.mjs";
import { alive, commandName, descendantsOf, pssKiB } from "../lib/proc.mjs";

/** The variables that choose how WebKit paints; the app sets them itself, the bare window gets its choice. */
export const PAINTING_VARIABLES = ["WEBKIT_SKIA_ENABLE_CPU_RENDERING", "WEBKIT_DISABLE_COMPOSITING_MODE"];

/** Wall-clock time in ms with sub-ms digits, on the clock the host's and the bare window's lines use. */
export const wallMs = () => performance.timeOrigin + performance.now();

export const median = (xs) => percentile(xs, 50);

/** Nearest-rank percentile of a list of numbers. */
export function percentile(xs, p) {
  if (xs.length === 0) return NaN;
  const s = [...xs].sort((a, b) => a - b);
  return s[Math.min(s.length - 1, Math.max(0, Math.ceil((p / 100) * s.length) - 1))];
}

export const verdict = (value, goal) => (value <= goal ? "goal met" : "goal missed");

/** Which part of a tree a process is: the program itself, one of WebKit's processes, or another child. */
export function partOf(pid, root) {
  if (pid === root) return "host";
  const comm = commandName(pid) ?? "";
  if (comm.startsWith("WebKitWebProces")) return "web";
  if (comm.startsWith("WebKitNetworkPr")) return "network";
  return "other";
}

/** Sums f(pid) over the program and every process under it, per part. */
export function perPart(root, f) {
  const parts = { host: 0, web: 0, network: 0, other: 0 };
  for (const pid of [root, ...descendantsOf(root)]) parts[partOf(pid, root)] += f(pid) ?? 0;
  return parts;
}

export const total = (parts) => Object.values(parts).reduce((a, b) => a + b, 0);

/** CPU time in clock ticks a process used, its own threads and its reaped children's. */
export function cpuTicks(pid) {
  try {
    const text = readFileSync(`/proc/${pid}/stat`, "utf8");
    const f = text.slice(text.lastIndexOf(")") + 2).split(" ");
    return Number(f[11]) + Number(f[12]) + Number(f[13]) + Number(f[14]);
  } catch {
    return null;
  }
}

/** CPU ticks of every process of the tree, by pid, with its part. */
export function treeTicks(root) {
  const out = new Map();
  for (const pid of [root, ...descendantsOf(root)]) {
    const t = cpuTicks(pid);
    if (t !== null) out.set(pid, { part: partOf(pid, root), ticks: t });
  }
  return out;
}

/** PSS of the program and its processes, in KiB per part. */
export const treePss = (root) => perPart(root, pssKiB);

/** The painting variables WebKit's web process under `root` runs with (the app's own choice). */
export function paintingOf(root) {
  for (const pid of descendantsOf(root)) {
    if (partOf(pid, root) !== "web") continue;
    try {
      const env = {};
      for (const entry of readFileSync(`/proc/${pid}/environ`, "utf8").split("\0")) {
        const at = entry.indexOf("=");
        if (at > 0 && PAINTING_VARIABLES.includes(entry.slice(0, at))) env[entry.slice(0, at)] = entry.slice(at + 1);
      }
      return env;
    } catch {
      return null;
    }
  }
  return null;
}

export const paintingText = (env) =>
  PAINTING_VARIABLES.filter((k) => env[k] !== undefined).map((k) => `${k}=${env[k]}`).join(" ") || "WebKit's defaults";

/** GTK's settings of a profile (gtk-3.0/settings.ini), read when no settings daemon runs on the display. */
export function writeGtkSettings(profile, settings) {
  const dir = `${profile.config}/gtk-3.0`;
  mkdirSync(dir, { recursive: true });
  const entries = Object.entries(settings).map(([k, v]) => `${k}=${v}`);
  writeFileSync(`${dir}/settings.ini`, `[Settings]\n${entries.join("\n")}\n`);
}

/** Reduced motion: WebKit's prefers-reduced-motion follows GTK's gtk-enable-animations. */
export const REDUCED_MOTION = Object.freeze({ "gtk-enable-animations": "false" });

/**
 * Starts a program on its own with a fresh profile: the caller's environment without service origins
 * and painting variables, then `env`. Lines of its standard output and error are kept and can be
 * awaited. `gtkSettings` (e.g. {"gtk-enable-animations": "false"}) goes into the profile's GTK
 * settings file, which GTK reads when no settings daemon runs on the display.
 */
export function startProgram(binary, { env = {}, args = [], gtkSettings = null, profile = newProfile() } = {}) {
  const base = {};
  for (const [k, v] of Object.entries(process.env))
    if (!k.startsWith("BRIMO_") && !PAINTING_VARIABLES.includes(k)) base[k] = v;
  if (gtkSettings) writeGtkSettings(profile, gtkSettings);
  const fullEnv = { ...base, ...profile.env, GDK_BACKEND: "x11", NO_AT_BRIDGE: "1", ...env };
  const startedAt = wallMs();
  const child = spawn(binary, args, { env: fullEnv, stdio: ["ignore", "pipe", "pipe"], detached: true });
  const lines = [];
  const waiters = [];
  const take = (stream) => {
    let rest = "";
    stream.setEncoding("utf8");
    stream.on("data", (chunk) => {
      rest += chunk;
      let nl;
      while ((nl = rest.indexOf("\n")) >= 0) {
        const line = rest.slice(0, nl);
        rest = rest.slice(nl + 1);
        if (lines.length < 10_000) lines.push(line);
        for (const w of [...waiters]) {
          const m = w.re.exec(line);
          if (m) {
            waiters.splice(waiters.indexOf(w), 1);
            clearTimeout(w.timer);
            w.resolve(m);
          }
        }
      }
    });
  };
  take(child.stdout);
  take(child.stderr);
  const exited = new Promise((resolve) => child.once("exit", resolve));
  return {
    child,
    pid: child.pid,
    startedAt,
    profile,
    lines,
    env: fullEnv,
    /** The first line, already seen or to come, that matches `re`. */
    waitForLine(re, { timeoutMs = 60_000 } = {}) {
      for (const line of lines) {
        const m = re.exec(line);
        if (m) return Promise.resolve(m);
      }
      return new Promise((resolve, reject) => {
        const w = { re, resolve };
        w.timer = setTimeout(() => {
          waiters.splice(waiters.indexOf(w), 1);
          reject(new Error(`${binary}: no line like ${re} in ${timeoutMs} ms; its output:\n${lines.slice(-20).join("\n")}`));
        }, timeoutMs);
        waiters.push(w);
        exited.then((code) => {
          if (!waiters.includes(w)) return;
          waiters.splice(waiters.indexOf(w), 1);
          clearTimeout(w.timer);
          reject(new Error(`${binary} ended (${code}) before a line like ${re}; its output:\n${lines.slice(-20).join("\n")}`));
        });
      });
    },
    async stop() {
      for (const signal of ["SIGTERM", "SIGKILL"]) {
        try {
          process.kill(-child.pid, signal);
        } catch {}
        const deadline = Date.now() + 5000;
        while (alive(child.pid) && Date.now() < deadline) await sleep(50);
        if (!alive(child.pid)) break;
      }
      profile.remove();
    },
  };
}

/** The host's line for an answered call (the app's bench switch): {cmd, ok, atMs}. */
export const ANSWER_LINE = /^\[bench\] resposta (\S+) (ok|erro) (\d+)$/;
export const answerOf = (m) => ({ cmd: m[1], ok: m[2] === "ok", atMs: Number(BigInt(m[3]) / 1000n) / 1000 });
export const answerLine = (cmd) => new RegExp(`^\\[bench\\] resposta ${cmd.replace(/[|]/g, "\\|")} (ok|erro) (\\d+)$`);

/** The bare window's line for its first message. */
export const BARE_FIRST_LINE = /^first-message (\d+)$/;
export const bareAtMs = (m) => Number(BigInt(m[1]) / 1000n) / 1000;
