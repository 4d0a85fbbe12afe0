// The browser capture in the real app: "connect_live" with the provider "navegador" opens the
// capture browser (headless Chromium) on a stand-in of the streamer's live page, which opens a decoy
// socket and the webcast socket; the host takes the session cookies, closes the browser, connects to
// the webcast stand-in itself, replays the page's first frames, acknowledges every frame and relays
// it to the live stand-in's "/relay", which is killed and started again meanwhile. A new capture and
// "disconnect_live" end the relay's tasks; no log holds a cookie value, the token or a query.
//
// The platform's host names are built in; the test build's hooks BRIMO_TEST_CAPTURE_CONNECT_TO and
// BRIMO_TEST_CAPTURE_CA point Chromium and the relay at the stand-in and trust its test CA.
import assert from "node:assert/strict";
import { execFileSync, spawn } from "node:child_process";
import { EventEmitter } from "node:events";
import { existsSync, mkdtempSync, readFileSync, readdirSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";
import readline from "node:readline";
import { test } from "node:test";
import { waitFor, withApp } from "../lib/app.mjs";
import { automationSupport, repoRoot, testHooks } from "../lib/paths.mjs";
import { freePort } from "../lib/servers.mjs";
import { haveServices, startServices } from "../lib/services.mjs";

const SITE_HOST = "www.tiktok.com";
const WEBCAST_HOST = "webcast-ws.tiktok.com";
// Its name holds the webcast host, and its query names it too: a "contains" test would take it. Its
// answer sets a "sessionid" of its own, which the capture must not read.
const DECOY_HOST = `decoy-${WEBCAST_HOST}`;
const WEBCAST_PATH = "/webcast/im/push/v2/?room_id=7312&signature=S1GN";
const WEBCAST_UA =
  "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/150.0.0.0 Safari/537.36 Edg/150.0.0.0";
const DATA_FOLDER = "com.rivivovevo.vovuvirudirav";

function chromium() {
  try {
    return execFileSync("sh", ["-c", "command -v chromium"], { encoding: "utf8" }).trim() || null;
  } catch {
    return null;
  }
}

const support = automationSupport();
const hooks = testHooks();
const skip = !support.ok
  ? support.reason
  : !hooks.ok
    ? hooks.reason
    : !haveServices()
      ? "no stand-in services"
      : !chromium()
        ? "no chromium on PATH"
        : false;

/** A test CA and a certificate of the three host names signed by it, as a chain with the CA. */
function certificates(dir) {
  const run = (...args) => execFileSync("openssl", args, { stdio: ["ignore", "ignore", "pipe"] });
  const f = (name) => path.join(dir, name);
  const ec = ["-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes"];
  run("req", "-x509", ...ec, "-days", "2", "-subj", "/CN=Brimo e2e capture CA", "-keyout", f("ca.key"), "-out", f("ca.pem"),
    "-addext", "basicConstraints=critical,CA:TRUE", "-addext", "keyUsage=critical,keyCertSign,cRLSign");
  run("req", ...ec, "-subj", `/CN=${SITE_HOST}`, "-keyout", f("site.key"), "-out", f("site.csr"));
  writeFileSync(f("site.ext"),
    `subjectAltName=DNS:${SITE_HOST},DNS:${WEBCAST_HOST},DNS:${DECOY_HOST}\nbasicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n`);
  run("x509", "-req", "-in", f("site.csr"), "-CA", f("ca.pem"), "-CAkey", f("ca.key"), "-CAcreateserial", "-days", "2",
    "-extfile", f("site.ext"), "-out", f("site.pem"));
  writeFileSync(f("chain.pem"), readFileSync(f("site.pem"), "utf8") + readFileSync(f("ca.pem"), "utf8"));
  return { ca: f("ca.pem"), key: f("site.key"), chain: f("chain.pem") };
}

/** A child whose standard output is JSON lines, each kept and announced as it arrives. */
function jsonChild(args, opts = {}) {
  const child = spawn(process.execPath, args, { stdio: ["pipe", "pipe", "pipe"], ...opts });
  const lines = [];
  const stderr = [];
  const news = new EventEmitter();
  child.stderr.on("data", (b) => stderr.push(String(b)));
  readline.createInterface({ input: child.stdout }).on("line", (l) => {
    try {
      lines.push(JSON.parse(l));
    } catch {
      return;
    }
    news.emit("line");
  });
  const exited = new Promise((resolve) => child.once("exit", resolve));
  child.once("exit", () => news.emit("line"));
  return {
    child,
    lines,
    stderr,
    exited,
    /** Resolves with fn(lines) once it is truthy, checked at each new line. */
    until(what, fn, timeoutMs = 30_000) {
      return new Promise((resolve, reject) => {
        const check = () => {
          const v = fn(lines);
          if (v) {
            done();
            resolve(v);
          } else if (child.exitCode !== null || child.signalCode !== null) {
            done();
            reject(new Error(`${what}: the child ended; ${stderr.join("")}`));
          }
        };
        const timer = setTimeout(() => {
          done();
          reject(new Error(`timed out waiting for ${what}; lines ${JSON.stringify(lines).slice(0, 4000)}`));
        }, timeoutMs);
        const done = () => {
          clearTimeout(timer);
          news.off("line", check);
        };
        news.on("line", check);
        check();
      });
    },
    async kill(signal = "SIGTERM") {
      if (child.exitCode === null && child.signalCode === null) child.kill(signal);
      await exited;
    },
  };
}

/** The live stand-in on its own, so it can be killed and started again on the same port. */
async function startLive(port) {
  const live = jsonChild([path.join(repoRoot, "services", "live.mjs"), "--port", String(port)], {
    cwd: path.join(repoRoot, "services"),
    env: { ...process.env, BRIMO_LIVE_DEMO: "0" },
  });
  await live.until("the live stand-in", (ls) => ls.find((l) => l.service === "live"));
  return live;
}

async function relayState(port) {
  const res = await fetch(`http://127.0.0.1:${port}/__control/relay`);
  assert.equal(res.status, 200);
  return res.json();
}

const varint = (n) => {
  let v = BigInt(n);
  const out = [];
  do {
    let b = Number(v & 0x7fn);
    v >>= 7n;
    if (v) b |= 0x80;
    out.push(b);
  } while (v);
  return Buffer.from(out);
};
/** A push frame: field 1, the id as field 2, a payload as field 3. */
const pushFrame = (id, payload) =>
  Buffer.concat([Buffer.from([0x08, 0x01, 0x10]), varint(id), Buffer.from([0x1a, payload.length]), Buffer.from(payload)]).toString("hex");
const ackFrame = (id) =>
  Buffer.concat([Buffer.from([0x10]), varint(id), Buffer.from([0x32, 0x02, 0x70, 0x62, 0x3a, 0x03, 0x61, 0x63, 0x6b, 0x42, 0x01, 0x2d])]).toString("hex");
const HEARTBEAT = Buffer.from([0x3a, 0x02, 0x68, 0x62]).toString("hex");
const ENTER_ROOM = Buffer.from("\n\rim_enter_room").toString("hex");

/** The diagnostics log's lines: {ts (ms since 1970), msg}. */
function logLines(dataDir) {
  let text;
  try {
    text = readFileSync(path.join(dataDir, "browser-capture.log"), "utf8");
  } catch {
    return [];
  }
  const out = [];
  for (const line of text.split("\n")) {
    const m = /^\[(\d+)\]\[run=[^\]]*\]\[thread=[^\]]*\] (.*)$/.exec(line);
    if (m) out.push({ ts: Number(m[1]), msg: m[2] });
  }
  return out;
}

