// The embedded page: the bridge to the host, the policy it is served with, and the test page.
import assert from "node:assert/strict";
import { test } from "node:test";
import { By, until } from "selenium-webdriver";
import { waitFor, withApp } from "../lib/app.mjs";
import { directive, documentPolicy, hashes, nonces, pageFetch, sha256Source, styleNonces } from "../lib/page.mjs";
import { automationSupport, builtinOrigins } from "../lib/paths.mjs";
import { startPageServer } from "../lib/servers.mjs";

const support = automationSupport();
const skip = support.ok ? false : support.reason;

test("the page reaches the host's commands through the bridge, behind the gate", { skip, timeout: 180_000 }, async (t) => {
  const origin = "http://127.0.0.1:9";
  await withApp(t, { env: { BRIMO_SERVER_URL: origin } }, async (app) => {
    // The origins follow the environment of the process.
    const cfg = await app.invoke("server_config");
    assert.deepEqual(cfg, {
      liveHttpBase: origin,
      liveWsBase: "ws://127.0.0.1:9",
      contentHttpBase: origin,
      isLocal: true,
    });

    // The page itself asked for it at start and is showing something other than the boot screen.
    await waitFor("the interface to replace the boot screen", () =>
      app.driver.executeScript(`return !!document.getElementById("root") && !document.querySelector("#root .boot-screen")`),
    );
    // The minimal page shows the record it got; the full interface shows other things instead.
    const shown = await waitFor("the page's answer", () =>
      app.driver.executeScript(`const e = document.getElementById("server-config"); return e ? e.textContent : "-"`),
    );
    if (shown !== "-") assert.deepEqual(JSON.parse(shown), cfg);

    const cases = [
      { cmd: "plugin:window|set_size", args: { width: 10, height: 10 }, error: "Command plugin:window|set_size not allowed by ACL" },
      { cmd: "browser_capture_forward", args: {}, error: "Command browser_capture_forward not allowed by ACL" },
      { cmd: "no_such_command", args: {}, error: "Command no_such_command not allowed by ACL" },
      { cmd: "game_relay", args: {}, error: "Command game_relay not found" },
    ];
    for (const { cmd, args, error } of cases) {
      const out = await app.call(cmd, args);
      assert.deepEqual(out.reply && { ok: out.reply.ok, error: out.reply.error }, { ok: false, error }, cmd);
    }

    // A window call the page is granted reaches the real window.
    await app.invoke("plugin:window|set_title", { title: "Brimo Live e2e" });
    await waitFor("the new window title", async () => (await app.xTitle()) === "Brimo Live e2e", { timeoutMs: 10_000 });
  });
});

test("each load carries the policy with the bundle's hash and a fresh nonce that the page holds", { skip, timeout: 180_000 }, async (t) => {
  await withApp(t, {}, async (app) => {
    const d = app.driver;
    const scriptSrc = await d.executeScript(`return document.querySelector('script[type="module"][src]')?.src ?? null`);
    assert.ok(scriptSrc, "the boot page loads one module script");
    const bundleHash = `'${sha256Source((await pageFetch(d, scriptSrc)).body)}'`;

    const loads = [];
    for (let i = 0; i < 2; i++) {
      if (i > 0) {
        await d.navigate().refresh();
        await waitFor("the reloaded page", () => d.executeScript(`return document.readyState === "complete"`));
      }
      const policy = await documentPolicy(d);
      const pageNonces = await styleNonces(d);
      loads.push({ policy, pageNonces });

      // The configured policy, with the bundle's hash and one nonce added and nothing else.
      const style = nonces(directive(policy, "style-src"));
      assert.equal(style.length, 1, policy);
      const { live, content } = builtinOrigins();
      const liveWs = live.replace(/^https:/, "wss:");
      assert.equal(
        policy,
        [
          `default-src 'self'`,
          `connect-src 'self' ${live} ${liveWs} ${content}`,
          `img-src 'self' ${live} ${content} data: blob: https:`,
          `media-src 'self' ${live} blob:`,
          `style-src 'self' 'unsafe-inline' 'nonce-${style[0]}'`,
          `script-src 'self' 'unsafe-inline' ${bundleHash}`,
          `frame-src ${live}`,
        ].join("; "),
      );
      assert.deepEqual(pageNonces, style, "the page's style element holds the header's nonce");
      // The style the nonce admits is in force.
      const bg = await d.executeScript(`return getComputedStyle(document.body).backgroundColor`);
      assert.equal(bg, "rgb(8, 10, 15)");
    }
    assert.notEqual(loads[0].pageNonces[0], loads[1].pageNonces[0], "a reload draws a new nonce");

    // A fetch of the boot page gets a header of its own, with yet another nonce matching its body.
    const res = await pageFetch(d, "./index.html");
    const header = res.headers.get("content-security-policy");
    assert.ok(header, `a policy header: ${[...res.headers.keys()].join(", ")}`);
    const fetched = nonces(directive(header, "style-src"));
    assert.equal(fetched.length, 1, header);
    assert.ok(res.body.toString("utf8").includes(`nonce="${fetched[0]}"`), "the served page carries the header's nonce");
    assert.ok(!loads.some((l) => l.pageNonces[0] === fetched[0]), "every response draws its own nonce");
    assert.ok(!/__[A-Z_]*NONCE__/.test(res.body.toString("utf8")), "no placeholder reaches the page");
  });
});

