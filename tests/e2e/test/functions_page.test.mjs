// A function built entirely through the Functions page of the real app (gift trigger, a key press of
// F9, the F8 shortcut, a sound of the library and a video of the media library) is saved, survives a
// restart, and fires from a gift: the test's own XInput2 reader sees the key press once, and the
// sound's samples reach the file ALSA is routed to.
import assert from "node:assert/strict";
import { randomBytes } from "node:crypto";
import { test } from "node:test";
import { By, Key } from "selenium-webdriver";
import { newProfile, startApp, keepArtifacts, waitFor } from "../lib/app.mjs";
import { startKeyReader } from "../lib/keys.mjs";
import { automationSupport } from "../lib/paths.mjs";
import { haveServices, startServices } from "../lib/services.mjs";
import { addGlobalSound, rawSamples, routeAlsaToFile, toneWav } from "../lib/sound.mjs";

const support = automationSupport();
const skip = support.ok ? false : support.reason;
const KEY = "F9";
const SOUND = "tone.wav";
// A video the content service's media library lists from its start.
const VIDEO = { id: "demo-video-1", name: "Intro" };

/** Clicks the first element under `selector` whose text is `text` (or matches it). */
async function clickText(d, selector, text, label = text) {
  await waitFor(`"${label}"`, () =>
    d.executeScript(
      `const [sel, text, re] = arguments;
       const el = [...document.querySelectorAll(sel)].find((e) => re ? new RegExp(text).test(e.textContent) : e.textContent.trim() === text);
       if (!el || el.disabled) return false;
       el.click();
       return true;`,
      selector,
      text instanceof RegExp ? text.source : String(text),
      text instanceof RegExp,
    ).then((r) => r || null),
    { timeoutMs: 30_000, intervalMs: 100 },
  );
}

async function signInIfAsked(d, services) {
  const which = await waitFor(
    "the sign-in form or the Live page",
    () => d.executeScript(`return document.querySelector(".live-page") ? "live" : document.querySelector('input[name="email"]') ? "form" : null`),
    { timeoutMs: 60_000 },
  );
  if (which === "form") {
    await d.findElement(By.css('input[name="email"]')).sendKeys(services.demo.email);
    await d.findElement(By.css('input[name="password"]')).sendKeys(services.demo.password);
    await d.findElement(By.css('button[type="submit"]')).click();
    await waitFor("the Live page", () => d.executeScript(`return !!document.querySelector(".live-page")`), { timeoutMs: 60_000 });
  }
}

const stored = async (app) => (await app.invoke("data_get", { key: "creator-functions-default" })) ?? [];

