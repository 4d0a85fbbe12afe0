// A stand-in for the ARK dedicated server, started by the host as ShooterGameServer (through a small
// sh wrapper). It reads its RCON port from its command line and the admin password from the
// GameUserSettings.ini the host wrote, opens a Source RCON port on 127.0.0.1 with that password and
// exits on "DoExit". Every event goes as one JSON line to the file named by FAKE_ARK_LOG (its
// standard output is /dev/null): {"type":"start", argv, cwd, leaked (BRIMO_* variables seen)},
// {"type":"cmd", body}, {"type":"exit"}.
import fs from 'node:fs';
import net from 'node:net';
import path from 'node:path';

const log = (rec) => fs.appendFileSync(process.env.FAKE_ARK_LOG, JSON.stringify(rec) + '\n');
const argv = process.argv.slice(2);
const leaked = Object.keys(process.env).filter((k) => k.startsWith('BRIMO_'));
const portMatch = /\?RCONPort=(\d+)/.exec(argv[0] || '');
const ini = fs.readFileSync(path.join(process.cwd(), '..', '..', 'Saved', 'Config', 'LinuxServer',
  'GameUserSettings.ini'), 'utf8');
const pw = /^ServerAdminPassword=(.*)$/m.exec(ini)?.[1] ?? '';

function packet(id, type, body) {
  const b = Buffer.from(body, 'utf8');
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
        authed = type === 3 && body === pw;
        sock.write(packet(authed ? id : -1, 2, ''));
        continue;
      }
      log({ type: 'cmd', body });
      if (body === 'DoExit') {
        sock.write(packet(id, 0, 'Exiting...'));
        log({ type: 'exit' });
        sock.end(() => process.exit(0));
        setTimeout(() => process.exit(0), 200);
        return;
      }
      sock.write(packet(id, 0, body === 'SaveWorld' ? 'World Saved' : ''));
    }
  });
});
server.listen(Number(portMatch?.[1] ?? 0), '127.0.0.1', () => {
  log({ type: 'start', argv, cwd: process.cwd(), leaked });
});
