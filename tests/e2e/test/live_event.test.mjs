// A live event in the real app: a gift the live service sends on the event stream reaches the page
// as "live-event" and a connected game modification as a frame signed with the relay's key, checked
// by the game peer with its own copy of the key.
import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import { randomBytes } from "node:crypto";
import path from "node:path";
import readline from "node:readline";
import { test } from "node:test";
import { waitFor, withApp } from "../lib/app.mjs";
import { automationSupport, repoRoot } from "../lib/paths.mjs";
import { freePort } from "../lib/servers.mjs";
import { haveServices, startServices } from "../lib/services.mjs";

const support = automationSupport();
const skip = support.ok ? false : support.reason;

const gameModPeer = path.join(repoRoot, "tests", "peers", "game_mod.mjs");

/** A key given to the app as two halves; the game verifies with their bytewise XOR. */
function relayKey() {
  const a = randomBytes(32);
  const b = randomBytes(32);
  const key = Buffer.alloc(32);
  for (let i = 0; i < 32; i++) key[i] = a[i] ^ b[i];
  return { halfA: a.toString("hex"), halfB: b.toString("hex"), key: key.toString("hex") };
}

/** The game peer connected to the relay: its reports as they arrive, and a stop. */
function startGameMod(url, key) {
  const child = spawn(process.execPath, [gameModPeer, "--url", url, "--key", key], { stdio: ["pipe", "pipe", "pipe"] });
  const reports = [];
  const stderr = [];
  child.stderr.on("data", (b) => stderr.push(String(b)));
  readline.createInterface({ input: child.stdout }).on("line", (line) => {
    try {
      reports.push(JSON.parse(line));
    } catch {
      reports.push({ type: "unparsed", line });
    }
  });
  const exited = new Promise((resolve) => child.once("exit", () => resolve()));
  return {
    reports,
    stderr,
    get ended() {
      return child.exitCode !== null || child.signalCode !== null;
    },
    stop: async () => {
      if (child.exitCode === null && child.signalCode === null) child.kill("SIGTERM");
      await exited;
    },
  };
}

/** Connects a game peer, retrying while the relay is not listening yet. */
async function connectGameMod(t, port, key) {
  return waitFor(
    "a game connected to the relay",
    async () => {
      const mod = startGameMod(`ws://127.0.0.1:${port}/game`, key);
      t.after(() => mod.stop());
      const outcome = await waitFor(
        "the game's handshake",
        () => mod.reports.find((r) => r.type === "open" || r.type === "refused") ?? (mod.ended ? { type: "ended" } : null),
        { timeoutMs: 30_000 },
      ).catch(() => ({ type: "no answer" }));
      if (outcome.type === "refused") throw new Error(`the relay refused the game: ${outcome.status}`);
      if (outcome.type === "open") return mod;
      await mod.stop();
      return null;
    },
    { timeoutMs: 90_000, intervalMs: 500 },
  );
}

async function control(base, name, body) {
  const res = await fetch(`${base}/__control/${name}`, body === undefined ? {} : { method: "POST", body: JSON.stringify(body) });
  assert.equal(res.status, 200, `control ${name}`);
  return res.json();
}

test(
  "a gift on the event stream reaches the page as live-event and a game as a signed frame",
  { skip: skip || (!haveServices() && "no stand-in services"), timeout: 300_000 },
  async (t) => {
    // No scripted broadcast: the one gift pushed below is the only event on the stream.
    process.env.BRIMO_LIVE_DEMO = "0";
    const services = await startServices();
    t.after(() => services.stop());
    const live = services.env.BRIMO_LIVE_SERVER_URL;
    assert.ok(live, `no live service among ${JSON.stringify(services.env)}`);

    const { halfA, halfB, key } = relayKey();
    const relayPort = await freePort();
    const env = {
      ...services.env,
      BRIMO_GAME_RELAY_PORT: String(relayPort),
      BRIMO_RELAY_KEY_HALF_A: halfA,
      BRIMO_RELAY_KEY_HALF_B: halfB,
    };

    await withApp(t, { env }, async (app) => {
      await app.listen("live-event");
      await app.listen("live-server");
      const login = await app.call("auth_login", { email: services.demo.email, password: services.demo.password }, { timeoutMs: 60_000 });
      assert.ok(login.reply?.ok, `auth_login: ${JSON.stringify(login)}`);

      const mod = await connectGameMod(t, relayPort, key);
      // The relay counts a game once its handshake is done; the count says it is subscribed.
      await waitFor("the relay to count the game", async () => (await app.invoke("game_relay_status"))?.count >= 1, {
        timeoutMs: 60_000,
        intervalMs: 250,
      });

      await app.waitForEvent("live-server", (p) => p?.online === true, { timeoutMs: 90_000 });
      await waitFor("the app's event stream at the live service", async () => (await control(live, "streams")).length >= 1, {
        timeoutMs: 60_000,
        intervalMs: 250,
      });

      const msgId = `e2e-${randomBytes(6).toString("hex")}`;
      const event = {
        type: "gift",
        message: "",
        data: { uniqueId: "ana.plays", nickname: "Ana", giftId: 5655, giftName: "Rose", diamondCount: 1, repeatCount: 3, repeatEnd: true, msgId },
      };
      const data = { receivedAt: new Date().toISOString(), event };
      const pushed = await control(live, "push", { message: { kind: "event", data } });
      assert.ok(pushed.streams >= 1, `pushed to ${pushed.streams} streams`);

      const onPage = await app.waitForEvent("live-event", (p) => p?.event?.data?.msgId === msgId, { timeoutMs: 60_000 });
      assert.deepEqual(onPage.payload, data);

      const frame = await waitFor(
        "the signed frame at the game",
        () => mod.reports.find((r) => r.type === "frame" && (!r.verified || String(r.data ?? "").includes(msgId))),
        { timeoutMs: 60_000, intervalMs: 100 },
      ).catch((e) => {
        throw new Error(`${e.message}; the game saw ${JSON.stringify(mod.reports)} ${mod.stderr.join("")}`);
      });
      assert.equal(frame.verified, true, `frame rejected: ${frame.why} ${frame.raw ?? ""}`);
      assert.deepEqual(JSON.parse(frame.data), event);
      assert.deepEqual(
        mod.reports.filter((r) => r.type === "frame" && !r.verified),
        [],
        "every frame the game received verifies",
      );
    });
  },
);
