// A picture host for tests (plain HTTP on a free loopback port; the test maps the trusted https names
// onto it). Prints "PORT <n>", then "GET <path>" per request.
// Options (JSON in argv[2]): routes {"/path": {file} | {status, location} | {bytes} | {declared}}
import http from 'node:http';
import fs from 'node:fs';

const opts = JSON.parse(process.argv[2] || '{}');
const server = http.createServer((req, res) => {
  process.stdout.write('GET ' + req.url + '\n');
  const route = opts.routes?.[req.url.split('?')[0]];
  if (!route) { res.writeHead(404); res.end(); return; }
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
});
server.listen(0, '127.0.0.1', () => process.stdout.write('PORT ' + server.address().port + '\n'));
