// Stand-in for the live service: the REST calls of the live link, the event stream at
// "/events?token=", the gift catalogue route of the content service, and a control interface under
// "/__control/" through which tests script answers, read what was received and push stream messages.
//
//   node services/live.mjs [--port N] [--host 127.0.0.1] [--token T ...] [--demo]
//
// Prints one JSON line {"service":"live","port":N} on standard output once it listens.
// Tokens: with --token (or POST /__control/tokens) only those are accepted on the stream; otherwise
// any non-empty token is. --demo plays a short scripted broadcast to every open stream.
import http from 'node:http';
import { createRequire } from 'node:module';

const require = createRequire(import.meta.url);
const { WebSocketServer } = require('ws');

function args(name) {
  const out = [];
  for (let i = 2; i < process.argv.length; i++) if (process.argv[i] === `--${name}`) out.push(process.argv[i + 1]);
  return out;
}
const port = Number(args('port')[0] ?? process.env.BRIMO_LIVE_STANDIN_PORT ?? 0);
const host = args('host')[0] ?? '127.0.0.1';
const demo = process.argv.includes('--demo');

const state = {
  tokens: new Set(args('token')),
  requests: [], // every REST request and stream upgrade, in order of arrival
  scripts: new Map(), // "METHOD /path" -> queue of scripted answers
  refuseUpgrade: null, // a status to answer every upgrade with
  live: { connected: false, connecting: false, provider: null, username: null, roomId: null, viewerCount: 0, lastError: null },
  functions: [],
};
const streams = new Set(); // open event-stream sockets: {ws, token}

function sortKeys(v) {
  if (Array.isArray(v)) return v.map(sortKeys);
  if (v && typeof v === 'object') {
    const o = {};
    for (const k of Object.keys(v).sort()) o[k] = sortKeys(v[k]);
    return o;
  }
  return v;
}

function pushAll(message) {
  const text = JSON.stringify(message);
  for (const s of streams) if (s.ws.readyState === 1 && !s.held) s.ws.send(text);
}

function liveStatusChanged() {
  pushAll({ kind: 'status', data: state.live });
}

function readBody(req) {
  return new Promise((resolve) => {
    const chunks = [];
    req.on('data', (c) => chunks.push(c));
    req.on('end', () => resolve(Buffer.concat(chunks).toString('utf8')));
    req.on('error', () => resolve(''));
  });
}

function send(res, status, body, contentType = 'application/json') {
  const text = body === undefined ? '' : typeof body === 'string' ? body : JSON.stringify(body);
  res.writeHead(status, { 'content-type': contentType, 'content-length': Buffer.byteLength(text) });
  res.end(text);
}

function parseJson(text) {
  try {
    return JSON.parse(text);
  } catch {
    return undefined;
  }
}

const gifts = [
  { id: 5655, name: 'Rose', diamond_count: 1, image: { url_list: ['https://example.invalid/rose.png'] } },
  { id: 5269, name: 'TikTok', diamond_count: 1, image: { url_list: ['https://example.invalid/tiktok.png'] } },
  { id: 6064, name: 'GG', diamond_count: 1, image: { url_list: ['https://example.invalid/gg.png'] } },
  { id: 5827, name: 'Ice Cream Cone', diamond_count: 1, image: { url_list: ['https://example.invalid/ice.png'] } },
  { id: 8913, name: 'Rosa', diamond_count: 10, image: { url_list: ['https://example.invalid/rosa.png'] } },
  { id: 6104, name: 'Cap', diamond_count: 99, image: { url_list: ['https://example.invalid/cap.png'] } },
];

// The default answer of each route; scripts take precedence.
async function answer(method, path, query, body, res) {
  const key = `${method} ${path}`;
  const json = parseJson(body);
  switch (key) {
    case 'GET /api/live/status':
      return send(res, 200, state.live);
    case 'POST /api/live/presence':
      return send(res, 200, { active: state.live.connected, gameId: json?.gameId ?? null });
    case 'POST /api/live/connect': {
      const username = typeof json?.username === 'string' ? json.username.trim().replace(/^@+/, '') : '';
      if (!username) return send(res, 400, { error: 'username required' });
      Object.assign(state.live, { connected: true, connecting: false, provider: 'eulerstream', username, roomId: '7300000000000000000', viewerCount: 42, lastError: null });
      send(res, 200, { ok: true });
      liveStatusChanged();
      return;
    }
    case 'POST /api/live/disconnect':
      Object.assign(state.live, { connected: false, connecting: false, roomId: null, viewerCount: 0 });
      send(res, 200, { ok: true });
      liveStatusChanged();
      return;
    case 'POST /api/live/functions': {
      state.functions = Array.isArray(json?.functions) ? json.functions : [];
      return send(res, 200, { activeIds: state.functions.map((f) => f?.id).filter((id) => typeof id === 'string') });
    }
    case 'POST /api/widgets/control':
    case 'POST /api/widgets/config':
    case 'POST /api/table/config':
      return send(res, 200, { ok: true });
    case 'POST /api/widgets/test':
      if (state.live.connected) return send(res, 409, { error: 'live stream connected' });
      return send(res, 200, { ok: true, target: query.get('target') });
    case 'GET /availablegifts':
      return send(res, 200, { data: { gifts } });
    default:
      if (method === 'POST' && /^\/roblox\/session\/[^/]+\/event$/.test(path)) return send(res, 200, { ok: true });
      return send(res, 404, { error: 'not found' });
  }
}

