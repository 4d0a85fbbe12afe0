// An HTTPS host for the trusted-download tests, with certificates the test made, so the client's real
// TLS checks run while the built-in host names are connected here. argv[2] is JSON {key, cert, routes}:
// `routes` names a JSON file read anew at every request, mapping a path to an answer:
//   {status, text | base64 | fill: [byte, count], length: "none" | <number>, location, hang, stallAfter}
// length "none" sends the body chunked (no Content-Length); a number announces that length whatever
// the body is; stallAfter writes that many bytes and then sends nothing more. Prints "PORT <n>", then
// "REQ <json>" per request: {host (TLS name), path, headers}.
import https from 'node:https';
import fs from 'node:fs';

const opts = JSON.parse(process.argv[2]);
const server = https.createServer({ key: fs.readFileSync(opts.key), cert: fs.readFileSync(opts.cert) }, (req, res) => {
  process.stdout.write('REQ ' + JSON.stringify({ host: req.socket.servername || '', path: req.url, headers: req.headers }) + '\n');
  let routes = {};
  try { routes = JSON.parse(fs.readFileSync(opts.routes, 'utf8')); } catch { /* no routes yet */ }
  const r = routes[req.url.split('?')[0]];
  if (!r) { res.writeHead(404); res.end(); return; }
  if (r.hang) return;
  if (r.location) { res.writeHead(r.status ?? 302, { location: r.location }); res.end(); return; }
  let body = Buffer.alloc(0);
  if (r.text !== undefined) body = Buffer.from(r.text, 'utf8');
  else if (r.base64 !== undefined) body = Buffer.from(r.base64, 'base64');
  else if (r.fill) body = Buffer.alloc(r.fill[1], r.fill[0]);
  const headers = { 'content-type': 'application/octet-stream' };
  if (r.length === undefined) headers['content-length'] = body.length;
  else if (typeof r.length === 'number') headers['content-length'] = r.length;
  res.writeHead(r.status ?? 200, headers);
  if (r.stallAfter !== undefined) { res.write(body.subarray(0, r.stallAfter)); return; }
  if (typeof r.length === 'number' && r.length !== body.length) {
    // Ends the connection short of (or past) what was announced.
    res.write(body);
    if (res.socket) res.socket.end();
    else res.destroy();
    return;
  }
  res.end(body);
});
server.listen(0, '127.0.0.1', () => process.stdout.write('PORT ' + server.address().port + '\n'));
