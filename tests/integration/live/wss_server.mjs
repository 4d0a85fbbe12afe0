// A TLS WebSocket server for the client's certificate checks: serves the given key and certificate,
// greets every connection with one text frame and prints {"port":N} once it listens.
//   node wss_server.mjs KEY.pem CERT.pem
import fs from 'node:fs';
import https from 'node:https';
import { createRequire } from 'node:module';

const require = createRequire(new URL('../../../services/package.json', import.meta.url));
const { WebSocketServer } = require('ws');

const [key, cert] = process.argv.slice(2).map((f) => fs.readFileSync(f));
const server = https.createServer({ key, cert });
const wss = new WebSocketServer({ server });
wss.on('connection', (ws) => ws.send('{"kind":"status","data":{"tls":true}}'));
server.listen(0, '127.0.0.1', () => process.stdout.write(JSON.stringify({ port: server.address().port }) + '\n'));
