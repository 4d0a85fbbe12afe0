// The trusted-artifact catalogue for an install in the real app: a local HTTPS host answers for the
// catalogue's built-in address with a certificate made here, reached through the test-only hooks
// BRIMO_TEST_TRUST_CA and BRIMO_TEST_TRUST_CONNECT_TO (honoured only by test builds).
import assert from "node:assert/strict";
import { execFileSync, spawn } from "node:child_process";
import { renameSync, writeFileSync } from "node:fs";
import path from "node:path";
import { createInterface } from "node:readline";
import { repoRoot } from "./paths.mjs";

export const CATALOG_URL = new URL("https://raw.codehost.example/rivivovevo/RivivOvevoTrust/main/artifacts.json");

/** A self-signed certificate for the catalogue's host name, its own trust anchor. */
function certificate(dir) {
  const key = path.join(dir, "host.key");
  const cert = path.join(dir, "host.pem");
  execFileSync("openssl", [
    "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-days", "2",
    "-subj", `/CN=${CATALOG_URL.hostname}`, "-addext", `subjectAltName=DNS:${CATALOG_URL.hostname}`,
    "-keyout", key, "-out", cert,
  ], { stdio: "ignore" });
  return { key, cert };
}

async function startHttpsHost(opts) {
  const child = spawn("node", [path.join(repoRoot, "tests/integration/trust/https_host.mjs"), JSON.stringify(opts)], { stdio: ["ignore", "pipe", "inherit"] });
  const port = await new Promise((resolve, reject) => {
    const lines = createInterface({ input: child.stdout });
    lines.on("line", (l) => l.startsWith("PORT ") && resolve(l.slice(5).trim()));
    child.once("exit", (code) => reject(new Error(`the HTTPS host ended (${code})`)));
  });
  return { port, stop: () => child.kill() };
}

/**
 * Serves a catalogue listing `artifacts` ({id, file, size, sha256}); answers the app's environment
 * additions and stop(). Its files live in `dir`.
 */
export async function startTrustCatalog(dir, artifacts) {
  const { key, cert } = certificate(dir);
  const routes = path.join(dir, "routes.json");
  const catalog = { schemaVersion: 1, manifestVersion: 1, algorithm: "sha256", artifacts };
  writeFileSync(routes + ".tmp", JSON.stringify({ [CATALOG_URL.pathname]: { text: JSON.stringify(catalog) } }));
  renameSync(routes + ".tmp", routes);
  const host = await startHttpsHost({ key, cert, routes });
  return {
    env: { BRIMO_TEST_TRUST_CA: cert, BRIMO_TEST_TRUST_CONNECT_TO: `${CATALOG_URL.hostname}:443:127.0.0.1:${host.port}` },
    stop: host.stop,
  };
}

/** A control call of a stand-in service; its JSON answer. */
export async function control(base, name, body) {
  const res = await fetch(`${base}/__control/${name}`, { method: "POST", headers: { "content-type": "application/json" }, body: JSON.stringify(body) });
  assert.equal(res.status, 200, `control ${name}`);
  return res.json();
}