async function control(method, path, body, res) {
  const json = parseJson(body) ?? {};
  if (path === '/__control/requests' && method === 'GET') return send(res, 200, state.requests);
  if (path === '/__control/reset' && method === 'POST') {
    state.requests = [];
    state.scripts.clear();
    state.refuseUpgrade = null;
    Object.assign(state.live, { connected: false, connecting: false, provider: null, username: null, roomId: null, viewerCount: 0, lastError: null });
    if (json.closeStreams) for (const s of streams) s.ws.terminate();
    return send(res, 200, { ok: true });
  }
  if (path === '/__control/tokens' && method === 'POST') {
    state.tokens = new Set(Array.isArray(json.tokens) ? json.tokens : []);
    return send(res, 200, { ok: true });
  }
  // {"route": "POST /api/live/connect", "answers": [{"status", "body" (text or JSON), "contentType", "delayMs", "hang"}]}
  if (path === '/__control/script' && method === 'POST') {
    const q = state.scripts.get(json.route) ?? [];
    q.push(...(json.answers ?? []));
    state.scripts.set(json.route, q);
    return send(res, 200, { ok: true });
  }
  if (path === '/__control/upgrade' && method === 'POST') {
    state.refuseUpgrade = json.refuse ?? null;
    return send(res, 200, { ok: true });
  }
  if (path === '/__control/streams' && method === 'GET') {
    return send(res, 200, [...streams].map((s) => ({ token: s.token, held: s.held })));
  }
  // {"message": JSON} sent as a text frame; {"raw": text}; {"binary": text}; {"close": true} a close
  // frame; {"drop": true} the socket destroyed; {"hold": true} the socket no longer read (no pongs)
  if (path === '/__control/push' && method === 'POST') {
    let n = 0;
    for (const s of streams) {
      if (s.ws.readyState !== 1) continue;
      n++;
      if ('message' in json) s.ws.send(JSON.stringify(json.message));
      if ('raw' in json) s.ws.send(String(json.raw));
      if ('binary' in json) s.ws.send(Buffer.from(String(json.binary)), { binary: true });
      if (json.close) s.ws.close(1000, 'bye');
      if (json.drop) s.ws.terminate();
      if (json.hold) {
        s.held = true;
        s.ws._socket.pause();
      }
    }
    return send(res, 200, { streams: n });
  }
  return send(res, 404, { error: 'no such control' });
}

const server = http.createServer(async (req, res) => {
  const url = new URL(req.url, 'http://stand-in');
  const body = await readBody(req);
  if (url.pathname.startsWith('/__control/')) return control(req.method, url.pathname, body, res);
  state.requests.push({ method: req.method, path: req.url, headers: req.headers, body });
  const script = state.scripts.get(`${req.method} ${url.pathname}`);
  if (script && script.length) {
    const a = script.shift();
    if (a.hang) return; // never answers: the client's time-out decides
    if (a.delayMs) await new Promise((r) => setTimeout(r, a.delayMs));
    if (a.drop) return req.socket.destroy();
    return send(res, a.status ?? 200, a.body, a.contentType ?? 'application/json');
  }
  return answer(req.method, url.pathname, url.searchParams, body, res);
});

const wss = new WebSocketServer({ noServer: true, perMessageDeflate: false });
server.on('upgrade', (req, socket, head) => {
  const url = new URL(req.url, 'http://stand-in');
  state.requests.push({ method: req.method, path: req.url, headers: req.headers, body: '' });
  const token = url.searchParams.get('token') ?? '';
  const refuse = (status) => {
    socket.end(`HTTP/1.1 ${status} ${http.STATUS_CODES[status] ?? 'Refused'}\r\nConnection: close\r\nContent-Length: 0\r\n\r\n`);
  };
  if (url.pathname !== '/events') return refuse(404);
  if (state.refuseUpgrade) return refuse(state.refuseUpgrade);
  if (!token || (state.tokens.size && !state.tokens.has(token))) return refuse(401);
  wss.handleUpgrade(req, socket, head, (ws) => {
    const s = { ws, token, held: false };
    streams.add(s);
    ws.on('close', () => streams.delete(s));
    ws.on('error', () => streams.delete(s));
  });
});

// A short broadcast for a new user: gifts, likes, follows and chat, to every open stream.
if (demo) {
  const viewers = [
    { uniqueId: 'ana.plays', nickname: 'Ana' },
    { uniqueId: 'bruno_gg', nickname: 'Bruno' },
    { uniqueId: 'carla.live', nickname: 'Carla' },
  ];
  let tick = 0;
  setInterval(() => {
    if (!streams.size) return;
    const v = viewers[tick % viewers.length];
    const g = gifts[tick % gifts.length];
    const kinds = [
      { type: 'gift', data: { ...v, giftId: g.id, giftName: g.name, diamondCount: g.diamond_count, repeatCount: 1, repeatEnd: true, giftPictureUrl: g.image.url_list[0] } },
      { type: 'like', data: { ...v, likeCount: 5 + (tick % 10) } },
      { type: 'follow', data: { ...v } },
      { type: 'chat', data: { ...v, comment: 'olá!' } },
    ];
    const event = kinds[tick % kinds.length];
    tick++;
    pushAll({ kind: 'event', data: sortKeys({ receivedAt: new Date().toISOString(), event: { ...event, message: '' } }) });
  }, 2000);
}

server.listen(port, host, () => {
  process.stdout.write(JSON.stringify({ service: 'live', port: server.address().port }) + '\n');
});
