// Serves the built page the way the host does: the configured content security policy with the
// bundle's hash in script-src and a fresh style nonce per HTML response.
import { createHash, randomBytes } from "node:crypto";
import { readFileSync, existsSync } from "node:fs";
import { createServer } from "node:http";
import { extname, join, normalize, resolve } from "node:path";
import { pageBuildSettings } from "../../build-settings.mjs";

const uiDir = resolve(new URL("../..", import.meta.url).pathname);
export const distDir = join(uiDir, "dist");
const STYLE_NONCE_PLACEHOLDER = "__BRIMO_STYLE_NONCE__";

/** The built-in origins the page was built with (the host's build settings). */
export function builtinOrigins() {
  const settings = pageBuildSettings();
  return { live: settings.BRIMO_BUILTIN_LIVE_ORIGIN, content: settings.BRIMO_BUILTIN_CONTENT_ORIGIN };
}

export function basePolicy({ live, content }) {
  const wss = live.replace(/^https:/, "wss:");
  return [
    ["default-src", "'self'"],
    ["connect-src", `'self' ${live} ${wss} ${content}`],
    ["img-src", `'self' ${live} ${content} data: blob: https:`],
    ["media-src", `'self' ${live} blob:`],
    ["style-src", "'self' 'unsafe-inline'"],
    ["script-src", "'self' 'unsafe-inline'"],
    ["frame-src", live],
  ];
}

function bundlePath(html) {
  const m = html.match(/<script[^>]+src="\.?\/?(assets\/[^"]+\.js)"/);
  if (!m) throw new Error("no script bundle named in index.html");
  return m[1];
}

export function pagePolicy(html, nonce) {
  const bundle = readFileSync(join(distDir, bundlePath(html)));
  const hash = "'sha256-" + createHash("sha256").update(bundle).digest("base64") + "'";
  return basePolicy(builtinOrigins())
    .map(([name, sources]) => {
      if (name === "script-src") return `${name} ${sources} ${hash}`;
      if (name === "style-src") return `${name} ${sources} 'nonce-${nonce}'`;
      return `${name} ${sources}`;
    })
    .join("; ");
}

const TYPES = {
  ".html": "text/html; charset=utf-8",
  ".js": "text/javascript; charset=utf-8",
  ".css": "text/css; charset=utf-8",
  ".png": "image/png",
  ".svg": "image/svg+xml",
};

/** Starts the server on a free port; resolves with {url, close, lastPolicy}. */
export async function startPageServer() {
  if (!existsSync(join(distDir, "index.html"))) throw new Error("ui/dist is missing: build the page first");
  const state = { lastPolicy: "" };
  const server = createServer((req, res) => {
    const path = decodeURIComponent(new URL(req.url, "http://x").pathname);
    let file = normalize(join(distDir, path));
    if (!file.startsWith(distDir) || path === "/" || !existsSync(file) || !extname(file)) file = join(distDir, "index.html");
    const type = TYPES[extname(file)] ?? "application/octet-stream";
    if (file.endsWith("index.html")) {
      const nonce = randomBytes(16).toString("base64");
      const html = readFileSync(file, "utf8").replaceAll(STYLE_NONCE_PLACEHOLDER, nonce);
      state.lastPolicy = pagePolicy(html, nonce);
      res.writeHead(200, { "Content-Type": type, "Content-Security-Policy": state.lastPolicy, "Cache-Control": "no-store" });
      res.end(html);
      return;
    }
    res.writeHead(200, { "Content-Type": type, "Cache-Control": "no-store" });
    res.end(readFileSync(file));
  });
  await new Promise((ok) => server.listen(0, "127.0.0.1", ok));
  const { port } = server.address();
  return {
    url: `http://127.0.0.1:${port}/`,
    state,
    close: () => new Promise((ok) => server.close(ok)),
  };
}
