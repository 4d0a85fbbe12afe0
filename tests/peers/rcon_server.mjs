// A Source RCON server for tests, on a free loopback port. Prints "PORT <n>" once listening and one
// line "CMD <json>" per command packet received (after a successful authentication).
//
// Options (JSON in argv[2]):
//   password     the accepted password (default "secret")
//   source       true: answer the authentication with an empty RESPONSE_VALUE first, like Source servers
//   authMode     "normal" | "silent" (never answers) | "close" (closes at the first packet)
//                | "id" (answers with authId and authType as given)
//   authId, authType
//   reply        body text of the command answer (default: "ok:" + command)
//   replyHex     body bytes of the command answer as hex (wins over reply)
//   replySize    when set, the command answer is only this 32-bit size field (signed), nothing else
//   commandMode  "normal" | "silent" | "close"
import net from 'node:net';

const opts = JSON.parse(process.argv[2] || '{}');
const password = opts.password ?? 'secret';

function packet(id, type, body) {
  const b = Buffer.isBuffer(body) ? body : Buffer.from(body, 'utf8');
  const out = Buffer.alloc(14 + b.length);
  out.writeInt32LE(10 + b.length, 0);
  out.writeInt32LE(id, 4);
  out.writeInt32LE(type, 8);
  b.copy(out, 12);
  return out;
}

const server = net.createServer((sock) => {
  let buf = Buffer.alloc(0);
  let authed = false;
  sock.on('error', () => {});
  sock.on('data', (chunk) => {
    buf = Buffer.concat([buf, chunk]);
    while (buf.length >= 4) {
      const size = buf.readInt32LE(0);
      if (size < 10 || buf.length < 4 + size) return;
      const id = buf.readInt32LE(4);
      const type = buf.readInt32LE(8);
      const body = buf.subarray(12, 4 + size - 2).toString('utf8');
      buf = buf.subarray(4 + size);
      if (!authed) {
        if (type !== 3) { sock.destroy(); return; }
        const mode = opts.authMode ?? 'normal';
        if (mode === 'silent') continue;
        if (mode === 'close') { sock.destroy(); return; }
        if (opts.source) sock.write(packet(id, 0, ''));
        if (mode === 'id') { sock.write(packet(opts.authId, opts.authType ?? 2, '')); authed = true; continue; }
        const ok = body === password;
        sock.write(packet(ok ? id : -1, 2, ''));
        if (ok) authed = true;
        continue;
      }
      process.stdout.write('CMD ' + JSON.stringify({ id, type, body }) + '\n');
      const mode = opts.commandMode ?? 'normal';
      if (mode === 'silent') continue;
      if (mode === 'close') { sock.destroy(); return; }
      if (opts.replySize !== undefined) {
        const head = Buffer.alloc(4);
        head.writeInt32LE(opts.replySize, 0);
        sock.write(head);
        continue;
      }
      const reply = opts.replyHex !== undefined ? Buffer.from(opts.replyHex, 'hex') : (opts.reply ?? 'ok:' + body);
      sock.write(packet(id, 0, reply));
    }
  });
});
server.listen(0, '127.0.0.1', () => {
  process.stdout.write('PORT ' + server.address().port + '\n');
});