test(
  "connect_live with the browser provider captures the webcast socket and relays its frames through the host",
  { skip, timeout: 180_000 },
  async (t) => {
    const dir = mkdtempSync(path.join(tmpdir(), "brimo-e2e-capture-"));
    t.after(() => rmSync(dir, { recursive: true, force: true }));
    const certs = certificates(dir);

    const webcast = jsonChild([
      path.join(repoRoot, "tests", "peers", "webcast_server.mjs"),
      "--key", certs.key, "--cert", certs.chain,
      "--site-host", SITE_HOST, "--webcast-host", WEBCAST_HOST, "--decoy-host", DECOY_HOST,
    ]);
    t.after(() => webcast.kill());
    const { port: webcastPort } = await webcast.until("the webcast stand-in", (ls) => ls.find((l) => l.type === "listening"));

    const livePort = await freePort();
    let live = await startLive(livePort);
    t.after(() => live.kill());
    const services = await startServices({ env: { BRIMO_LIVE_DEMO: "0" } });
    t.after(() => services.stop());

    const to = (host) => `${host}:443:127.0.0.1:${webcastPort}`;
    const env = {
      ...services.env,
      BRIMO_LIVE_SERVER_URL: `http://127.0.0.1:${livePort}`,
      BRIMO_CAPTURE_HEADLESS: "1",
      BRIMO_TEST_CAPTURE_CONNECT_TO: [SITE_HOST, WEBCAST_HOST, DECOY_HOST].map(to).join(","),
      BRIMO_TEST_CAPTURE_CA: certs.ca,
    };

    await withApp(t, { env }, async (app) => {
      const dataDir = path.join(app.profile.data, DATA_FOLDER);
      const lines = () => logLines(dataDir);
      const waitLine = (what, pred, { after = 0, timeoutMs = 30_000 } = {}) =>
        waitFor(what, () => lines().find((l, i) => i >= after && pred(l.msg)), { timeoutMs, intervalMs: 25 });
      const dump = () => lines().map((l) => l.msg).join("\n");

      await app.listen("capture-window-closed");
      const login = await app.call("auth_login", { email: services.demo.email, password: services.demo.password }, { timeoutMs: 60_000 });
      assert.ok(login.reply?.ok, `auth_login: ${JSON.stringify(login)}`);

      // --- The capture: the browser opens the page, only the real socket is tracked.
      assert.equal(await app.invoke("connect_live", { username: " @streamer", provider: "navegador" }, { timeoutMs: 60_000 }), null);
      const relayConn = await webcast
        .until(
          "the host's own webcast connection",
          (ls) => ls.find((l) => l.type === "connected" && l.headers.some(([k, v]) => k.toLowerCase() === "user-agent" && v === WEBCAST_UA)),
          60_000,
        )
        .catch((e) => assert.fail(`${e.message}\n${dump()}`));
      await app.waitForEvent("capture-window-closed", () => true, { timeoutMs: 15_000 });

      const browserConns = webcast.lines.filter((l) => l.type === "connected" && l.conn !== relayConn.conn);
      assert.deepEqual(
        browserConns.map((l) => l.url).sort(),
        [`/decoy?to=${WEBCAST_HOST}`, WEBCAST_PATH].sort(),
        "the page opened the decoy and the webcast socket through the browser",
      );
      assert.equal(relayConn.url, WEBCAST_PATH, "the host connects to the tracked socket's address, query included");
      assert.equal(webcast.lines.filter((l) => l.type === "connected" && l.url.startsWith("/decoy")).length, 1, "the host never opened the decoy");

      const created = lines().filter((l) => / Created req=\S+ url=/.test(l.msg));
      const detected = lines().filter((l) => l.msg.includes(">>> socket da LIVE detectado"));
      assert.equal(detected.length, 1, dump());
      const reqOf = (m) => / req=(\S+)/.exec(m)[1];
      const real = created.find((l) => l.msg.includes(`url=wss://${WEBCAST_HOST}/webcast/im/push/v2/?`));
      const decoy = created.find((l) => l.msg.includes(`url=wss://${DECOY_HOST}/decoy?`));
      assert.ok(real && decoy, `both sockets were seen: ${dump()}`);
      assert.equal(reqOf(detected[0].msg), reqOf(real.msg), "the webcast socket is the tracked one");
      assert.notEqual(reqOf(decoy.msg), reqOf(real.msg));

      // --- The cookies, the closed browser, the pause, the Part's headers.
      const msgs = () => lines().map((l) => l.msg);
      assert.ok(msgs().some((m) => m.startsWith("[cookies] capturados: sessionid=sim, ttwid=sim")), dump());
      const closedAt = lines().find((l) => l.msg === "[relay] navegador de captura fechado");
      const destroyed = await waitLine("the browser's end", (m) => m.startsWith("window-event: Destroyed"));
      assert.equal(destroyed.msg, "window-event: Destroyed", "a requested close is a normal end");
      const connecting = lines().find((l) => l.msg.startsWith(`[relay] conectando em wss://${WEBCAST_HOST}/webcast/im/push/v2/ (query oculta)`));
      assert.ok(closedAt && connecting, dump());
      const pause = connecting.ts - closedAt.ts;
      assert.ok(pause >= 1190 && pause < 2500, `the host connects about 1.2 s after the browser closed (${pause} ms)`);
      t.diagnostic(`webcast connection ${pause} ms after the browser closed`);

      const own = new Set(["host", "upgrade", "connection", "sec-websocket-key", "sec-websocket-version"]);
      assert.deepEqual(
        relayConn.headers.filter(([k]) => !own.has(k.toLowerCase())).map(([k, v]) => [k.toLowerCase(), v]),
        [
          ["origin", "https://www.tiktok.com"],
          ["referer", "https://www.tiktok.com/"],
          ["user-agent", WEBCAST_UA],
          ["accept", "text/html,application/json,application/protobuf"],
          ["accept-encoding", "gzip, deflate, br, zstd"],
          ["accept-language", "en-US,en;q=0.9"],
          ["cache-control", "no-cache"],
          ["pragma", "no-cache"],
          ["sec-websocket-extensions", "permessage-deflate; client_max_window_bits"],
          // The platform's own two, never the decoy's "sessionid".
          ["cookie", "sessionid=SESSval; ttwid=TTWval;"],
        ],
      );

      // --- The handshake replayed byte for byte, each frame acknowledged and relayed unchanged.
      const fromRelay = () => webcast.lines.filter((l) => l.type === "received" && l.conn === relayConn.conn).map((l) => l.hex);
      await webcast.until("the replayed handshake", () => fromRelay().length >= 2);
      assert.deepEqual(fromRelay().slice(0, 2), [HEARTBEAT, ENTER_ROOM], "the page's first frames, replayed as they were");

      const relayed = async () => (await relayState(livePort)).frames.map((f) => f.hex);
      const sent = [];
      // One at a time: each frame's acknowledgement names its own id.
      for (const [id, payload] of [[150, "a"], [7, "bb"], [2 ** 40, "c".repeat(100)]]) {
        const frame = pushFrame(id, payload);
        sent.push(frame);
        webcast.child.stdin.write(`send ${frame}\n`);
        await webcast.until(`the ACK of ${id}`, () => fromRelay().includes(ackFrame(id)));
        await waitFor(`frame ${id} at the live service`, async () => (await relayed()).length === sent.length, { intervalMs: 25 });
      }
      // Then a burst, which must keep its order.
      const burst = Array.from({ length: 40 }, (_, i) => pushFrame(1000 + i, `burst-${i}`));
      sent.push(...burst);
      webcast.child.stdin.write(`send ${burst.join(",")}\n`);
      await waitFor("the burst at the live service", async () => (await relayed()).length >= sent.length, { intervalMs: 25 });
      assert.deepEqual(await relayed(), sent, "every frame arrives in order and unchanged");
      await webcast.until("the burst's last ACK", () => fromRelay().includes(ackFrame(1039)));
      // Keep-alives repeat the latest ACK; apart from those, one ACK per frame, in order.
      const acks = fromRelay().slice(2).filter((h, i, all) => i === 0 || h !== all[i - 1]);
      assert.deepEqual(acks.slice(0, 3), [ackFrame(150), ackFrame(7), ackFrame(2 ** 40)]);
      assert.ok(acks.slice(3).every((h) => burst.some((_, i) => h === ackFrame(1000 + i))), "the burst's ACKs name its ids");
      assert.equal(acks.at(-1), ackFrame(1039));

      const state = await relayState(livePort);
      const token = state.frames[0].token;
      assert.ok(token, "the relay is signed in with the session's token");
      assert.equal(state.frames[0].roomId, "7312");

      // --- The live service goes away: the frames wait, attempts back off, the first is sent first.
      const beforeKill = lines().length;
      await live.kill("SIGKILL");
      const lost = await waitLine("the forwarder to see the loss", (m) => /^\[relay->3417\] (conexao encerrada|leitura falhou|server encerrou); reconectando$/.test(m), { after: beforeKill });
      const held = [pushFrame(2001, "held-1"), pushFrame(2002, "held-2"), pushFrame(2003, "held-3")];
      webcast.child.stdin.write(`send ${held.join(",")}\n`);
      await webcast.until("the held frames' ACKs", () => fromRelay().includes(ackFrame(2003)));
      const failures = await waitFor(
        "two failed attempts",
        () => {
          const f = lines().slice(beforeKill).filter((l) => l.msg === "[relay->3417] conexao falhou; nova tentativa agendada");
          return f.length >= 2 ? f : null;
        },
        { timeoutMs: 15_000, intervalMs: 25 },
      );
      live = await startLive(livePort);
      const reconnected = await waitLine("the reconnection", (m) => m === "[relay->3417] conectado ao server local", { after: beforeKill + 1 });
      // Every attempt, failed or not, comes after a pause twice the one before: 0.5 s, 1 s, 2 s ...
      const attempts = [
        ...lines().filter((l) => l.ts >= lost.ts && l.ts <= reconnected.ts && l.msg === failures[0].msg),
        reconnected,
      ];
      const waits = attempts.map((a, i) => a.ts - (i ? attempts[i - 1].ts : lost.ts));
      t.diagnostic(`back-off waits ${waits.join(", ")} ms`);
      assert.ok(waits.length >= 3, `attempts: ${JSON.stringify(attempts)}`);
      for (const [i, wait] of waits.entries()) {
        const nominal = Math.min(500 * 2 ** i, 10_000);
        assert.ok(wait >= nominal - 30 && wait < nominal + 600, `back-off ${i + 1}: ${wait} ms, nominal ${nominal} ms`);
      }
      await waitFor("the held frames at the live service", async () => (await relayed()).length >= held.length, { intervalMs: 25 });
      assert.deepEqual(await relayed(), held, "the held frames go first, in order, on the new connection");

      // --- A new capture ends the running relay's tasks within the 300 ms watch.
      const gen = Number(/\[relay\] iniciando geracao #(\d+)/.exec(msgs().find((m) => m.startsWith("[relay] iniciando geracao #")))[1]);
      const beforeSecond = lines().length;
      assert.equal(await app.invoke("connect_live", { username: "streamer", provider: "navegador" }, { timeoutMs: 60_000 }), null);
      const opened = await waitLine("the new capture", (m) => m.startsWith("open solicitado: https://www.tiktok.com/@streamer/live"), { after: beforeSecond });
      const ended = await waitLine(`generation ${gen}'s end`, (m) => m === `[relay gen#${gen}] encerrou`, { after: beforeSecond });
      const fwdEnded = await waitLine("its forwarder's end", (m) => m.startsWith("[relay->3417] cancelado"), { after: beforeSecond });
      assert.ok(msgs().includes(`[relay gen#${gen}] superado por reconexao — encerrando webcast antigo`));
      // The webcast task looks every 300 ms, the forwarder every 100 ms; 50 ms more for a loaded machine.
      assert.ok(ended.ts - opened.ts <= 350, `webcast task ended ${ended.ts - opened.ts} ms after the new capture`);
      assert.ok(fwdEnded.ts - opened.ts <= 350, `forwarder ended ${fwdEnded.ts - opened.ts} ms after the new capture`);
      t.diagnostic(`new capture: webcast task ended after ${ended.ts - opened.ts} ms, forwarder after ${fwdEnded.ts - opened.ts} ms`);

      // The new capture hands over again and its relay connects.
      const second = await webcast.until(
        "the second relay connection",
        (ls) => ls.filter((l) => l.type === "connected" && l.headers.some(([k, v]) => k.toLowerCase() === "user-agent" && v === WEBCAST_UA)).at(1),
        60_000,
      );
      await webcast.until("its replayed handshake", (ls) => ls.filter((l) => l.type === "received" && l.conn === second.conn).length >= 2);
      const gen2 = Number(/#(\d+)$/.exec(lines().slice(beforeSecond).filter((l) => l.msg.startsWith("[relay] iniciando geracao #")).at(-1).msg)[1]);
      assert.ok(gen2 > gen);
      await waitLine("the second forwarder's connection", (m) => m === "[relay->3417] conectado ao server local", { after: beforeSecond });

      // --- "disconnect_live" ends the relay's tasks within the 300 ms watch.
      const beforeDisconnect = lines().length;
      // The log's clock is the wall clock: the call's start dates the request.
      const asked = { ts: Date.now() };
      assert.equal(await app.invoke("disconnect_live", {}), null);
      const ended2 = await waitLine(`generation ${gen2}'s end`, (m) => m === `[relay gen#${gen2}] encerrou`, { after: beforeDisconnect });
      const fwdEnded2 = await waitLine("its forwarder's end", (m) => m.startsWith("[relay->3417] cancelado"), { after: beforeDisconnect });
      assert.ok(ended2.ts - asked.ts <= 350, `webcast task ended ${ended2.ts - asked.ts} ms after disconnect_live`);
      assert.ok(fwdEnded2.ts - asked.ts <= 350, `forwarder ended ${fwdEnded2.ts - asked.ts} ms after disconnect_live`);
      t.diagnostic(`disconnect_live: webcast task ended after ${ended2.ts - asked.ts} ms, forwarder after ${fwdEnded2.ts - asked.ts} ms`);
      await webcast.until("the webcast connection's end", (ls) => ls.some((l) => l.type === "closed" && l.conn === second.conn), 5_000);

      // --- No secret in any log: cookie values, the token, the addresses' queries.
      await app.stop({ keepProfile: true });
      const logs = [app.logFile, ...readdirSync(dataDir).filter((f) => f.startsWith("browser-capture")).map((f) => path.join(dataDir, f))];
      assert.ok(logs.length >= 3, `the logs: ${logs}`);
      for (const file of logs) {
        const text = readFileSync(file, "utf8");
        for (const secret of ["SESSval", "TTWval", "DECOYsess", token, "S1GN", "signature=", "room_id=", `to=${WEBCAST_HOST}`, "token="])
          assert.ok(!text.includes(secret), `${path.basename(file)} holds ${secret === token ? "the token" : secret}`);
      }
      assert.ok(!existsSync(path.join(dataDir, "captured-live.json")), "no capture dump without its debug setting");
      app.profile.remove();
    });
  },
);
