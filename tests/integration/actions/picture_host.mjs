// A picture host for tests: HTTPS on a free loopback port with certificates the test made, so the
// client's real TLS checks run. The test's client connects the trusted picture host names to this
// port. Prints "PORT <n>", then "GET <host> <path>" per request (host as the client's TLS name) and
// "OPEN <n>" with the number of requests it is answering at that moment, that one included.
// Options (JSON in argv[2]):
//   key, cert        the default certificate (PEM file paths)
//   sni              {"<host name>": {key, cert}}: another certificate for that TLS name
//   routes           {"/path": {file} | {status, location} | {bytes} | {declared} | {hang}}, each with an
//                    optional delay (ms before the answer); hang: never answers
import https from 'node:https';
import tls from 'node:tls';
import fs from 'node:fs';

const opts = JSON.parse(process.argv[2] || '{}');
const pem = (c) => ({ key: fs.readFileSync(c.key), cert: fs.readFileSync(c.cert) });
const contexts = Object.fromEntries(
  Object.entries(opts.sni ?? {}).map(([name, c]) => [name, tls.createSecureContext(pem(c))]));

let open = 0;
const server = https.createServer({
  ...pem(opts),
  SNICallback: (name, cb) => cb(null, contexts[name]),
}, (req, res) => {
  process.stdout.write('GET ' + (req.socket.servername || '-') + ' ' + req.url + '\n');
  open += 1;
  process.stdout.write('OPEN ' + open + '\n');
  res.on('close', () => { open -= 1; });
  const route = opts.routes?.[req.url.split('?')[0]];
  if (!route) { res.writeHead(404); res.end(); return; }
  if (route.hang) return;
  setTimeout(() => answer(route, res), route.delay ?? 0);
});

function answer(route, res) {
  if (route.location) { res.writeHead(route.status ?? 302, { location: route.location }); res.end(); return; }
  if (route.declared !== undefined) {
    res.writeHead(200, { 'content-length': route.declared });
    res.write(Buffer.alloc(16));
    setTimeout(() => res.destroy(), 2000);
    return;
  }
  const body = route.file ? fs.readFileSync(route.file) : Buffer.alloc(route.bytes, 0x41);
  res.writeHead(route.status ?? 200, { 'content-type': 'application/octet-stream', 'content-length': body.length });
  res.end(body);
}
server.listen(0, '127.0.0.1', () => process.stdout.write('PORT ' + server.address().port + '\n'));
