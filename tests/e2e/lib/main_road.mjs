// The main road in the real app, shared by its end-to-end test and its benchmark: the stand-in
// services, a game modification's webhook endpoint, a Node RCON server and the test's own XInput2
// key reader; a function with a key press, a signed webhook and an RCON command stored for the
// default profile before sign-in, so the page loads it, saves it back and announces it.
import { randomBytes } from "node:crypto";
import { spawn } from "node:child_process";
import path from "node:path";
import readline from "node:readline";
import { By } from "selenium-webdriver";
import { waitFor } from "./app.mjs";
import { startKeyReader } from "./keys.mjs";
import { repoRoot } from "./paths.mjs";

/** Milliseconds on the monotonic clock, the clock of the key reader's time stamps. */
export const monotonicMs = () => Number(process.hrtime.bigint()) / 1e6;

export const FUNCTION_ID = "fn-main-road";
export const KEY = "F9";
export const RCON_PASSWORD = "main-road-secret";
const SIGNING_TAG = "BRIMO-MINECRAFT-HMAC-V1";

/** A peer from tests/peers: its "PORT <n>" and the lines it prints, each with its arrival time. */
export async function startPeer(script, opts) {
  const child = spawn(process.execPath, [path.join(repoRoot, "tests", "peers", script), JSON.stringify(opts)], {
    stdio: ["ignore", "pipe", "pipe"],
  });
  const lines = [];
  let stderr = "";
  child.stderr.on("data", (b) => (stderr += String(b)));
  const port = await new Promise((resolve, reject) => {
    child.once("exit", (code) => reject(new Error(`${script} ended (${code}): ${stderr}`)));
    readline.createInterface({ input: child.stdout }).on("line", (line) => {
      if (line.startsWith("PORT ")) return resolve(Number(line.slice(5)));
      lines.push({ line, at: monotonicMs() });
    });
  });
  return {
    port,
    lines,
    of: (prefix) => lines.filter((l) => l.line.startsWith(prefix)).map((l) => ({ ...JSON.parse(l.line.slice(prefix.length + 1)), at: l.at })),
    stop: () => {
      if (child.exitCode === null) child.kill("SIGTERM");
    },
  };
}

export function mainRoadFunction(hookPort) {
  return {
    id: FUNCTION_ID,
    enabled: true,
    name: "Rose to the game",
    nameMode: "custom",
    hotkey: "",
    trigger: { type: "gift", giftId: "5655", likeCount: 10, perViewer: false, shareCount: 1, chatCount: 1, antiSpam: false, antiSpamSec: 10, onceFollow: true, chatCommand: "" },
    actions: [
      { value: `keypress:${KEY}`, label: KEY, delayAfter: 0, src: { cat: "Keyboard", item: "" }, audioEachPress: false },
      { value: `http://127.0.0.1:${hookPort}/live/spawn?mob=zombie`, label: "Spawn", delayAfter: 0, auth: "minecraft-hmac-v1" },
      { value: "rcon:say {nickname} sent a Rose", label: "Say", delayAfter: 0 },
    ],
    audio: { file: "", scope: "global", volume: 80, overlap: false, repeatMode: "once" },
    video: { fileId: "" },
  };
}

async function control(base, name, body) {
  const res = await fetch(`${base}/__control/${name}`, body === undefined ? {} : { method: "POST", body: JSON.stringify(body) });
  if (res.status !== 200) throw new Error(`control ${name}: ${res.status}`);
  return res.json();
}

/** The environment of an app on the main road: the services, the signing key and the display. */
export async function mainRoadPeers(services) {
  const key = randomBytes(32).toString("hex");
  const hook = await startPeer("webhook_receiver.mjs", { profiles: { [SIGNING_TAG]: key } });
  const rcon = await startPeer("rcon_server.mjs", { password: RCON_PASSWORD });
  return {
    hook,
    rcon,
    env: { ...services.env, BRIMO_WEBHOOK_KEY_MINECRAFT: key },
    stop: () => {
      hook.stop();
      rcon.stop();
    },
  };
}

/**
 * With the app started on `peers.env`: stores the function and the RCON settings, signs in through
 * the page, and waits until the page has saved the list back and announced it to the live service.
 * Resolves with {reader, fire(msgId)}: fire pushes a gift and the live service's action-fire for it.
 */
export async function openMainRoad(app, services, peers) {
  const live = services.env.BRIMO_LIVE_SERVER_URL;
  await app.invoke("data_set", { key: "creator-functions-default", value: [mainRoadFunction(peers.hook.port)] });
  await app.invoke("data_set", { key: "settings-rcon", value: { override: true, host: "127.0.0.1", port: peers.rcon.port, password: RCON_PASSWORD } });

  const d = app.driver;
  const email = await waitFor("the sign-in form", () => d.findElement(By.css('input[name="email"]')).catch(() => null), { timeoutMs: 60_000 });
  await email.sendKeys(services.demo.email);
  await d.findElement(By.css('input[name="password"]')).sendKeys(services.demo.password);
  await d.findElement(By.css('button[type="submit"]')).click();
  await waitFor("the Live page", () => d.executeScript(`return !!document.querySelector(".live-page")`), { timeoutMs: 60_000 });

  // The page announces the function once the live link is up: the list reached the live service.
  const announced = await waitFor(
    "the function announced to the live service",
    async () => {
      const res = await fetch(`${live}/__control/requests`).catch(() => null);
      const requests = res && res.ok ? await res.json() : [];
      return requests.find((r) => r.path === "/api/live/functions" && String(r.body).includes(FUNCTION_ID));
    },
    { timeoutMs: 90_000, intervalMs: 250 },
  );
  const saved = await app.invoke("data_get", { key: "creator-functions-default" });
  await waitFor("the app's event stream at the live service", async () => (await control(live, "streams")).length >= 1, {
    timeoutMs: 60_000,
    intervalMs: 250,
  });
  const reader = await startKeyReader(app.env);

  const fire = async (msgId, nickname = "Ana") => {
    const data = { receivedAt: new Date().toISOString(), event: { type: "gift", message: "", data: { uniqueId: "ana.plays", nickname, giftId: 5655, giftName: "Rose", diamondCount: 1, repeatCount: 1, repeatEnd: true, msgId } } };
    await control(live, "push", { message: { kind: "event", data } });
    const pushedAt = monotonicMs();
    const pushedWall = Date.now();
    await control(live, "push", { message: { kind: "action-fire", data: { functionId: FUNCTION_ID, repeat: 1, uniqueId: "ana.plays", nickname, msgId } } });
    // The push leaves the stand-in between the two: the control call's own time bounds the error.
    return { pushedAt, pushedWall, controlMs: monotonicMs() - pushedAt };
  };
  return { reader, fire, announced, saved };
}
