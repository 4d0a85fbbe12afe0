// Where the suite finds the app and keeps what it leaves behind.
import { execFileSync } from "node:child_process";
import { existsSync, mkdirSync, readFileSync, statSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";
import { fileURLToPath } from "node:url";

export const e2eDir = path.resolve(path.dirname(fileURLToPath(import.meta.url)), "..");
export const repoRoot = path.resolve(e2eDir, "..", "..");

/** The executable under test: BRIMO_E2E_APP, else the build folder's (BUILD_DIR, default build/). */
export function appBinary() {
  if (process.env.BRIMO_E2E_APP) return path.resolve(process.env.BRIMO_E2E_APP);
  const buildDir = process.env.BUILD_DIR || "build";
  return path.resolve(repoRoot, buildDir, "brimo-showboard");
}

/** Screenshots and logs of failed tests, kept as CI artifacts. */
export function artifactsDir() {
  const dir = path.resolve(process.env.BRIMO_E2E_ARTIFACTS || path.join(repoRoot, "test-artifacts"));
  mkdirSync(dir, { recursive: true });
  return dir;
}

/**
 * Whether the executable can be driven by WebKitWebDriver at all. A WebKitGTK app that lets
 * automation drive its view must answer the context's "automation-started" signal, so the signal's
 * name is in the binary; a build without the desktop shell does not have it. Anything else that goes
 * wrong once the shell is there must fail the tests, not skip them.
 */
export function automationSupport(binary = appBinary()) {
  if (!existsSync(binary)) return { ok: false, reason: `no executable at ${binary}` };
  const bytes = readFileSync(binary);
  if (!bytes.includes(Buffer.from("automation-started\0")))
    return { ok: false, reason: `${path.basename(binary)} has no --automation support yet` };
  return { ok: true };
}

/**
 * Whether the executable honours the BRIMO_TEST_* hooks: only a build configured with BRIMO_TEST_HOOKS=ON
 * (the ci preset) has the code that reads them, and with it their names.
 */
export function testHooks(binary = appBinary()) {
  if (!existsSync(binary)) return { ok: false, reason: `no executable at ${binary}` };
  if (!readFileSync(binary).includes(Buffer.from("BRIMO_TEST_SESSION_REFRESH_MS\0")))
    return { ok: false, reason: `${path.basename(binary)} was built without BRIMO_TEST_HOOKS` };
  return { ok: true };
}

let closeTool;
/** The small X11 helper that sends WM_DELETE_WINDOW, built once per run with the C compiler. */
export function wmCloseTool() {
  if (closeTool) return closeTool;
  const src = path.join(e2eDir, "lib", "wm_close.c");
  const out = path.join(tmpdir(), `brimo-e2e-wm-close-${process.getuid?.() ?? 0}-${statSync(src).mtimeMs | 0}`);
  if (!existsSync(out)) {
    const libs = execFileSync("pkg-config", ["--cflags", "--libs", "x11"], { encoding: "utf8" }).trim().split(/\s+/);
    const tmp = `${out}.${process.pid}`;
    execFileSync("cc", ["-O1", "-o", tmp, src, ...libs], { stdio: ["ignore", "inherit", "inherit"] });
    execFileSync("mv", ["-f", tmp, out]);
  }
  closeTool = out;
  return out;
}

/** The service origins the executable was built with (its page's policy names these). */
export function builtinOrigins(binary = appBinary()) {
  const defaults = {
    live: "https://live.brimo.example",
    content: "https://content.brimo.example",
    site: "https://brimo.example",
  };
  try {
    const cache = readFileSync(path.join(path.dirname(binary), "CMakeCache.txt"), "utf8");
    const read = (name) => new RegExp(`^${name}:STRING=(.*)$`, "m").exec(cache)?.[1];
    return {
      live: read("BRIMO_BUILTIN_LIVE_ORIGIN") ?? defaults.live,
      content: read("BRIMO_BUILTIN_CONTENT_ORIGIN") ?? defaults.content,
      site: read("BRIMO_BUILTIN_SITE_ORIGIN") ?? defaults.site,
    };
  } catch {
    return defaults;
  }
}
