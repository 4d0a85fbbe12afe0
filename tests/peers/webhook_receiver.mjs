// A game modification's webhook endpoint for tests, on a free loopback port. Prints "PORT <n>" once
// listening and one line "REQ <json>" per request, with the form fields in the order received and,
// when the request carries "auth_sig", whether the signature verifies: computed here with Node's
// crypto over this side's own view of the request (the path and query it received).
//
// Options (JSON in argv[2]):
//   status    answer status (default 200); statusByPath: {"/path": status}
//   hang      true: accept requests and never answer
//   profiles  {"<tag>": "<key hex>"}: the keys this mod shares with the host, tried in turn
import http from 'node:http';
import crypto from 'node:crypto';

const opts = JSON.parse(process.argv[2] || '{}');

function parseForm(body) {
  if (body === '') return [];
  return body.split('&').map((pair) => {
    const i = pair.indexOf('=');
    const dec = (s) => decodeURIComponent(s.replace(/\+/g, ' '));
    return i < 0 ? [dec(pair), ''] : [dec(pair.slice(0, i)), dec(pair.slice(i + 1))];
  });
}

function verify(target, fields) {
  const get = (k) => fields.find(([n]) => n === k)?.[1];
  const sig = get('auth_sig');
  if (sig === undefined) return null;
  const user = get('username') ?? '';
  const lines = (tag) => [tag, 'POST', target, get('auth_ts'), get('auth_nonce'),
    String(Buffer.byteLength(user, 'utf8')), user].join('\n');
  for (const [tag, keyHex] of Object.entries(opts.profiles ?? {})) {
    const mac = crypto.createHmac('sha256', Buffer.from(keyHex, 'hex')).update(lines(tag), 'utf8').digest('hex');
    if (crypto.timingSafeEqual(Buffer.from(mac), Buffer.from(sig.padEnd(mac.length).slice(0, mac.length)))) return tag;
  }
  return false;
}

const server = http.createServer((req, res) => {
  let body = '';
  req.setEncoding('utf8');
  req.on('data', (c) => { body += c; });
  req.on('end', () => {
    const fields = parseForm(body);
    const record = {
      method: req.method,
      target: req.url,
      contentType: req.headers['content-type'] ?? null,
      authorization: req.headers['authorization'] ?? null,
      headers: Object.keys(req.headers).sort(),
      body,
      fields,
      signedWith: verify(req.url, fields),
    };
    process.stdout.write('REQ ' + JSON.stringify(record) + '\n');
    if (opts.hang) return;
    const path = req.url.split('?')[0];
    const status = opts.statusByPath?.[path] ?? opts.status ?? 200;
    res.writeHead(status, { 'content-type': 'text/plain' });
    res.end(status === 204 ? undefined : 'answer body the host never reads');
  });
});
server.keepAliveTimeout = 95000;
server.listen(0, '127.0.0.1', () => {
  process.stdout.write('PORT ' + server.address().port + '\n');
});
