// The page in Debian's Chromium, served with the real policy, talking to the scripted fake host.
import assert from "node:assert/strict";
import { describe, it } from "node:test";
import { hostCalls, hostEmit, hostHeld, hostRelease, hostSetAnswer, hostStore, hostTitles, uiMessageError } from "../fake-host/index.mjs";
import { pageSuite } from "../support/suite.mjs";

const suite = pageSuite();

const USER = { id: "u-1", email: "streamer@example.com", name: "Streamer" };

/** Opens the page; every test ends by checking that nothing was refused by the policy. */
async function withPage(hostConfig, body, options) {
  const session = await suite.open(hostConfig, options);
  try {
    await body(session.page, session);
    assert.deepEqual(session.policyViolations(), [], "policy violations in the console");
    if (!options?.allowPageErrors) assert.deepEqual(session.pageErrors, [], "uncaught page errors");
  } finally {
    await session.close();
  }
}

/** Waits for a call of cmd whose arguments hold every entry of `args` (and the given outcome). */
const waitForCall = (page, cmd, { args = {}, outcome } = {}) =>
  page.waitForFunction(
    ([c, a, o]) =>
      window.__fakeHost
        .callsOf(c)
        .some((call) => (!o || call.outcome === o) && Object.entries(a).every(([k, v]) => call.args[k] === v)),
    [cmd, args, outcome ?? null],
  );

async function signIn(page, email = USER.email) {
  await page.getByLabel("Email").fill(email);
  await page.getByLabel("Password").fill("secret-password");
  await page.getByRole("button", { name: "Sign in", exact: true }).click();
}

describe("start-up", () => {
  it("shows the global error screen, escaped, when server_config fails", async () => {
    await withPage({ answers: { server_config: { error: "<img src=x onerror=alert(1)> & 'quoted' \"too\"" } } }, async (page) => {
      await page.getByText("Global interface error").waitFor();
      await page.getByText("The app caught an error outside React.").waitFor();
      const detail = await page.locator(".fatal-detail").textContent();
      assert.equal(detail, "<img src=x onerror=alert(1)> & 'quoted' \"too\"");
      assert.equal(await page.locator("#root img").count(), 0);
      await page.getByRole("button", { name: "Reload app" }).waitFor();
    });
  });

  it("stops the start-up on an incomplete server configuration", async () => {
    const config = { liveHttpBase: "http://a", liveWsBase: "ws://a", contentHttpBase: "" };
    await withPage({ answers: { server_config: { value: config } } }, async (page) => {
      await page.getByText("Global interface error").waitFor();
      assert.equal((await hostCalls(page, "auth_boot")).length, 0);
    });
  });

  for (const [name, answer] of [
    ["answers null", { value: null }],
    ["fails", { error: uiMessageError("rust.auth.required", "Your session has expired. Sign in again.") }],
  ]) {
    it(`shows sign-in when auth_boot ${name}`, async () => {
      await withPage({ answers: { auth_boot: answer } }, async (page) => {
        await page.getByText("Sign in with your Brimo account").waitFor();
        assert.equal(await page.locator(".sidebar").count(), 0);
      });
    });
  }

  it("replaces the page with the global error screen on an error that escaped", async () => {
    for (const raise of [
      () => setTimeout(() => Promise.reject(new Error("late <b>rejection</b>")), 0),
      () => setTimeout(() => { throw new Error("late <b>rejection</b>"); }, 0),
    ]) {
      await withPage(
        {},
        async (page) => {
          await page.getByText("Sign in with your Brimo account").waitFor();
          await page.evaluate(raise);
          await page.getByText("Global interface error").waitFor();
          assert.equal(await page.locator(".fatal-detail").textContent(), "late <b>rejection</b>");
          assert.equal(await page.locator(".auth-form").count(), 0);
        },
        { allowPageErrors: true },
      );
    }
  });

  it("forces a repaint when the page becomes visible again", async () => {
    await withPage({}, async (page) => {
      await page.getByText("Sign in with your Brimo account").waitFor();
      const seen = await page.evaluate(
        () =>
          new Promise((resolve) => {
            const classes = [];
            const observer = new MutationObserver(() => {
              classes.push(document.body.className);
              if (!document.body.classList.contains("force-repaint")) {
                observer.disconnect();
                resolve({ classes, opacity: getComputedStyle(document.body).opacity });
              }
            });
            observer.observe(document.body, { attributes: true, attributeFilter: ["class"] });
            document.dispatchEvent(new Event("visibilitychange"));
          }),
      );
      assert.deepEqual(seen.classes, ["force-repaint", ""]);
      assert.equal(seen.opacity, "1");
    });
  });

  it("suppresses the browser's context menu", async () => {
    await withPage({}, async (page) => {
      await page.getByText("Sign in with your Brimo account").waitFor();
      const prevented = await page.evaluate(() => {
        const event = new MouseEvent("contextmenu", { bubbles: true, cancelable: true });
        document.body.dispatchEvent(event);
        return event.defaultPrevented;
      });
      assert.equal(prevented, true);
    });
  });
});

