// The stand-in services of services/ as a child process, with the origins the app is pointed at.
import { spawn } from "node:child_process";
import { existsSync } from "node:fs";
import path from "node:path";
import readline from "node:readline";
import { repoRoot } from "./paths.mjs";

const ENV_FOR = {
  auth: ["BRIMO_SITE_API_URL"],
  content: ["BRIMO_CONTENT_SERVER_URL"],
  live: ["BRIMO_SERVER_URL"],
};

export const servicesEntry = path.join(repoRoot, "services", "index.mjs");
export const haveServices = () => existsSync(servicesEntry);

/**
 * Starts every stand-in service (`env` is added to their environment, e.g. BRIMO_STAND_IN_STATE_DIR
 * to keep the sign-in service's tokens in a folder); resolves once the demo account line arrived with
 * {env (the BRIMO_* origins), demo {email, password}, ports, stop()}.
 */
export async function startServices({ timeoutMs = 30_000, env: extraEnv = {} } = {}) {
  const child = spawn(process.execPath, [servicesEntry], {
    stdio: ["ignore", "pipe", "pipe"],
    cwd: path.dirname(servicesEntry),
    env: { ...process.env, ...extraEnv },
  });
  const stderr = [];
  child.stderr.on("data", (b) => stderr.push(String(b)));
  const lines = readline.createInterface({ input: child.stdout });
  const env = {};
  const ports = {};
  const ready = new Promise((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error("the stand-in services did not start: " + stderr.join(""))), timeoutMs);
    child.once("exit", (code) => {
      clearTimeout(timer);
      reject(new Error(`the stand-in services ended (${code}): ${stderr.join("")}`));
    });
    lines.on("line", (line) => {
      let msg;
      try {
        msg = JSON.parse(line);
      } catch {
        return;
      }
      if (msg.env && typeof msg.env === "object") Object.assign(env, msg.env);
      if (msg.service && msg.port) {
        ports[msg.service] = msg.port;
        for (const name of ENV_FOR[msg.service] ?? []) env[name] ??= `http://127.0.0.1:${msg.port}`;
      }
      if (msg.demo) {
        clearTimeout(timer);
        child.removeAllListeners("exit");
        resolve(msg.demo);
      }
    });
  });
  const demo = await ready;
  return {
    env,
    ports,
    demo,
    stop: () =>
      new Promise((resolve) => {
        if (child.exitCode !== null) return resolve();
        child.once("exit", () => resolve());
        child.kill("SIGTERM");
        setTimeout(() => child.kill("SIGKILL"), 5000).unref();
      }),
  };
}