test(
  "a function built on the Functions page survives a restart and fires its key press and sound from a gift",
  { skip: skip || (!haveServices() && "no stand-in services"), timeout: 300_000 },
  async (t) => {
    process.env.BRIMO_LIVE_DEMO = "0";
    const services = await startServices();
    t.after(() => services.stop());
    const profile = newProfile();
    t.after(() => profile.remove());
    const raw = routeAlsaToFile(profile);
    const wav = toneWav(11025);
    addGlobalSound(profile, SOUND, wav.file);
    const env = services.env;

    let app = await startApp({ env, profile, name: "functions-build" });
    try {
      const d = app.driver;
      await signInIfAsked(d, services);
      await clickText(d, '.nav-item[data-tab="creator"]', /Functions/, "the Functions tab");
      await clickText(d, "button", "+ New Function");
      await clickText(d, ".fn-trigger-line button", "Edit", "the trigger's Edit");
      await clickText(d, '.fn-dialog [role="tab"]', "Gift");
      await clickText(d, ".fn-dialog .gift-tile", /Rose/, "the Rose gift");
      await app.screenshot("functions-trigger-editor");
      await clickText(d, ".fn-dialog button", "Save");

      await clickText(d, ".fn-cell-event button", "Edit", "the actions' Edit");
      await clickText(d, ".fn-dialog button", "+ Add action");
      await clickText(d, '.fn-dialog [role="tab"]', /^Keyboard\s*1$/, "the Keyboard tab");
      await clickText(d, ".fn-dialog .ee-pick", /Press key/, "the key-press item");
      await clickText(d, ".fn-dialog button.key-main", /choose/, "the main key");
      await clickText(d, '[role="option"]', KEY);
      await app.screenshot("functions-key-press-editor");
      await clickText(d, ".fn-dialog button", "Confirm");
      await app.screenshot("functions-sequence-editor");
      await clickText(d, ".fn-dialog button", "Save");

      await clickText(d, ".hotkey-button", "Hotkey");
      // Not the key the function presses: its own press must not fire it again.
      await d.findElement(By.css(".hotkey-button")).sendKeys(Key.F8);
      await app.screenshot("functions-page");

      await clickText(d, ".fn-cell-media button", "Audio");
      await clickText(d, ".fn-dialog .audio-list .fn-entry-main", new RegExp(SOUND.replace(".", "\\.")), "the library's sound");
      await waitFor("the sound chosen", () => d.executeScript(`return !!document.querySelector('.audio-list .fn-entry-main[aria-pressed="true"]')`), { timeoutMs: 10_000 });
      await app.screenshot("functions-audio-picker");
      await clickText(d, ".fn-dialog button", "Save");

      await clickText(d, ".fn-cell-media button", "Video");
      await clickText(d, ".fn-dialog .video-list .fn-entry-main", new RegExp(VIDEO.name), "the library's video");
      await waitFor("the video chosen", () => d.executeScript(`return !!document.querySelector(".video-dialog .video-preview video")`), { timeoutMs: 10_000 });
      await app.screenshot("functions-video-picker");
      await clickText(d, ".fn-dialog button", "Close");

      const saved = await waitFor(
        "the function saved with its trigger, key press, shortcut, sound and video",
        async () => {
          const list = await stored(app);
          const f = list[0];
          return f && f.trigger?.giftId === "5655" && f.actions?.[0]?.value === `keypress:${KEY}` && f.hotkey === "F8" && f.audio?.file === SOUND && f.video?.fileId === VIDEO.id ? f : null;
        },
        { timeoutMs: 30_000, intervalMs: 200 },
      );
      assert.equal(saved.trigger.type, "gift");
      assert.equal(saved.audio.scope, "global");
      await app.stop({ keepProfile: true });

      app = await startApp({ env, profile, name: "functions-restart" });
      await signInIfAsked(app.driver, services);
      const [again] = await stored(app);
      assert.equal(again.id, saved.id);
      assert.deepEqual(
        [again.trigger.giftId, again.actions[0].value, again.hotkey, again.audio.file, again.audio.scope, again.video.fileId],
        ["5655", `keypress:${KEY}`, "F8", SOUND, "global", VIDEO.id],
      );
      await clickText(app.driver, '.nav-item[data-tab="creator"]', /Functions/, "the Functions tab");
      await waitFor(
        "the row after the restart, with its sound and video",
        () =>
          app.driver.executeScript(
            `const [sound, video] = arguments;
             const media = document.querySelector(".fn-cell-media")?.textContent ?? "";
             return document.querySelector(".fn-trigger-label")?.textContent === "Rose" && media.includes(sound) && media.includes(video);`,
            SOUND,
            VIDEO.name,
          ),
        { timeoutMs: 30_000 },
      );

      // The live service learns the function, then a gift fires it.
      const live = env.BRIMO_LIVE_SERVER_URL;
      await waitFor(
        "the function announced to the live service",
        async () => {
          const res = await fetch(`${live}/__control/requests`).catch(() => null);
          const requests = res && res.ok ? await res.json() : [];
          return requests.find((r) => r.path === "/api/live/functions" && String(r.body).includes(saved.id));
        },
        { timeoutMs: 90_000, intervalMs: 250 },
      );
      const control = (name, body) => fetch(`${live}/__control/${name}`, { method: "POST", body: JSON.stringify(body) }).then((r) => r.json());
      await waitFor("the app's event stream", async () => (await fetch(`${live}/__control/streams`).then((r) => r.json())).length >= 1, { timeoutMs: 60_000, intervalMs: 250 });
      const reader = await startKeyReader(app.env);
      t.after(() => reader.stop());
      // Nothing has played yet; only what the gift plays counts.
      const before = rawSamples(raw).length * 2;
      const msgId = `e2e-${randomBytes(6).toString("hex")}`;
      const gift = { type: "gift", message: "", data: { uniqueId: "ana.plays", nickname: "Ana", giftId: 5655, giftName: "Rose", diamondCount: 1, repeatCount: 1, repeatEnd: true, msgId } };
      await control("push", { message: { kind: "event", data: { receivedAt: new Date().toISOString(), event: gift } } });
      await control("push", { message: { kind: "action-fire", data: { functionId: saved.id, repeat: 1, uniqueId: "ana.plays", nickname: "Ana", msgId } } });
      await reader.next(KEY, 0, 60_000);
      const played = await waitFor(
        "the function's sound in the file ALSA is routed to",
        () => {
          const samples = rawSamples(raw, before);
          return samples.length >= wav.pcm.length / 2 ? samples : null;
        },
        { timeoutMs: 30_000, intervalMs: 50 },
      );
      // The tone at the function's volume, not silence.
      const peak = Math.max(...played.map(Math.abs));
      assert.ok(peak > 3000 && peak <= 12001, `peak of the played samples: ${peak}`);
      await new Promise((resolve) => setTimeout(resolve, 1000));
      assert.equal(reader.presses.filter((p) => p.key === KEY).length, 1, "one press of the key");
      await app.stop();
    } catch (e) {
      if (!app.stopped) console.error("stored:", JSON.stringify(await stored(app).catch(() => null)), await app.driver.executeScript("return document.activeElement?.outerHTML").catch(() => ""));
      await keepArtifacts(t, app);
      throw e;
    }
  },
);