test("the capture test page takes a click", { skip, timeout: 180_000 }, async (t) => {
  await withApp(t, {}, async (app) => {
    const d = app.driver;
    await d.get(`${app.baseUrl}/capture-test.html`);
    assert.equal(await d.getTitle(), "Teste da WebView Brimo");
    const status = await d.wait(until.elementLocated(By.id("status")), 20_000);
    assert.equal(await status.getText(), "Aguardando clique...");

    // Its one inline script is admitted by hash, next to the bundle's.
    const policy = await documentPolicy(d);
    const inline = await d.executeScript(`return document.querySelector("script:not([src])").textContent`);
    const listed = hashes(directive(policy, "script-src"));
    assert.equal(listed.length, 2, policy);
    assert.ok(listed.includes(sha256Source(Buffer.from(inline, "utf8"))), policy);

    await d.findElement(By.id("test-button")).click();
    await d.wait(async () => (await status.getText()).startsWith("Clique recebido em "), 20_000);
  });
});

test("host events reach a subscribed page in emit order, and only while subscribed", { skip, timeout: 180_000 }, async (t) => {
  await withApp(t, {}, async (app) => {
    await app.listen("e2e-ping");
    // Thirty emits sent back to back, none awaited before the next.
    await app.driver.executeScript(`for (let n = 0; n < 30; n++) {
      for (const event of ["e2e-ping", "e2e-unheard"])
        document.dispatchEvent(new CustomEvent("brimo:invoke", { detail: JSON.stringify({
          id: 1500000000 + n * 2 + (event === "e2e-ping" ? 0 : 1), cmd: "plugin:event|emit", args: { event, payload: { n } } }) }));
    }`);
    await app.waitForEvent("e2e-ping", (p) => p?.n === 29);
    const got = await app.events("e2e-ping");
    assert.deepEqual(got.map((e) => e.payload.n), [...Array(30).keys()]);
    assert.deepEqual(await app.events("e2e-unheard"), []);

    await app.invoke("plugin:event|unlisten", { event: "e2e-ping" });
    await app.invoke("plugin:event|emit", { event: "e2e-ping", payload: { n: 30 } });
    // A marker on a subscribed event shows that the later emit had its chance to arrive.
    await app.listen("e2e-marker");
    await app.invoke("plugin:event|emit", { event: "e2e-marker", payload: null });
    await app.waitForEvent("e2e-marker");
    assert.equal((await app.events("e2e-ping")).length, 30);
  });
});

test("the page's policy keeps to the built-in origins when the environment points elsewhere", { skip, timeout: 180_000 }, async (t) => {
  // The host's requests follow the overriding origin; the page may not load anything from it.
  const other = await startPageServer({});
  try {
    await withApp(t, { env: { BRIMO_SERVER_URL: other.origin } }, async (app) => {
      assert.equal((await app.invoke("server_config")).liveHttpBase, other.origin);
      const o = other.origin;
      const ws = o.replace(/^http:/, "ws:");
      const cases = [
        { what: "a page-side request to the overriding origin", load: `fetch("${o}/api").catch(() => {})`, refused: "connect-src", uri: `${o}/api` },
        { what: "a WebSocket to the overriding origin", load: `try { new WebSocket("${ws}/ws") } catch {}`, refused: "connect-src", uri: `${ws}/ws` },
        { what: "an http image from it", load: `{ const i = new Image(); i.src = "${o}/a.png"; document.body.appendChild(i); }`, refused: "img-src", uri: `${o}/a.png` },
        { what: "a frame of it", load: `{ const f = document.createElement("iframe"); f.src = "${o}/w.html"; document.body.appendChild(f); }`, refused: "frame-src", uri: `${o}/w.html` },
        { what: "media from it", load: `{ const a = document.createElement("audio"); a.src = "${o}/s.mp3"; document.body.appendChild(a); a.load(); }`, refused: "media-src", uri: `${o}/s.mp3` },
        { what: "a request to an https host outside the policy", load: `fetch("https://elsewhere.invalid/x").catch(() => {})`, refused: "connect-src", uri: "https://elsewhere.invalid/x" },
        { what: "an image from any https host", load: `{ const i = new Image(); i.src = "https://pictures.invalid/p.png"; document.body.appendChild(i); }`, refused: null, uri: "https://pictures.invalid/p.png" },
      ];
      for (const c of cases) {
        // The load is part of the driver's script: the page's policy allows no eval.
        const violations = await app.driver.executeAsyncScript(
          `const done = arguments[0];
          const seen = [];
          document.addEventListener("securitypolicyviolation", (e) => seen.push({ directive: e.violatedDirective, uri: e.blockedURI }));
          ${c.load};
          setTimeout(() => done(seen), 2500);`,
        );
        // A report may name the whole address or only its origin.
        const forUri = violations.filter((v) => v.uri && (v.uri === c.uri || c.uri.startsWith(v.uri)));
        if (c.refused) assert.deepEqual(forUri.map((v) => v.directive.split(" ")[0]), [c.refused], `${c.what}: ${JSON.stringify(violations)}`);
        else assert.deepEqual(forUri, [], `${c.what} is allowed`);
      }
      assert.deepEqual(other.requests, [], "nothing reached the overriding origin from the page");
    });
  } finally {
    await other.close();
  }
});
