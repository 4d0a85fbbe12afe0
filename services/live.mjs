// Stand-in for the live service: the REST calls of the live link and the event stream at
// "/events?token=", on the shared service frame (scripted answers with POST /__control/next).
//
// Own controls:
//   POST /__control/push     to every open stream: {"message": JSON} as a text frame, {"raw": text},
//                            {"binary": text}, {"close": true} a close frame, {"drop": true} the socket
//                            destroyed, {"hold": true} the socket kept open but no longer read or
//                            written (no pongs: a stalled service)
//   GET  /__control/streams  the open streams [{token, held}]
//   POST /__control/upgrade  {"refuse": status or null}: answer every stream upgrade with that status
//   POST /__control/tokens   {"tokens": [...]}: only these tokens open a stream (empty: any non-empty one)
//   POST /__control/live     {...}: merges into the live status and pushes it as a "status" message
//   GET  /__control/relay    the relay socket "/relay?token=&roomId=": {"open": n, "opened": n,
//                            "frames": [{"token", "roomId", "hex"}]} (binary messages, in arrival order)
//   POST /__control/relay    {"drop": true}: every relay socket destroyed; {"ping": text}: a ping to each
// A reset also closes every open stream.
//
// With --demo (standalone) or by default under index.mjs (BRIMO_LIVE_DEMO=0 turns it off), a short
// scripted broadcast plays to every open stream: gifts, likes, follows and chat.
import http from 'node:http';
import { createRequire } from 'node:module';
import { createService, json, runStandalone } from './lib/service.mjs';
import { addUploadRoutes } from './content/uploads.mjs';

const require = createRequire(import.meta.url);
const { WebSocketServer } = require('ws');

function sortKeys(v) {
  if (Array.isArray(v)) return v.map(sortKeys);
  if (v && typeof v === 'object') {
    const o = {};
    for (const k of Object.keys(v).sort()) o[k] = sortKeys(v[k]);
    return o;
  }
  return v;
}

const DEMO_GIFTS = [
  { giftId: 5655, giftName: 'Rose', diamondCount: 1 },
  { giftId: 5269, giftName: 'TikTok', diamondCount: 1 },
  { giftId: 8913, giftName: 'Rosa', diamondCount: 10 },
  { giftId: 6104, giftName: 'Cap', diamondCount: 99 },
];
const DEMO_VIEWERS = [
  { uniqueId: 'ana.plays', nickname: 'Ana' },
  { uniqueId: 'bruno_gg', nickname: 'Bruno' },
  { uniqueId: 'carla.live', nickname: 'Carla' },
];

const idleStatus = () => ({
  connected: false,
  connecting: false,
  provider: null,
  username: null,
  roomId: null,
  viewerCount: 0,
  lastError: null,
});

