// Reading what the app's page was served with, from inside the page.
import { createHash } from "node:crypto";

/** "a b; c d" -> [["a", ["b"]], ["c", ["d"]]], in order. */
export function parsePolicy(text) {
  return text
    .split(";")
    .map((d) => d.trim())
    .filter(Boolean)
    .map((d) => {
      const [name, ...sources] = d.split(/\s+/);
      return [name.toLowerCase(), sources];
    });
}

export function directive(policy, name) {
  return parsePolicy(policy).find(([n]) => n === name)?.[1] ?? null;
}

export function nonces(sources) {
  return (sources ?? []).filter((s) => /^'nonce-.+'$/.test(s)).map((s) => s.slice(7, -1));
}

export function hashes(sources) {
  return (sources ?? []).filter((s) => /^'sha256-.+'$/.test(s)).map((s) => s.slice(1, -1));
}

export function sha256Source(bytes) {
  return `sha256-${createHash("sha256").update(bytes).digest("base64")}`;
}

/**
 * The policy the current document was delivered with. A style element without a nonce breaks the
 * policy, and the violation report carries the document's policy text exactly as it arrived in the
 * response header; no other page-side interface shows the header of the document's own load.
 */
export async function documentPolicy(driver) {
  const out = await driver.executeAsyncScript(`
    const done = arguments[arguments.length - 1];
    const timer = setTimeout(() => done({ none: true }), 5000);
    document.addEventListener("securitypolicyviolation", (e) => {
      clearTimeout(timer);
      done({ policy: e.originalPolicy, directive: e.violatedDirective });
    }, { once: true });
    const probe = document.createElement("style");
    probe.textContent = "#brimo-e2e-probe { color: red }";
    document.head.appendChild(probe);
    setTimeout(() => probe.remove(), 0);`);
  if (out.none) throw new Error("an unnonced style element raised no policy violation: the page has no style policy");
  return out.policy;
}

/** The nonce attribute of the page's style elements, as the document holds it. */
export async function styleNonces(driver) {
  return driver.executeScript(`return [...document.querySelectorAll("style")].map((s) => s.nonce).filter(Boolean)`);
}

/** Fetches a same-origin resource from the page: {status, headers, base64}. */
export async function pageFetch(driver, url) {
  const out = await driver.executeAsyncScript(
    `const [url, done] = arguments;
    fetch(url, { cache: "no-store" }).then(async (r) => {
      const bytes = new Uint8Array(await r.arrayBuffer());
      let bin = "";
      for (let i = 0; i < bytes.length; i += 0x8000) bin += String.fromCharCode(...bytes.subarray(i, i + 0x8000));
      done({ status: r.status, headers: [...r.headers.entries()], base64: btoa(bin) });
    }).catch((e) => done({ error: String(e) }));`,
    url,
  );
  if (out.error) throw new Error(`fetch ${url}: ${out.error}`);
  return { status: out.status, headers: new Map(out.headers), body: Buffer.from(out.base64, "base64") };
}
