// A sound in the real app through ALSA, with no sound card: a test configuration routes ALSA's
// "default" device to a file, and "play_audio" of a WAV leaves that WAV's samples in it; with no
// usable device the command still answers and the app's log says why.
import assert from "node:assert/strict";
import { existsSync, readFileSync, statSync } from "node:fs";
import { test } from "node:test";
import { newProfile, waitFor, withApp } from "../lib/app.mjs";
import { automationSupport } from "../lib/paths.mjs";
import { haveServices, startServices } from "../lib/services.mjs";
import { addGlobalSound, routeAlsaToFile, setAsoundrc, toneWav } from "../lib/sound.mjs";

const support = automationSupport();
const skip = support.ok ? false : support.reason || (!haveServices() && "no stand-in services");

/** A profile whose ALSA configuration is asoundrc(profile) and whose global library holds tone.wav. */
function soundProfile(asoundrc, wav) {
  const profile = newProfile();
  setAsoundrc(profile, asoundrc);
  addGlobalSound(profile, "tone.wav", wav.file);
  return profile;
}

async function signIn(app, services) {
  const login = await app.call("auth_login", { email: services.demo.email, password: services.demo.password }, { timeoutMs: 60_000 });
  assert.ok(login.reply?.ok, `auth_login: ${JSON.stringify(login)}`);
}

const playArgs = { filename: "tone.wav", scope: "global", profileId: "", volume: 100, fnId: "e2e", overlap: false };

test("play_audio of a WAV leaves its samples in the file ALSA is routed to", { skip, timeout: 300_000 }, async (t) => {
  const services = await startServices();
  t.after(() => services.stop());
  const wav = toneWav(11025);
  const routed = newProfile();
  t.after(() => routed.remove());
  const raw = routeAlsaToFile(routed);
  addGlobalSound(routed, "tone.wav", wav.file);
  await withApp(t, { env: services.env, profile: routed }, async (app) => {
    await signIn(app, services);
    assert.equal(await app.invoke("play_audio", playArgs), null);
    await waitFor("the sound in the routed file", () => existsSync(raw) && statSync(raw).size >= wav.pcm.length, {
      timeoutMs: 30_000,
      intervalMs: 50,
    });
  });
  const out = readFileSync(raw);
  assert.equal(out.length, wav.pcm.length);
  for (let i = 0; i < wav.pcm.length; i += 2) {
    const d = Math.abs(out.readInt16LE(i) - wav.pcm.readInt16LE(i));
    assert.ok(d <= 1, `sample ${i / 2}: ${out.readInt16LE(i)} for ${wav.pcm.readInt16LE(i)}`);
  }
});

test("with no usable audio device play_audio still answers and the log says why", { skip, timeout: 300_000 }, async (t) => {
  const services = await startServices();
  t.after(() => services.stop());
  const profile = soundProfile(() => "pcm.!default { type hw; card 97 }\n", toneWav(2205));
  t.after(() => profile.remove());
  await withApp(t, { env: services.env, profile }, async (app) => {
    await signIn(app, services);
    assert.equal(await app.invoke("play_audio", playArgs), null);
    await waitFor("the log line of the sound that did not play", () => readFileSync(app.logPath, "utf8").includes("[audio] som não tocado: tone.wav"), {
      timeoutMs: 30_000,
      intervalMs: 100,
    });
    const line = readFileSync(app.logPath, "utf8").split("\n").find((l) => l.includes("[audio] som não tocado"));
    assert.match(line, /default/);
  });
});
