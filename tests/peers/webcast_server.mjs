// A stand-in for the platform's webcast socket: a WebSocket server over TLS that reports, as JSON
// lines on standard output, each opening request (address and headers) and every message a client
// sends, and sends the binary frames it is told to.
//
//   node webcast_server.mjs --key KEY.pem --cert CERT.pem
//          [--site-host H --webcast-host W --decoy-host D]
//
// Reports {"type":"listening","port":P}, {"type":"connected","conn":N,"url":...,"headers":[[name,
// value],...]}, {"type":"received","conn":N,"hex":...}, {"type":"closed","conn":N}; N numbers the
// sockets from 1.
// GET /live (and /@USER/live) is a stand-in of the streamer's live page: it sets the platform's
// cookies (HttpOnly "sessionid", "ttwid" and a decoy), opens a decoy socket on another host whose
// query names this one, then the webcast socket, and sends a heartbeat and an enter-room frame on
// both. By default the sockets go to 127.0.0.1 and localhost on this port. With the three host
// names the server stands in for a whole site reached on port 443 through the client's resolver
// rules: the cookies are set for the site's parent domain (so the browser's own webcast socket
// carries them), the webcast socket goes to wss://W/ and the decoy to wss://D/, whose answer sets a
// "sessionid" cookie of its own.
// GET /diag is a capture page that sends diagnostics through the host's binding: one too large,
// one nested too deep, one of an unknown kind, then ten good ones ("n=0" to "n=9"), and holds a
// cross-site frame (/frame on 127.0.0.1) that reports {"type":"seen","binding":typeof the binding}.
// Commands on standard input, one a line:
//   "send HEX[,HEX...]"   binary frames to every open client
//   "close"               a close frame (1000, "bye") to every client
//   "refuse STATUS"       the next opening requests get that HTTP status, a header and a short body
import fs from 'node:fs';
import https from 'node:https';
import { createRequire } from 'node:module';
import readline from 'node:readline';

const require = createRequire(new URL('../../services/package.json', import.meta.url));
const { WebSocketServer } = require('ws');

function arg(name) {
  const i = process.argv.indexOf(`--${name}`);
  return i > 0 ? process.argv[i + 1] : undefined;
}
function report(o) {
  process.stdout.write(JSON.stringify(o) + '\n');
}

const siteHost = arg('site-host');
const webcastHost = arg('webcast-host');
const decoyHost = arg('decoy-host');
const WEBCAST_PATH = '/webcast/im/push/v2/?room_id=7312&signature=S1GN';
const sockets = webcastHost
  ? { decoy: `'wss://${decoyHost}/decoy?to=${webcastHost}'`, webcast: `'wss://${webcastHost}${WEBCAST_PATH}'` }
  : { decoy: `'wss://127.0.0.1:' + port + '/decoy?to=localhost'`, webcast: `'wss://localhost:' + port + '${WEBCAST_PATH}'` };
const PAGE = `<!doctype html><title>live</title><script>
const port = location.port;
const hb = new Uint8Array([0x3a, 0x02, 0x68, 0x62]);
const enter = new TextEncoder().encode('\\n\\rim_enter_room');
function open(url) {
  const ws = new WebSocket(url);
  ws.binaryType = 'arraybuffer';
  ws.onopen = () => { ws.send(hb); ws.send(enter); };
  return ws;
}
open(${sockets.decoy});
setTimeout(() => open(${sockets.webcast}), 300);
</script>`;

