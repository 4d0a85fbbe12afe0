// A game modification as the relay sees one: connects to the local relay, checks every frame's
// signature with its own copy of the key (Node's crypto, nothing of the host's code), and reports what
// it receives as JSON lines on standard output.
//
//   node game_mod.mjs --url ws://127.0.0.1:PORT/any/path --key HEX64 [--origin O] [--host H]
//
// Commands on standard input, one a line: "pause" (stop reading the socket), "resume",
// "send-text TEXT", "send-binary TEXT", "send-ping", "close".
import crypto from 'node:crypto';
import { createRequire } from 'node:module';
import readline from 'node:readline';

const require = createRequire(new URL('../../services/package.json', import.meta.url));
const WebSocket = require('ws');

function arg(name) {
  const i = process.argv.indexOf(`--${name}`);
  return i > 0 ? process.argv[i + 1] : undefined;
}

const url = arg('url');
const key = Buffer.from(arg('key') ?? '', 'hex');
const headers = {};
if (arg('origin') !== undefined) headers.Origin = arg('origin');
if (arg('host') !== undefined) headers.Host = arg('host');

function report(o) {
  process.stdout.write(JSON.stringify(o) + '\n');
}

// Checks a frame the way a game must: exact member set and order, formats, and the HMAC over the
// four-line signed text rebuilt from the frame's own values.
function check(raw) {
  let f;
  try {
    f = JSON.parse(raw);
  } catch {
    return { ok: false, why: 'not JSON' };
  }
  if (f === null || typeof f !== 'object' || Array.isArray(f)) return { ok: false, why: 'not an object' };
  const keys = Object.keys(f).join(',');
  if (keys !== 'data,nonce,sig,ts') return { ok: false, why: `members ${keys}` };
  if (typeof f.data !== 'string') return { ok: false, why: 'data not a string' };
  if (!/^[0-9a-f]{32}$/.test(f.nonce)) return { ok: false, why: 'nonce format' };
  if (!/^[0-9a-f]{64}$/.test(f.sig)) return { ok: false, why: 'sig format' };
  if (!Number.isInteger(f.ts) || f.ts < 0) return { ok: false, why: 'ts not a whole number' };
  if (JSON.stringify(f) !== raw) return { ok: false, why: 'not compact' };
  const signed = `BRIMO-RELAY-V1\n${f.ts}\n${f.nonce}\n${f.data}`;
  const expected = crypto.createHmac('sha256', key).update(signed, 'utf8').digest();
  const got = Buffer.from(f.sig, 'hex');
  if (!crypto.timingSafeEqual(expected, got)) return { ok: false, why: 'bad signature' };
  return { ok: true, frame: f };
}

const ws = new WebSocket(url, { headers, perMessageDeflate: false });
let frames = 0;

ws.on('open', () => report({ type: 'open' }));
ws.on('unexpected-response', (_req, res) => {
  report({ type: 'refused', status: res.statusCode });
  process.exit(0);
});
ws.on('ping', (payload) => report({ type: 'ping', payload: payload.toString('hex'), afterFrames: frames }));
ws.on('pong', () => report({ type: 'pong' }));
ws.on('message', (data, isBinary) => {
  if (isBinary) {
    report({ type: 'binary' });
    return;
  }
  const raw = data.toString('utf8');
  const r = check(raw);
  frames += 1;
  if (!r.ok) {
    report({ type: 'frame', verified: false, why: r.why, raw: raw.slice(0, 300) });
    return;
  }
  const out = { type: 'frame', verified: true, nonce: r.frame.nonce, sig: r.frame.sig, ts: r.frame.ts };
  try {
    const d = JSON.parse(r.frame.data);
    if (d && typeof d === 'object' && 'seq' in d) out.seq = d.seq;
  } catch {
    // data need not be JSON for the signature to hold
  }
  if (r.frame.data.length <= 300) out.data = r.frame.data;
  report(out);
});
ws.on('close', (code, reason) => {
  report({ type: 'close', code, reason: reason.toString() });
  process.exit(0);
});
ws.on('error', (e) => {
  report({ type: 'error', message: String(e.message) });
});

const rl = readline.createInterface({ input: process.stdin });
rl.on('line', (line) => {
  const sp = line.indexOf(' ');
  const cmd = sp < 0 ? line : line.slice(0, sp);
  const rest = sp < 0 ? '' : line.slice(sp + 1);
  if (cmd === 'pause') {
    ws.pause();
    report({ type: 'paused' });
  } else if (cmd === 'resume') {
    ws.resume();
    report({ type: 'resumed' });
  } else if (cmd === 'send-text') ws.send(rest);
  else if (cmd === 'send-binary') ws.send(Buffer.from(rest), { binary: true });
  else if (cmd === 'send-ping') ws.ping();
  else if (cmd === 'close') ws.close();
});
rl.on('close', () => process.exit(0));