describe("sign-in screen", () => {
  it("masks the remembered e-mail until the first keystroke", async () => {
    await withPage({ store: { "auth-login-email": "  remembered@example.com " } }, async (page) => {
      const field = page.locator('input[name="email"]');
      await page.waitForFunction(() => document.querySelector('input[name="email"]')?.value === "remembered@example.com");
      assert.equal(await field.getAttribute("type"), "password");
      assert.equal(await field.getAttribute("autocomplete"), "off");

      const eye = page.getByRole("button", { name: "Show", exact: true });
      assert.equal(await eye.getAttribute("aria-pressed"), "false");
      await eye.click();
      assert.equal(await field.getAttribute("type"), "email");
      assert.equal(await page.getByRole("button", { name: "Hide", exact: true }).getAttribute("aria-pressed"), "true");

      // Leaving the window masks the remembered text again.
      await page.evaluate(() => window.dispatchEvent(new Event("blur")));
      await page.waitForFunction(() => document.querySelector('input[name="email"]').type === "password");

      // The first keystroke unmasks it for good.
      await field.press("End");
      await field.press("x");
      assert.equal(await field.getAttribute("type"), "email");
      assert.equal(await field.inputValue(), "remembered@example.comx");
      await page.evaluate(() => window.dispatchEvent(new Event("blur")));
      await page.waitForTimeout(100);
      assert.equal(await field.getAttribute("type"), "email");
    });
  });

  it("ignores a remembered e-mail that arrives after the user typed", async () => {
    await withPage({ answers: { data_get: { hold: true } } }, async (page) => {
      const field = page.locator('input[name="email"]');
      await field.waitFor();
      await field.fill("typed@example.com");
      await hostSetAnswer(page, "data_get", { value: null });
      while (await hostRelease(page, "data_get", { value: "stored@example.com" }));
      await page.waitForTimeout(100);
      assert.equal(await field.inputValue(), "typed@example.com");
      assert.equal(await field.getAttribute("type"), "email");
    });
  });

  it("shows a failed sign-in translated with its parameters", async () => {
    const tooMany = uiMessageError("rust.auth.tooManyAttemptsWait", "Too many sign-in attempts. Try again in {seconds}s.", { seconds: 30 });
    const cases = [
      { name: "English", store: {}, catalog: null, error: tooMany, shows: "Too many sign-in attempts. Try again in 30s." },
      {
        name: "a catalogue",
        store: { "settings-language": "pt-BR" },
        catalog: { value: { messages: { "rust.auth.tooManyAttemptsWait": "Muitas tentativas. Tente de novo em {seconds}s." } } },
        error: tooMany,
        shows: "Muitas tentativas. Tente de novo em 30s.",
      },
      { name: "no code", store: {}, catalog: null, error: "network unreachable", shows: "Invalid email or password." },
    ];
    for (const c of cases) {
      const answers = { auth_login: { error: c.error } };
      if (c.catalog) answers.i18n_catalog = c.catalog;
      await withPage({ store: c.store, answers }, async (page) => {
        if (c.catalog) await waitForCall(page, "i18n_catalog");
        await signIn(page);
        const line = page.locator(".form-error");
        await line.waitFor();
        assert.equal(await line.textContent(), c.shows, c.name);
        assert.equal(await page.getByRole("button", { name: "Sign in", exact: true }).isEnabled(), true);
      });
    }
  });

  it("is busy while signing in, then shows the shell and remembers the e-mail", async () => {
    await withPage({ answers: { auth_login: { hold: true } } }, async (page) => {
      await signIn(page, "  streamer@example.com ");
      await page.getByRole("button", { name: "Signing in..." }).waitFor();
      assert.equal(await page.locator('input[name="password"]').isDisabled(), true);
      assert.equal(await page.getByRole("button", { name: "Create an account on the website" }).isDisabled(), true);
      const [login] = await hostCalls(page, "auth_login");
      assert.deepEqual(login.args, { email: "streamer@example.com", password: "secret-password" });
      await hostRelease(page, "auth_login", { value: { ...USER, email: " Streamer@Example.com " } });
      await page.locator(".sidebar").waitFor();
      assert.equal((await hostStore(page))["auth-login-email"], "Streamer@Example.com");
    });
  });

  it("returns to sign-in when the session expires", async () => {
    await withPage({ answers: { auth_boot: { value: USER } } }, async (page) => {
      await page.locator(".sidebar").waitFor();
      await page.waitForFunction(() => window.__fakeHost.isListening("auth-expired"));
      await hostEmit(page, "auth-expired", null);
      await page.getByText("Sign in with your Brimo account").waitFor();
      assert.equal(await page.locator(".sidebar").count(), 0);
    });
  });
});

