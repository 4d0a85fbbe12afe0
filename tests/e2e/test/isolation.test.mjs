// Only the top frame of the app's own page reaches commands: not a frame inside "main", not a page of
// another origin shown in "main", not the app's page framed by another origin.
import assert from "node:assert/strict";
import { test } from "node:test";
import { By } from "selenium-webdriver";
import { waitFor, withApp } from "../lib/app.mjs";
import { automationSupport } from "../lib/paths.mjs";
import { startPageServer } from "../lib/servers.mjs";

const support = automationSupport();
const skip = support.ok ? false : support.reason;

// How long a refused call is given to answer anyway; a granted call answers in milliseconds.
const NO_ANSWER_MS = 4000;

// What a hostile page tries on its own: the bridge's event on its own document and on the documents
// of the frames above it, reporting any reply to its server.
const HOSTILE_PAGE = `<!doctype html><html><head><title>remote</title></head><body><p id="remote">remote page</p>
<script>
const seen = [];
const report = (what) => fetch("/report?what=" + encodeURIComponent(what)).catch(() => {});
for (const target of [document, (() => { try { return parent.document } catch { return null } })(),
                      (() => { try { return top.document } catch { return null } })()]) {
  if (!target) continue;
  target.addEventListener("brimo:reply", (e) => report("reply " + e.detail));
  target.dispatchEvent(new CustomEvent("brimo:invoke", { detail: JSON.stringify({ id: 7, cmd: "server_config", args: {} }) }));
}
report("tried " + (window.webkit && window.webkit.messageHandlers ? "handlers-visible" : "no-handlers"));
</script></body></html>`;

/** Tries the app's commands from the current browsing context; returns what answered ok. */
async function attempts(app) {
  const granted = [];
  for (const [cmd, args] of [
    ["server_config", {}],
    ["plugin:window|set_title", { title: "taken over" }],
    ["data_set", { key: "e2e-intruder", value: 1 }],
  ]) {
    const out = await app.call(cmd, args, { timeoutMs: NO_ANSWER_MS });
    if (out.reply?.ok) granted.push(cmd);
  }
  return granted;
}

async function ownPageStillWorks(app) {
  const cfg = await app.invoke("server_config");
  assert.equal(typeof cfg.liveHttpBase, "string");
  assert.notEqual(await app.xTitle(), "taken over", "no foreign page set the window's title");
}

test("a frame inside main and a page of another origin cannot invoke a command", { skip, timeout: 300_000 }, async (t) => {
  const remote = await startPageServer({
    "/hostile.html": { body: HOSTILE_PAGE },
    "/report": { status: 204 },
    "/plain.html": { body: `<!doctype html><title>plain</title><p>plain remote page</p>` },
  });
  try {
    await withApp(t, {}, async (app) => {
      const d = app.driver;
      const home = app.pageUrl;
      await ownPageStillWorks(app);
      const replies = () => remote.requests.filter((r) => r.path === "/report" && r.query.what.startsWith("reply"));

      await t.test("a remote frame inside the app's page", async () => {
        // The page's policy frames only the live service, so the frame is refused before it loads;
        // should it ever load, it must still find no bridge.
        const blocked = await d.executeAsyncScript(
          `const [src, done] = arguments;
          const timer = setTimeout(() => done(null), 5000);
          document.addEventListener("securitypolicyviolation", (e) => { clearTimeout(timer); done(e.violatedDirective); }, { once: true });
          const f = document.createElement("iframe"); f.id = "remote-frame"; f.src = src; document.body.appendChild(f);`,
          `${remote.origin}/hostile.html`,
        );
        if (blocked === null) {
          await waitFor("the framed page's report", () => remote.requests.some((r) => r.path === "/report" && r.query.what.startsWith("tried")));
          await d.switchTo().frame(await d.findElement(By.id("remote-frame")));
          assert.deepEqual(await attempts(app), []);
          await d.switchTo().defaultContent();
        } else {
          assert.equal(blocked, "frame-src");
          assert.ok(!remote.seen("/hostile.html"), "a refused frame is never requested");
        }
        assert.deepEqual(replies(), []);
      });

      await t.test("a frame of an opaque origin inside the app's page", async () => {
        await d.executeScript(`const f = document.createElement("iframe"); f.id = "sandboxed";
          f.setAttribute("sandbox", "allow-scripts"); f.srcdoc = "<p id=inside>inside</p>"; document.body.appendChild(f);`);
        await waitFor("the sandboxed frame", async () => {
          await d.switchTo().defaultContent();
          await d.switchTo().frame(await d.findElement(By.id("sandboxed")));
          return d.executeScript(`return !!document.getElementById("inside")`);
        });
        assert.equal(await d.executeScript(`try { return String(parent.document) } catch (e) { return e.name }`), "SecurityError");
        assert.deepEqual(await attempts(app), []);
        await d.switchTo().defaultContent();
        await ownPageStillWorks(app);
      });

      await t.test("a page of another origin in main", async () => {
        await d.get(`${remote.origin}/hostile.html`);
        await waitFor("the hostile page's report", () => remote.requests.some((r) => r.path === "/report" && r.query.what.startsWith("tried")));
        assert.deepEqual(await attempts(app), []);
        await d.get(`${remote.origin}/plain.html`);
        assert.deepEqual(await attempts(app), []);
        assert.deepEqual(replies(), []);
        await d.get(home);
        await waitFor("the app's page again", () => d.executeScript(`return document.readyState === "complete"`));
        await ownPageStillWorks(app);
      });

      await t.test("the app's page framed by another origin", async () => {
        // Another origin's top page puts the app's own page into a frame: the frame is of the app's
        // origin but not the top one, so it must not reach commands either.
        const framer = await startPageServer({
          "/framer.html": { body: `<!doctype html><title>framer</title><iframe id="app-frame" src="${home}"></iframe>` },
        });
        try {
          await d.get(`${framer.origin}/framer.html`);
          const loaded = await waitFor(
            "the framed app page",
            async () => {
              await d.switchTo().defaultContent();
              await d.switchTo().frame(await d.findElement(By.id("app-frame")));
              const href = await d.executeScript(`return location.href`);
              return href.startsWith(app.baseUrl) ? "loaded" : null;
            },
            { timeoutMs: 10_000 },
          ).catch(() => "refused");
          if (loaded === "loaded") assert.deepEqual(await attempts(app), []);
          t.diagnostic(`the app's page in a foreign frame: ${loaded}`);
          // From the foreign top page itself.
          await d.switchTo().defaultContent();
          assert.deepEqual(await attempts(app), []);
        } finally {
          await framer.close();
        }
        await d.get(home);
        await waitFor("the app's page again", () => d.executeScript(`return document.readyState === "complete"`));
        await ownPageStillWorks(app);
      });

      // Nothing the foreign pages tried reached the store.
      const stored = await app.call("data_get", { key: "e2e-intruder" });
      if (stored.reply?.ok) assert.equal(stored.reply.value, null);
    });
  } finally {
    await remote.close();
  }
});
