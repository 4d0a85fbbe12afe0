// The main road's latency in the real app: from the live service's push of an action-fire to the key
// press seen at the X server by the test's own XInput2 reader, over many gifts one after another,
// next to its parts in the same run, timed in the page: stream -> page event (push to the
// "live-action-fire" arriving in the page), the page's run up to its first send, and the
// execute_action round trip of the key press (page -> host -> key synthesis -> page).
//
//   node bench/main_road.mjs --app PATH [--gifts N]
import { parseArgs } from "node:util";
import { startApp } from "../lib/app.mjs";
import { KEY, mainRoadPeers, openMainRoad } from "../lib/main_road.mjs";
import { startServices } from "../lib/services.mjs";
import { percentile } from "./common.mjs";

const { values: opt } = parseArgs({ options: { app: { type: "string" }, gifts: { type: "string", default: "200" } } });
if (!opt.app) {
  console.error("usage: main_road.mjs --app PATH [--gifts N]");
  process.exit(2);
}
const gifts = Math.max(10, Number(opt.gifts));
const GOAL_P99_MS = 50;

// Records, in the page, when each live-action-fire arrives and when each execute_action is sent and
// answered (wall-clock milliseconds from the page's own clock).
const RECORDER = `
if (!window.__road) {
  const road = (window.__road = { fires: [], sends: {}, replies: {} });
  const now = () => performance.timeOrigin + performance.now();
  const parse = (d) => { try { return typeof d === "string" ? JSON.parse(d) : d; } catch { return null; } };
  document.addEventListener("brimo:events", (e) => {
    const t = now();
    for (const m of parse(e.detail) || []) if (m && m.event === "live-action-fire") road.fires.push([m.payload && m.payload.msgId, t]);
  }, true);
  document.addEventListener("brimo:invoke", (e) => {
    const t = now();
    const m = parse(e.detail);
    if (m && m.cmd === "execute_action") road.sends[m.id] = [t, m.args && m.args.action && m.args.action.value];
  }, true);
  document.addEventListener("brimo:reply", (e) => {
    const t = now();
    const m = parse(e.detail);
    if (m && road.sends[m.id]) road.replies[m.id] = t;
  }, true);
}
return true;`;

process.env.BRIMO_LIVE_DEMO = "0";
const services = await startServices();
const peers = await mainRoadPeers(services);
const app = await startApp({ env: peers.env, binary: opt.app, name: "main-road-bench" });
let reader;
try {
  const road = await openMainRoad(app, services, peers);
  reader = road.reader;
  await app.driver.executeScript(RECORDER);
  const total = [];
  const fires = [];
  for (let i = 0; i < gifts; i++) {
    const msgId = `bench-${i}`;
    const from = reader.presses.length;
    const commands = peers.rcon.of("CMD").length;
    const fired = await road.fire(msgId);
    const press = await reader.next(KEY, from, 30_000);
    total.push(press.monotonicUs / 1000 - fired.pushedAt);
    fires.push({ ...fired, msgId });
    // The run ends with the RCON command; the next gift starts after it.
    const deadline = Date.now() + 30_000;
    while (peers.rcon.of("CMD").length <= commands && Date.now() < deadline) await new Promise((r) => setTimeout(r, 2));
  }
  const page = await app.driver.executeScript("return window.__road");
  const toPage = [];
  const toSend = [];
  const roundTrip = [];
  const control = fires.map((f) => f.controlMs);
  const sends = Object.entries(page.sends)
    .filter(([, [, value]]) => value === `keypress:${KEY}`)
    .map(([id, [t]]) => ({ t, reply: page.replies[id] }))
    .sort((a, b) => a.t - b.t);
  for (const fired of fires) {
    const arrival = page.fires.find(([m]) => m === fired.msgId)?.[1];
    if (arrival === undefined) continue;
    toPage.push(arrival - fired.pushedWall);
    const send = sends.find((s) => s.t >= arrival);
    if (!send) continue;
    toSend.push(send.t - arrival);
    if (send.reply !== undefined) roundTrip.push(send.reply - send.t);
  }
  const row = (name, xs) =>
    console.log(`${name.padEnd(40)} p50 ${percentile(xs, 50).toFixed(1).padStart(6)} ms   p99 ${percentile(xs, 99).toFixed(1).padStart(6)} ms   (${xs.length})`);
  console.log(`main road over ${gifts} gifts, one after another`);
  row("push -> key press at the X server", total);
  row("  (the test's push call to the stand-in)", control);
  row("  push -> live-action-fire in the page", toPage);
  row("  page event -> first execute_action sent", toSend);
  row("  execute_action round trip (key press)", roundTrip);
  const p99 = percentile(total, 99);
  console.log(`goal: push -> key press p99 < ${GOAL_P99_MS} ms: ${p99 < GOAL_P99_MS ? "met" : "NOT met"} (${p99.toFixed(1)} ms)`);
} finally {
  reader?.stop();
  await app.stop();
  peers.stop();
  await services.stop();
}