const DIAG = `<!doctype html><title>diag</title><script>
const send = (o) => window.__brimoCaptureDiag(JSON.stringify(o));
const p = (kind, data) => ({ session: 's1', username: 'u', kind, data });
send({ ...p('diag-dom', 'OVERSIZE'), pad: 'x'.repeat(5000) });
send({ ...p('diag-dom', 'DEEP'), pad: [[1]] });
send(p('diag-other', 'BADKIND'));
for (let i = 0; i < 10; i++) send(p('diag-boot', 'n=' + i));
const f = document.createElement('iframe');
f.src = 'https://127.0.0.1:' + location.port + '/frame';
document.documentElement.appendChild(f);
</script>`;
const FRAME = `<!doctype html><script>
const b = typeof window.__brimoCaptureDiag;
if (b === 'function') window.__brimoCaptureDiag(JSON.stringify({ session: 's1', username: 'u', kind: 'diag-dom', data: 'FRAME' }));
fetch('/seen?binding=' + b);
</script>`;

const server = https.createServer({ key: fs.readFileSync(arg('key')), cert: fs.readFileSync(arg('cert')) }, (req, res) => {
  if (req.url === '/diag' || req.url === '/frame') {
    res.writeHead(200, { 'Content-Type': 'text/html' }).end(req.url === '/diag' ? DIAG : FRAME);
    return;
  }
  if (req.url.startsWith('/seen?')) {
    report({ type: 'seen', binding: new URL(req.url, 'https://x').searchParams.get('binding') });
    res.writeHead(204).end();
    return;
  }
  if (req.url !== '/live' && !/^\/@[\w.-]+\/live$/.test(req.url)) {
    res.writeHead(404).end();
    return;
  }
  const domain = siteHost ? `; Domain=${siteHost.split('.').slice(1).join('.')}` : '';
  res.writeHead(200, {
    'Content-Type': 'text/html',
    'Set-Cookie': [
      `sessionid=SESSval; Path=/; HttpOnly; Secure${domain}`,
      `ttwid=TTWval; Path=/; Secure${domain}`,
      'other=x; Path=/',
    ],
  });
  res.end(PAGE);
});
const wss = new WebSocketServer({ noServer: true, perMessageDeflate: false, maxPayload: 4 << 20 });
const clients = new Set();
let refuse = null;
let conns = 0;
// The decoy's answer tries to plant a session cookie of another site.
wss.on('headers', (headers, req) => {
  if (decoyHost && req.url.startsWith('/decoy')) headers.push('Set-Cookie: sessionid=DECOYsess; Path=/; Secure; SameSite=None');
});

server.on('upgrade', (req, socket, head) => {
  if (refuse) {
    const body = 'denied ?sig=inbody';
    socket.end(
      `HTTP/1.1 ${refuse} Refused\r\nX-Reason: blocked\r\nSet-Cookie: tt=secretcookie\r\n` +
        `Content-Length: ${body.length}\r\nConnection: close\r\n\r\n${body}`,
    );
    return;
  }
  const headers = [];
  for (let i = 0; i < req.rawHeaders.length; i += 2) headers.push([req.rawHeaders[i], req.rawHeaders[i + 1]]);
  wss.handleUpgrade(req, socket, head, (ws) => {
    const conn = ++conns;
    clients.add(ws);
    report({ type: 'connected', conn, url: req.url, headers });
    ws.on('message', (data, isBinary) =>
      report({ type: 'received', conn, binary: isBinary, hex: Buffer.from(data).toString('hex') }),
    );
    ws.on('close', () => {
      clients.delete(ws);
      report({ type: 'closed', conn });
    });
    ws.on('error', () => clients.delete(ws));
  });
});

readline.createInterface({ input: process.stdin }).on('line', (line) => {
  const [cmd, rest] = [line.split(' ')[0], line.slice(line.indexOf(' ') + 1)];
  if (cmd === 'send') for (const ws of clients) for (const h of rest.split(',')) ws.send(Buffer.from(h, 'hex'), { binary: true });
  else if (cmd === 'close') for (const ws of clients) ws.close(1000, 'bye');
  else if (cmd === 'refuse') refuse = Number(rest);
});
process.stdin.on('end', () => process.exit(0));

server.listen(0, '127.0.0.1', () => report({ type: 'listening', port: server.address().port }));
