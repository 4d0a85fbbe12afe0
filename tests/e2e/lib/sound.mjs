// Sounds in the real app with no sound card: a WAV made at test time in a profile's sound library,
// and a test ALSA configuration that routes the "default" device to a file of raw samples.
import { existsSync, mkdirSync, readFileSync, writeFileSync } from "node:fs";
import path from "node:path";

const IDENTIFIER = "com.rivivovevo.vovuvirudirav";

/** A 16-bit mono WAV of a sine tone, made here: its PCM samples and the whole file. */
export function toneWav(frames, rate = 44100) {
  const pcm = Buffer.alloc(frames * 2);
  for (let i = 0; i < frames; i++) pcm.writeInt16LE(Math.round(12000 * Math.sin((2 * Math.PI * 441 * i) / rate)), i * 2);
  const head = Buffer.alloc(44);
  head.write("RIFF", 0);
  head.writeUInt32LE(36 + pcm.length, 4);
  head.write("WAVEfmt ", 8);
  head.writeUInt32LE(16, 16);
  head.writeUInt16LE(1, 20); // PCM
  head.writeUInt16LE(1, 22); // mono
  head.writeUInt32LE(rate, 24);
  head.writeUInt32LE(rate * 2, 28);
  head.writeUInt16LE(2, 32);
  head.writeUInt16LE(16, 34);
  head.write("data", 36);
  head.writeUInt32LE(pcm.length, 40);
  return { pcm, file: Buffer.concat([head, pcm]) };
}

/** Writes the profile's ALSA configuration (the text `asoundrc` gives for the profile). */
export function setAsoundrc(profile, asoundrc) {
  mkdirSync(path.join(profile.config, "alsa"), { recursive: true });
  writeFileSync(path.join(profile.config, "alsa", "asoundrc"), asoundrc(profile));
}

/** Where routeAlsaToFile leaves the samples of the profile's sounds. */
export const alsaRawFile = (profile) => path.join(profile.root, "alsa-out.raw");

/** Routes the profile's ALSA "default" device to alsaRawFile(profile), raw, with no device behind it. */
export function routeAlsaToFile(profile) {
  setAsoundrc(profile, (p) => `pcm.!default { type file; slave.pcm "null"; file "${alsaRawFile(p)}"; format "raw" }\n`);
  return alsaRawFile(profile);
}

/** Puts `bytes` into the profile's global sound library as `name`. */
export function addGlobalSound(profile, name, bytes) {
  const library = path.join(profile.data, IDENTIFIER, "audios", "global");
  mkdirSync(library, { recursive: true });
  writeFileSync(path.join(library, name), bytes);
}

/** The 16-bit samples written to `file` from byte `from` on (none when there is no file yet). */
export function rawSamples(file, from = 0) {
  if (!existsSync(file)) return [];
  const out = readFileSync(file).subarray(from);
  const samples = [];
  for (let i = 0; i + 1 < out.length; i += 2) samples.push(out.readInt16LE(i));
  return samples;
}
