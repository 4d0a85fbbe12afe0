// A stand-in for the platform's webcast socket: a WebSocket server over TLS that reports, as JSON
// lines on standard output, each opening request (address and headers) and every message a client
// sends, and sends the binary frames it is told to.
//
//   node webcast_server.mjs --key KEY.pem --cert CERT.pem
//
// Reports {"type":"listening","port":P}, {"type":"connected","url":...,"headers":[[name,value],...]},
// {"type":"received","hex":...}, {"type":"closed"}.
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

const server = https.createServer({ key: fs.readFileSync(arg('key')), cert: fs.readFileSync(arg('cert')) });
const wss = new WebSocketServer({ noServer: true, perMessageDeflate: false, maxPayload: 4 << 20 });
const clients = new Set();
let refuse = null;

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
    clients.add(ws);
    report({ type: 'connected', url: req.url, headers });
    ws.on('message', (data, isBinary) => report({ type: 'received', binary: isBinary, hex: Buffer.from(data).toString('hex') }));
    ws.on('close', () => {
      clients.delete(ws);
      report({ type: 'closed' });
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
