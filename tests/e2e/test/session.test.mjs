// The signed-in session in the real app: a session the service stops accepting ends at the next
// periodic refresh, and the page hears "auth-expired" and shows the sign-in again.
import assert from "node:assert/strict";
import { test } from "node:test";
import { By } from "selenium-webdriver";
import { waitFor, withApp } from "../lib/app.mjs";
import { automationSupport, testHooks } from "../lib/paths.mjs";
import { haveServices, startServices } from "../lib/services.mjs";

const support = automationSupport();
const hooks = testHooks();
// The test shortens the refresh through a test hook.
const skip = !support.ok ? support.reason : !hooks.ok ? hooks.reason : false;

test("a session the service refuses at the periodic refresh ends on the page", { skip: skip || (!haveServices() && "no stand-in services"), timeout: 240_000 }, async (t) => {
  const services = await startServices();
  t.after(() => services.stop());
  const env = { ...services.env, BRIMO_TEST_SESSION_REFRESH_MS: "1500" };
  await withApp(t, { env }, async (app) => {
    const d = app.driver;
    const email = await waitFor("the sign-in form", () => d.findElement(By.css('input[name="email"]')).catch(() => null), { timeoutMs: 60_000 });
    await app.listen("auth-expired");
    await email.sendKeys(services.demo.email);
    await d.findElement(By.css('input[name="password"]')).sendKeys(services.demo.password);
    await d.findElement(By.css('button[type="submit"]')).click();
    await waitFor("the sidebar", () => d.executeScript(`return !!document.querySelector(".sidebar .nav-item.is-active")`), { timeoutMs: 60_000 });
    // A few refreshes rotate the tokens and keep the session.
    await new Promise((resolve) => setTimeout(resolve, 4000));
    assert.equal((await app.invoke("auth_me"))?.email, services.demo.email);

    const revoked = await fetch(services.env.BRIMO_SITE_API_URL + "/__control/revoke", { method: "POST", body: "{}" });
    assert.equal(revoked.status, 200);
    const expired = await app.waitForEvent("auth-expired", () => true, { timeoutMs: 60_000 });
    assert.equal(expired.payload, null);
    assert.equal(await app.invoke("auth_me"), null);
    await waitFor("the sign-in form again", () => d.executeScript(`return !!document.querySelector("form.auth-form")`), { timeoutMs: 30_000 });
  });
});