export function createLiveService({ demo = process.env.BRIMO_LIVE_DEMO !== '0', tokens = [] } = {}) {
  const svc = createService('live');
  svc.envVar = 'BRIMO_LIVE_SERVER_URL';
  let live = idleStatus();
  let allowed = new Set(tokens);
  let refuseUpgrade = null;
  const streams = new Set(); // {ws, token, held}
  const relays = new Set(); // relay sockets
  let relayFrames = [];
  let relaysOpened = 0;

  const pushAll = (message) => {
    const text = JSON.stringify(message);
    for (const s of streams) if (s.ws.readyState === 1 && !s.held) s.ws.send(text);
  };
  const statusChanged = () => pushAll({ kind: 'status', data: live });

  svc.onReset(() => {
    live = idleStatus();
    allowed = new Set(tokens);
    refuseUpgrade = null;
    for (const s of streams) s.ws.terminate();
    streams.clear();
    for (const r of relays) r.terminate();
    relays.clear();
    relayFrames = [];
    relaysOpened = 0;
  });

  svc.route('GET', '/api/live/status', () => json(200, live));
  svc.route('POST', '/api/live/presence', () => json(200, { active: live.connected }));
  svc.route('POST', '/api/live/connect', (req) => {
    const raw = typeof req.json?.username === 'string' ? req.json.username : '';
    const username = raw.trim().replace(/^@+/, '');
    if (!username) return json(400, { error: 'username required' });
    live = { ...live, connected: true, connecting: false, provider: 'eulerstream', username, roomId: '7300000000000000001', viewerCount: 42, lastError: null };
    setImmediate(statusChanged);
    return json(200, { ok: true });
  });
  svc.route('POST', '/api/live/disconnect', () => {
    live = { ...live, connected: false, connecting: false, roomId: null, viewerCount: 0 };
    setImmediate(statusChanged);
    return json(200, { ok: true });
  });
  svc.route('POST', '/api/live/functions', (req) => {
    const fns = Array.isArray(req.json?.functions) ? req.json.functions : [];
    return json(200, { activeIds: fns.map((f) => f?.id).filter((id) => typeof id === 'string') });
  });
  svc.route('POST', '/api/widgets/control', () => json(200, { ok: true }));
  svc.route('POST', '/api/widgets/config', () => json(200, { ok: true }));
  svc.route('POST', '/api/table/config', () => json(200, { ok: true }));
  svc.route('POST', '/api/widgets/test', (req) =>
    live.connected ? json(409, { error: 'live stream connected' }) : json(200, { ok: true, target: req.query.target ?? null }),
  );
  svc.route('POST', /^\/roblox\/session\/([^/]+)\/event$/, () => json(200, { ok: true }));
  // A Roblox game session: the code the streamer types inside the game.
  let robloxSessions = 0;
  svc.route('POST', '/roblox/session', () => {
    robloxSessions += 1;
    return json(200, { code: 'RBX' + String(1000 + robloxSessions), expiresInSeconds: 3600 });
  });

  svc.control('push', (body) => {
    let n = 0;
    for (const s of streams) {
      if (s.ws.readyState !== 1) continue;
      n++;
      if ('message' in body) s.ws.send(JSON.stringify(body.message));
      if ('raw' in body) s.ws.send(String(body.raw));
      if ('binary' in body) s.ws.send(Buffer.from(String(body.binary)), { binary: true });
      if (body.close) s.ws.close(1000, 'bye');
      if (body.drop) s.ws.terminate();
      if (body.hold) {
        s.held = true;
        s.ws._socket.pause();
      }
    }
    return json(200, { streams: n });
  });
  svc.control('streams', () => json(200, [...streams].map((s) => ({ token: s.token, held: s.held }))));
  svc.control('relay', (body = {}) => {
    body = body ?? {};
    for (const r of relays) {
      if (body.drop) r.terminate();
      if (typeof body.ping === 'string') r.ping(Buffer.from(body.ping));
    }
    return json(200, { open: relays.size, opened: relaysOpened, frames: relayFrames });
  });
  svc.control('upgrade', (body) => {
    refuseUpgrade = body.refuse ?? null;
    return json(200, { ok: true });
  });
  svc.control('tokens', (body) => {
    allowed = new Set(Array.isArray(body.tokens) ? body.tokens : []);
    return json(200, { ok: true });
  });
  svc.control('live', (body) => {
    live = { ...live, ...body };
    statusChanged();
    return json(200, live);
  });

  const wss = new WebSocketServer({ noServer: true, perMessageDeflate: false });
  svc.server.on('upgrade', (req, socket, head) => {
    const url = new URL(req.url, 'http://localhost');
    svc.requests.push({
      method: req.method,
      path: url.pathname,
      url: req.url,
      query: Object.fromEntries(url.searchParams),
      headers: req.headers,
      body: '',
      time: Date.now(),
    });
    const refuse = (status) =>
      socket.end(`HTTP/1.1 ${status} ${http.STATUS_CODES[status] ?? 'Refused'}\r\nConnection: close\r\nContent-Length: 0\r\n\r\n`);
    const token = url.searchParams.get('token') ?? '';
    if (url.pathname !== '/events' && url.pathname !== '/relay') return refuse(404);
    if (refuseUpgrade) return refuse(refuseUpgrade);
    if (!token || (allowed.size && !allowed.has(token))) return refuse(401);
    if (url.pathname === '/relay') {
      const roomId = url.searchParams.get('roomId');
      return wss.handleUpgrade(req, socket, head, (ws) => {
        relays.add(ws);
        relaysOpened++;
        ws.on('message', (data, isBinary) => {
          if (isBinary) relayFrames.push({ token, roomId, hex: Buffer.from(data).toString('hex') });
        });
        ws.on('close', () => relays.delete(ws));
        ws.on('error', () => relays.delete(ws));
      });
    }
    wss.handleUpgrade(req, socket, head, (ws) => {
      const s = { ws, token, held: false };
      streams.add(s);
      ws.on('close', () => streams.delete(s));
      ws.on('error', () => streams.delete(s));
    });
  });

  if (demo) {
    let tick = 0;
    const timer = setInterval(() => {
      if (!streams.size) return;
      const viewer = DEMO_VIEWERS[tick % DEMO_VIEWERS.length];
      const gift = DEMO_GIFTS[tick % DEMO_GIFTS.length];
      const events = [
        { type: 'gift', data: { ...viewer, ...gift, repeatCount: 1, repeatEnd: true, msgId: `m${tick}` } },
        { type: 'like', data: { ...viewer, likeCount: 5 + (tick % 10) } },
        { type: 'follow', data: { ...viewer } },
        { type: 'chat', data: { ...viewer, comment: 'olá!' } },
      ];
      const event = events[tick % events.length];
      tick++;
      pushAll({ kind: 'event', data: sortKeys({ receivedAt: new Date().toISOString(), event: { ...event, message: '' } }) });
    }, 2000);
    timer.unref();
  }
  // The media library lives on the live origin, as the host's upload commands address it.
  addUploadRoutes(svc);
  return svc;
}

runStandalone(() => createLiveService({ demo: process.argv.includes('--demo') }), import.meta.url);
