// A local program flooding the game relay with clients, reporting JSON lines on standard output.
//
//   node relay_flood.mjs --url ws://127.0.0.1:PORT/ --count N
//
// Opens N WebSocket connections at once, each given 5 s for its handshake, and reports
// {"type":"settled","opened":A,"failed":B} once every attempt has opened or failed.
// Commands on standard input, one a line:
//   "big K BYTES"  the first K open clients each send one binary message of BYTES bytes and then a ping;
//                  {"type":"drained","pongs":K} once every one has its pong (the relay has read past the
//                  message), or {"type":"drained","pongs":P,"lost":L} when L of them were cut off first.
//   "close"        closes every client; {"type":"closed"} once all have closed.
import { createRequire } from 'node:module';
import readline from 'node:readline';

const require = createRequire(new URL('../../services/package.json', import.meta.url));
const WebSocket = require('ws');

function arg(name) {
  const i = process.argv.indexOf(`--${name}`);
  return i > 0 ? process.argv[i + 1] : undefined;
}

const url = arg('url');
const count = Number(arg('count') ?? '0');

function report(o) {
  process.stdout.write(JSON.stringify(o) + '\n');
}

const open = [];
let settled = 0;
let failed = 0;
let closing = false;
const live = new Set();

function settle() {
  settled += 1;
  if (settled === count) report({ type: 'settled', opened: open.length, failed });
}

for (let i = 0; i < count; i += 1) {
  const ws = new WebSocket(url, { perMessageDeflate: false, handshakeTimeout: 5000 });
  let done = false;
  live.add(ws);
  ws.on('open', () => {
    done = true;
    open.push(ws);
    settle();
  });
  ws.on('error', () => {
    if (!done) {
      done = true;
      failed += 1;
      settle();
    }
  });
  ws.on('close', () => {
    live.delete(ws);
    if (!done) {
      done = true;
      failed += 1;
      settle();
    }
    if (closing && live.size === 0) report({ type: 'closed' });
  });
}

function big(k, bytes) {
  const senders = open.slice(0, k).filter((ws) => ws.readyState === WebSocket.OPEN);
  let pongs = 0;
  let lost = 0;
  const payload = Buffer.alloc(bytes, 0x61);
  const finish = () => {
    if (pongs + lost === senders.length) report(lost ? { type: 'drained', pongs, lost } : { type: 'drained', pongs });
  };
  if (senders.length === 0) finish();
  for (const ws of senders) {
    let answered = false;
    ws.once('pong', () => {
      if (answered) return;
      answered = true;
      pongs += 1;
      finish();
    });
    ws.once('close', () => {
      if (answered) return;
      answered = true;
      lost += 1;
      finish();
    });
    ws.send(payload, { binary: true });
    ws.ping();
  }
}

const rl = readline.createInterface({ input: process.stdin });
rl.on('line', (line) => {
  const [cmd, a, b] = line.split(' ');
  if (cmd === 'big') big(Number(a), Number(b));
  else if (cmd === 'close') {
    closing = true;
    if (live.size === 0) report({ type: 'closed' });
    for (const ws of live) ws.terminate();
  }
});
rl.on('close', () => process.exit(0));
