// Opening a Roblox game from the page in the real app: with a handler for the roblox scheme on the
// desktop the client's address reaches it as one argument ("client"); without one the place's page
// goes to the web-address handler ("web"). Stub handlers in the app's own XDG tree write what they got.
import assert from "node:assert/strict";
import { chmodSync, existsSync, mkdirSync, readFileSync, writeFileSync } from "node:fs";
import path from "node:path";
import { test } from "node:test";
import { newProfile, waitFor, withApp } from "../lib/app.mjs";
import { automationSupport } from "../lib/paths.mjs";

const support = automationSupport();

function stubHandler(profile, name, schemes, out) {
  const apps = path.join(profile.data, "applications");
  mkdirSync(apps, { recursive: true });
  const script = path.join(profile.root, `${name}.sh`);
  // Written whole and then renamed, so the test never reads it half made.
  writeFileSync(script, `#!/bin/sh\nprintf '%s|%s' "$#" "$1" > '${out}.tmp' && mv '${out}.tmp' '${out}'\n`);
  chmodSync(script, 0o755);
  writeFileSync(path.join(apps, `${name}.desktop`),
    `[Desktop Entry]\nType=Application\nName=${name}\nExec=${script} %u\nMimeType=${schemes.map((s) => `x-scheme-handler/${s};`).join("")}\n`);
}

function defaults(profile, map) {
  const lines = Object.entries(map).map(([scheme, app]) => `x-scheme-handler/${scheme}=${app}.desktop`);
  writeFileSync(path.join(profile.config, "mimeapps.list"), `[Default Applications]\n${lines.join("\n")}\n`);
}

async function received(file) {
  await waitFor("the handler's note", () => existsSync(file), { timeoutMs: 30_000 });
  return readFileSync(file, "utf8");
}

test("roblox_open_game opens the client where the desktop has one, else the place's page", { skip: !support.ok && support.reason, timeout: 240_000 }, async (t) => {
  const profile = newProfile();
  t.after(() => profile.remove());
  const clientOut = path.join(profile.root, "client.txt");
  const webOut = path.join(profile.root, "web.txt");
  stubHandler(profile, "stub-roblox", ["roblox"], clientOut);
  stubHandler(profile, "stub-browser", ["http", "https"], webOut);
  defaults(profile, { roblox: "stub-roblox", http: "stub-browser", https: "stub-browser" });
  // The app's own tree first: its defaults win over the machine's.
  const env = { XDG_DATA_DIRS: `${profile.data}:/usr/local/share:/usr/share` };
  await withApp(t, { profile, env }, async (app) => {
    assert.equal(await app.invoke("roblox_open_game", { placeId: "1818" }), "client");
    assert.equal(await received(clientOut), "1|roblox://placeId=1818");

    defaults(profile, { http: "stub-browser", https: "stub-browser" });
    writeFileSync(path.join(profile.data, "applications", "stub-roblox.desktop"), "[Desktop Entry]\nType=Application\nName=gone\nHidden=true\n");
    assert.equal(await app.invoke("roblox_open_game", { placeId: "1818" }), "web");
    assert.equal(await received(webOut), "1|https://www.roblox.com/games/1818");
  });
});
