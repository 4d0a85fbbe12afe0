// The test's own reader of key presses at the X server (XInput2 raw events), built once per run with
// the C compiler: independent of the app and of its key synthesis.
import { execFileSync, spawn } from "node:child_process";
import { existsSync, statSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";
import readline from "node:readline";
import { fileURLToPath } from "node:url";

const here = path.dirname(fileURLToPath(import.meta.url));
let tool;

export function xi2KeysTool() {
  if (tool) return tool;
  const src = path.join(here, "xi2_keys.c");
  const out = path.join(tmpdir(), `brimo-e2e-xi2-keys-${process.getuid?.() ?? 0}-${statSync(src).mtimeMs | 0}`);
  if (!existsSync(out)) {
    const libs = execFileSync("pkg-config", ["--cflags", "--libs", "x11", "xi"], { encoding: "utf8" }).trim().split(/\s+/);
    const tmp = `${out}.${process.pid}`;
    execFileSync("cc", ["-O1", "-o", tmp, src, ...libs], { stdio: ["ignore", "inherit", "inherit"] });
    execFileSync("mv", ["-f", tmp, out]);
  }
  tool = out;
  return out;
}

/**
 * Starts the reader on the display of `env`; resolves once it listens. presses holds
 * {key, serverMs, monotonicUs, at} in arrival order (`at`: this process's performance.now()).
 */
export async function startKeyReader(env) {
  const child = spawn(xi2KeysTool(), [], { env, stdio: ["pipe", "pipe", "pipe"] });
  const presses = [];
  const waiters = new Set();
  let stderr = "";
  child.stderr.on("data", (b) => (stderr += String(b)));
  const ready = new Promise((resolve, reject) => {
    child.once("exit", (code) => reject(new Error(`key reader ended (${code}): ${stderr}`)));
    readline.createInterface({ input: child.stdout }).on("line", (line) => {
      if (line === "READY") return resolve();
      const m = /^PRESS (\S+) (\d+) (\d+)$/.exec(line);
      if (!m) return;
      presses.push({ key: m[1], serverMs: Number(m[2]), monotonicUs: Number(m[3]), at: performance.now() });
      for (const w of waiters) w();
    });
  });
  await ready;
  return {
    presses,
    /** Resolves with the first press of `key` after index `from`, or rejects after timeoutMs. */
    next(key, from = 0, timeoutMs = 30_000) {
      return new Promise((resolve, reject) => {
        const check = () => {
          const hit = presses.slice(from).find((p) => p.key === key);
          if (!hit) return false;
          waiters.delete(check);
          clearTimeout(timer);
          resolve(hit);
          return true;
        };
        const timer = setTimeout(() => {
          waiters.delete(check);
          reject(new Error(`no ${key} press within ${timeoutMs} ms (saw ${presses.map((p) => p.key).join(",")})`));
        }, timeoutMs);
        if (!check()) waiters.add(check);
      });
    },
    stop() {
      child.stdin.end();
      if (child.exitCode === null) child.kill("SIGTERM");
    },
  };
}