describe("language", () => {
  it("applies a stored language's catalogue over the built-in texts", async () => {
    const catalog = { messages: { "nav.live": "Ao vivo", x: "ignored", "nav.profile": "   " } };
    await withPage({ store: { "settings-language": "pt-BR" }, answers: { auth_boot: { value: USER }, i18n_catalog: { value: catalog } } }, async (page) => {
      await page.locator('.nav-item[data-tab="live"]', { hasText: "Ao vivo" }).waitFor();
      assert.equal(await page.locator('.nav-item[data-tab="profile"] .nav-label').textContent(), "Profile");
      const [call] = await hostCalls(page, "i18n_catalog");
      assert.deepEqual(call.args, { locale: "pt-BR" });
    });
  });

  it("keeps English when the catalogue fails and retries it after sign-in", async () => {
    const catalog = { messages: { "nav.live": "Ao vivo", "auth.signInPrompt": "Entre com sua conta Brimo" } };
    await withPage(
      {
        store: { "settings-language": "pt-BR" },
        answers: { i18n_catalog: [{ error: uiMessageError("rust.error.operationFailed", "offline") }, { value: catalog }], auth_login: { value: USER } },
      },
      async (page, session) => {
        await waitForCall(page, "i18n_catalog", { outcome: "error" });
        await page.getByText("Sign in with your Brimo account").waitFor();
        assert.ok(session.consoleLines.some((l) => l.text.includes("catalog load failed")));
        await signIn(page);
        await page.locator('.nav-item[data-tab="live"]', { hasText: "Ao vivo" }).waitFor();
        assert.equal((await hostCalls(page, "i18n_catalog")).length, 2);
      },
    );
  });

  it("detects the browser's language when none is stored", async () => {
    await withPage({ answers: { i18n_catalog: { value: { messages: { "auth.signIn": "Anmelden" } } } } }, async (page) => {
      await page.getByRole("button", { name: "Anmelden" }).waitFor();
      const [call] = await hostCalls(page, "i18n_catalog");
      assert.equal(call.args.locale, "de");
    }, { locale: "de-AT" });
  });
});

describe("app shell", () => {
  it("shows every tab with its header and the footer", async () => {
    await withPage({ answers: { auth_boot: { value: USER } } }, async (page) => {
      await page.locator(".sidebar").waitFor();
      const headings = await page.locator(".nav-section").allTextContents();
      assert.deepEqual(headings, ["Live", "Profile", "Tools", "System"]);
      for (const [tab, title] of [
        ["profile", "Profile"], ["creator", "Functions"], ["overlays", "Overlays"], ["tabelas", "Table creator"],
        ["storage", "Storage"], ["settings", "Settings"], ["brimo-integrations", "Integrations"], ["brimo-games", "Games"], ["live", "Live"],
      ]) {
        await page.locator(`.nav-item[data-tab="${tab}"]`).click();
        await page.locator(`.content-inner[data-page="${tab}"] .panel-title`, { hasText: title }).waitFor();
        assert.equal(await page.locator(`.nav-item[data-tab="${tab}"]`).getAttribute("aria-current"), "page");
      }
      assert.match(await page.locator(".sidebar-version").textContent(), /^v\d+\.\d+\.\d+ · Brimo Games$/);
      await page.getByRole("button", { name: "Show account email" }).waitFor();
      await page.locator('[data-group="brimo"]').click();
      assert.equal(await page.locator('.nav-item[data-tab="brimo-games"]').count(), 0);
    });
  });

  it("keeps the sidebar's footer in view at the smallest window size, its sign-out named from the catalogue", async () => {
    const answers = { auth_boot: { value: USER }, i18n_catalog: { value: { messages: { "auth.logout": "Abmelden" } } } };
    await withPage({ answers }, async (page) => {
      await page.setViewportSize({ width: 820, height: 560 });
      const signOut = page.getByRole("button", { name: "Abmelden" });
      await signOut.waitFor();
      const box = await signOut.boundingBox();
      assert.ok(box.y >= 0 && box.y + box.height <= 560, `the sign-out button lies at ${box.y}..${box.y + box.height}`);
      const hit = await page.evaluate(([x, y]) => document.elementFromPoint(x, y)?.closest("button")?.getAttribute("aria-label"), [
        box.x + box.width / 2,
        box.y + box.height / 2,
      ]);
      assert.equal(hit, "Abmelden");
      // The entries scroll between the brand and the footer; the last one is still reached.
      await page.locator('.nav-item[data-tab="settings"]').click();
      await page.locator('.content-inner[data-page="settings"]').waitFor();
      assert.deepEqual(await signOut.boundingBox(), box);
    }, { locale: "de-DE" });
  });

  it("runs its start-up steps in order and shows the window", async () => {
    await withPage({ answers: { auth_boot: { value: USER } } }, async (page) => {
      await waitForCall(page, "data_get", { args: { key: "event-filter-types" } });
      const order = (await hostCalls(page))
        .map((c) => (c.cmd === "data_get" ? "data_get:" + c.args.key : c.cmd))
        .filter((c) => ["plugin:window|set_title", "installing_now", "games_catalog", "live_status", "plugin:window|show", "data_get:profiles", "data_get:tiktok-username"].includes(c));
      const firsts = [...new Set(order)];
      assert.deepEqual(firsts, [
        "plugin:window|set_title", "installing_now", "games_catalog", "live_status", "plugin:window|show", "data_get:profiles", "data_get:tiktok-username",
      ]);
    });
  });

  it("sets the title with and without a viewer count", async () => {
    await withPage({ answers: { auth_boot: { value: USER } } }, async (page) => {
      await page.locator(".sidebar").waitFor();
      await page.waitForFunction(() => window.__fakeHost.isListening("live-status"));
      const last = async () => (await hostTitles(page)).at(-1);
      const cases = [
        [{ connected: true, viewerCount: 1234 }, "Brimo Live  •  👁 1,234"],
        [{ connected: true, viewerCount: null }, "Brimo Live"],
        [{ connected: true, viewerCount: 0 }, "Brimo Live  •  👁 0"],
        [{ connected: true, viewerCount: 3.5 }, "Brimo Live"],
        [{ connected: false, viewerCount: 50 }, "Brimo Live"],
      ];
      for (const [status, title] of cases) {
        await hostEmit(page, "live-status", status);
        await page.waitForFunction((t) => window.__fakeHost.titles.at(-1) === t, title);
        assert.equal(await last(), title, JSON.stringify(status));
      }
      await hostEmit(page, "live-status", { connected: true, viewerCount: 7 });
      await page.waitForFunction(() => window.__fakeHost.titles.at(-1) !== "Brimo Live");
      await page.getByRole("button", { name: "Sign out" }).click();
      await page.getByText("Sign in with your Brimo account").waitFor();
      await page.waitForFunction(() => window.__fakeHost.titles.at(-1) === "Brimo Live");
      await waitForCall(page, "auth_logout");
    });
  });

  it("sends a changed widget shortcut as a removal and, only after its answer, the registration", async () => {
    const prefs = { "top-combo": { resetHotkey: "Ctrl+1" }, "coin-podium": { resetHotkey: "Ctrl+9" } };
    await withPage({ answers: { auth_boot: { value: USER } }, store: { "widget-prefs-default": prefs } }, async (page) => {
      await waitForCall(page, "register_widget_hotkey", { args: { action: "coin-podium-reset" } });
      const registered = (await hostCalls(page, "register_widget_hotkey")).map((c) => c.args);
      assert.deepEqual(registered, [
        { action: "top-combo-reset", shortcut: "Ctrl+1" },
        { action: "coin-podium-reset", shortcut: "Ctrl+9" },
      ]);

      await hostSetAnswer(page, "unregister_widget_hotkey", { hold: true });
      await page.evaluate(() =>
        window.dispatchEvent(
          new CustomEvent("brimo-widget-prefs-changed", {
            detail: { "top-combo": { resetHotkey: "Ctrl+2" }, "coin-podium": { resetHotkey: "" } },
          }),
        ),
      );
      await page.waitForFunction(() => window.__fakeHost.heldCount("unregister_widget_hotkey") === 1);
      await page.waitForTimeout(300);
      // Nothing else is sent while the first removal is unanswered.
      assert.equal((await hostCalls(page, "register_widget_hotkey")).length, 2);
      assert.equal((await hostCalls(page, "unregister_widget_hotkey")).length, 1);
      await hostRelease(page, "unregister_widget_hotkey", { value: null });
      await page.waitForFunction(() => window.__fakeHost.heldCount("unregister_widget_hotkey") === 1);
      await page.waitForTimeout(200);
      assert.equal((await hostCalls(page, "register_widget_hotkey")).length, 2);
      await hostRelease(page, "unregister_widget_hotkey", { error: "busy" });
      await waitForCall(page, "register_widget_hotkey", { args: { shortcut: "Ctrl+2" } });

      const sequence = (await hostCalls(page)).filter((c) => c.cmd.endsWith("_widget_hotkey")).slice(2);
      assert.deepEqual(
        sequence.map((c) => [c.cmd, c.args.action, c.args.shortcut]),
        [
          ["unregister_widget_hotkey", "top-combo-reset", undefined],
          ["unregister_widget_hotkey", "coin-podium-reset", undefined],
          ["register_widget_hotkey", "top-combo-reset", "Ctrl+2"],
        ],
      );
      for (let i = 1; i < sequence.length; i++) assert.ok(sequence[i].sentAt >= sequence[i - 1].answeredAt, "sent before the previous answer");
    });
  });

  it("pushes every widget configuration once the live service answers", async () => {
    await withPage({ answers: { auth_boot: { value: USER }, live_status: [{ error: "down" }, { value: { connected: false } }] } }, async (page) => {
      await page.waitForFunction(() => window.__fakeHost.callsOf("update_widget_config").length === 18, null, { timeout: 20_000 });
      const kinds = (await hostCalls(page, "update_widget_config")).map((c) => c.args.config.type);
      assert.equal(new Set(kinds).size, 18);
      assert.equal((await hostCalls(page, "live_status")).length, 2);
    });
  });

  it("answers widget-control with control_widget and ignores an empty action", async () => {
    await withPage({ answers: { auth_boot: { value: USER } } }, async (page) => {
      await page.waitForFunction(() => window.__fakeHost.isListening("widget-control"));
      await hostEmit(page, "widget-control", { action: "" });
      await hostEmit(page, "widget-control", { action: "top-gift-reset" });
      await waitForCall(page, "control_widget");
      assert.deepEqual((await hostCalls(page, "control_widget")).map((c) => c.args), [{ action: "top-gift-reset" }]);
    });
  });

  it("copies an older player identity once for a game that needs one", async () => {
    const store = {
      profiles: { list: [{ id: "p1", game: "Minecraft" }], activeId: "missing" },
      "settings-rcon": { steamId: "Steve" },
    };
    await withPage({ answers: { auth_boot: { value: USER } }, store }, async (page) => {
      await page.waitForFunction(() => window.__fakeHost.store["profile-player-id-missing"] === "Steve");
      const reads = (await hostCalls(page, "data_get")).map((c) => c.args.key);
      assert.ok(reads.includes("creator-functions-missing"));
    });
  });

  it("shows the catalogue notice on the Live page until clicked", async () => {
    await withPage({ answers: { auth_boot: { value: USER }, games_catalog: { error: "offline" } } }, async (page) => {
      const notice = page.getByText("Could not load the game catalog. Check that you are logged in and the server is running.");
      await notice.waitFor();
      await notice.click();
      await notice.waitFor({ state: "detached" });
    });
  });

  it("says on the Live page when the game relay could not listen", async () => {
    const detail = "127.0.0.1:3255: Address already in use";
    await withPage({ answers: { auth_boot: { value: USER }, game_relay_status: { value: { connected: false, count: 0, error: detail } } } }, async (page) => {
      const notice = page.locator(".relay-notice");
      await notice.waitFor();
      assert.match(await notice.textContent(), /game relay is not running.*127\.0\.0\.1:3255: Address already in use.*Another copy of Brimo Live/);
    });
    await withPage({ answers: { auth_boot: { value: USER }, game_relay_status: { value: { connected: false, count: 0 } } } }, async (page) => {
      await waitForCall(page, "game_relay_status");
      assert.equal(await page.locator(".relay-notice").count(), 0);
    });
  });

  it("shows the interface error screen when rendering fails", async () => {
    await withPage(
      { answers: { auth_boot: { value: USER } } },
      async (page) => {
        await page.getByText("Interface error").waitFor();
        await page.getByText("The interface encountered an unexpected error.").waitFor();
        assert.equal(await page.locator(".fatal-detail").textContent(), "sidebar <broken>");
        await page.getByRole("button", { name: "Reload app" }).waitFor();
      },
      { extraInit: failingAside },
    );
  });
});

// Creating the sidebar's element fails: a failure inside React's render phase.
function failingAside() {
  const create = Document.prototype.createElement;
  Document.prototype.createElement = function (tag, ...rest) {
    if (String(tag).toLowerCase() === "aside") throw new Error("sidebar <broken>");
    return create.call(this, tag, ...rest);
  };
}
