// The RCON test server checked against an independent client, the npm package rcon-client: its Rcon
// class for whole exchanges, and its packet codec and stream splitter for what the server sends byte
// by byte. Every mode the host's integration tests start the server in is covered here.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import net from 'node:net';
import readline from 'node:readline';
import { fileURLToPath } from 'node:url';
import { Rcon } from 'rcon-client';
import { encodePacket, decodePacket, PacketType } from 'rcon-client/lib/packet.js';
import { createSplitter } from 'rcon-client/lib/splitter.js';

const serverScript = fileURLToPath(new URL('../rcon_server.mjs', import.meta.url));
// Generous for answers that must come; short only where the server is expected to stay silent.
const ANSWER_MS = 10000;
const SILENCE_MS = 1000;

async function startServer(t, opts) {
  const child = spawn(process.execPath, [serverScript, JSON.stringify(opts)], {
    stdio: ['ignore', 'pipe', 'inherit'],
  });
  t.after(() => child.kill());
  const lines = [];
  const waiters = [];
  readline.createInterface({ input: child.stdout }).on('line', (line) => {
    lines.push(line);
    for (const w of waiters.splice(0)) w();
  });
  const waitLine = async (prefix) => {
    const deadline = Date.now() + ANSWER_MS;
    for (;;) {
      const hit = lines.find((l) => l.startsWith(prefix));
      if (hit) return hit.slice(prefix.length);
      if (Date.now() > deadline) throw new Error('server printed no line ' + prefix);
      await new Promise((resolve) => { waiters.push(resolve); setTimeout(resolve, 100); });
    }
  };
  const port = Number(await waitLine('PORT '));
  const commands = () => lines.filter((l) => l.startsWith('CMD ')).map((l) => JSON.parse(l.slice(4)));
  return { port, waitLine, commands };
}

// rcon-client: auth request id 0, commands from id 1 on. The 'error' listener keeps a reset
// connection from throwing out of its event emitter.
async function connectClient(port, password, timeout = ANSWER_MS) {
  const rcon = new Rcon({ host: '127.0.0.1', port, password, timeout });
  rcon.on('error', () => {});
  await rcon.connect();
  return rcon;
}

async function closeClient(rcon) {
  if (rcon.socket) rcon.socket.destroy();
}

// Writes the given packets with rcon-client's encoder and collects, until `count` packets came, the
// connection closed or `quietMs` passed, what came back: the packets split and decoded by rcon-client
// and every raw byte.
function exchange(port, packets, { count = Infinity, quietMs = SILENCE_MS } = {}) {
  return new Promise((resolve, reject) => {
    const sock = net.connect({ host: '127.0.0.1', port });
    const got = [];
    let raw = Buffer.alloc(0);
    let closed = false;
    let timer;
    const finish = () => {
      clearTimeout(timer);
      sock.destroy();
      resolve({ packets: got, raw, closed });
    };
    sock.on('error', reject);
    sock.on('connect', () => {
      for (const p of packets) sock.write(encodePacket({ id: p.id, type: p.type, payload: Buffer.from(p.body) }));
      timer = setTimeout(finish, count === Infinity ? quietMs : ANSWER_MS);
    });
    sock.on('data', (chunk) => { raw = Buffer.concat([raw, chunk]); });
    sock.on('close', () => { closed = true; finish(); });
    sock.pipe(createSplitter()).on('data', (frame) => {
      const p = decodePacket(frame);
      got.push({ size: frame.readInt32LE(0), id: p.id, type: p.type, body: p.payload.toString('utf8') });
      if (got.length >= count) finish();
    });
  });
}

const auth = (password, id = 7) => ({ id, type: PacketType.Auth, body: password });
const command = (body, id = 8) => ({ id, type: PacketType.Command, body });

test('a command after a successful authentication comes back as the server was told', async (t) => {
  const players = '0. Ana, 111\n1. Bob, 222\n';
  const cases = [
    { name: 'default answer', opts: {}, cmd: 'status', want: 'ok:status' },
    { name: 'Source-style authentication', opts: { source: true }, cmd: 'status', want: 'ok:status' },
    { name: 'multi-line player list', opts: { reply: players }, cmd: 'ListPlayers', want: players },
    { name: 'comma inside a name', opts: { reply: '0. Smith, John, 333\r\n1. Bob, 222\r\n' }, cmd: 'ListPlayers',
      want: '0. Smith, John, 333\r\n1. Bob, 222\r\n' },
    { name: 'blank answer', opts: { reply: ' \n \n' }, cmd: 'x', want: ' \n \n' },
    { name: 'size 10, empty body', opts: { replyHex: '' }, cmd: 'x', want: '' },
    { name: 'size 8192, largest body', opts: { reply: 'x'.repeat(8182) }, cmd: 'big', want: 'x'.repeat(8182) },
    { name: 'password of the default setting', opts: { password: 'Qm7tRw2kLp4sXe8J' }, password: 'Qm7tRw2kLp4sXe8J',
      cmd: 'status', want: 'ok:status' },
    { name: 'UTF-8 command', opts: {}, cmd: 'say Olá ✓', want: 'ok:say Olá ✓' },
  ];
  for (const c of cases) {
    await t.test(c.name, async (t) => {
      const server = await startServer(t, c.opts);
      const rcon = await connectClient(server.port, c.password ?? 'secret');
      t.after(() => closeClient(rcon));
      assert.equal(await rcon.send(c.cmd), c.want);
      await server.waitLine('CMD ');
      assert.deepEqual(server.commands(), [{ id: 1, type: PacketType.Command, body: c.cmd }]);
    });
  }

  await t.test('body bytes that are not UTF-8 arrive unchanged', async (t) => {
    const server = await startServer(t, { replyHex: '41ff42' });
    const rcon = await connectClient(server.port, 'secret');
    t.after(() => closeClient(rcon));
    assert.deepEqual(await rcon.sendRaw(Buffer.from('x')), Buffer.from([0x41, 0xff, 0x42]));
  });
});

test('authentication answers, packet by packet', async (t) => {
  const cases = [
    { name: 'right password', opts: {}, password: 'secret', want: [{ size: 10, id: 7, type: 2, body: '' }] },
    { name: 'wrong password', opts: {}, password: 'nope', want: [{ size: 10, id: -1, type: 2, body: '' }] },
    { name: 'Source-style, right password', opts: { source: true }, password: 'secret',
      want: [{ size: 10, id: 7, type: 0, body: '' }, { size: 10, id: 7, type: 2, body: '' }] },
    // The empty RESPONSE_VALUE carries the request's id; only the AUTH_RESPONSE after it says -1.
    { name: 'Source-style, wrong password', opts: { source: true }, password: 'nope',
      want: [{ size: 10, id: 7, type: 0, body: '' }, { size: 10, id: -1, type: 2, body: '' }] },
    { name: 'fixed id and type', opts: { authMode: 'id', authId: 77, authType: 5 }, password: 'any',
      want: [{ size: 10, id: 77, type: 5, body: '' }] },
  ];
  for (const c of cases) {
    await t.test(c.name, async (t) => {
      const server = await startServer(t, c.opts);
      const got = await exchange(server.port, [auth(c.password)], { count: c.want.length });
      assert.deepEqual(got.packets, c.want);
    });
  }
});

test('a wrong password never runs a command', async (t) => {
  for (const source of [false, true]) {
    await t.test(source ? 'Source-style server' : 'plain server', async (t) => {
      const server = await startServer(t, { source });
      // rcon-client takes the first packet as the answer, so against the Source-style server it may
      // believe it is in; either way the server must not run what it sends next.
      await assert.rejects(async () => {
        const rcon = await connectClient(server.port, 'nope', 3000);
        t.after(() => closeClient(rcon));
        await rcon.send('DoExit');
      });
      // The raw view: after the refusal, a command packet is answered by closing the connection.
      const got = await exchange(server.port, [auth('nope'), command('DoExit')]);
      assert.equal(got.closed, true);
      assert.deepEqual(server.commands(), []);
    });
  }
});

test('silent and closing servers', async (t) => {
  const cases = [
    { name: 'silent on authentication', opts: { authMode: 'silent' }, fails: 'connect', error: /Timeout/, cmds: 0 },
    { name: 'closes on authentication', opts: { authMode: 'close' }, fails: 'connect', error: /closed/i, cmds: 0 },
    { name: 'silent on the command', opts: { commandMode: 'silent' }, fails: 'send', error: /Timeout/, cmds: 1 },
    { name: 'closes on the command', opts: { commandMode: 'close' }, fails: 'send', error: /closed/i, cmds: 1 },
  ];
  for (const c of cases) {
    await t.test(c.name, async (t) => {
      const server = await startServer(t, c.opts);
      const timeout = c.error.source === 'Timeout' ? SILENCE_MS : ANSWER_MS;
      let rcon;
      const connecting = connectClient(server.port, 'secret', timeout);
      if (c.fails === 'connect') {
        await assert.rejects(connecting, c.error);
      } else {
        rcon = await connecting;
        t.after(() => closeClient(rcon));
        await assert.rejects(rcon.send('status'), c.error);
        await server.waitLine('CMD ');
      }
      assert.equal(server.commands().length, c.cmds);
    });
  }

  await t.test('silent on authentication sends not one byte', async (t) => {
    const server = await startServer(t, { authMode: 'silent' });
    const got = await exchange(server.port, [auth('secret')]);
    assert.deepEqual(got.raw, Buffer.alloc(0));
    assert.equal(got.closed, false);
  });
});

test('bad packet sizes in the command answer', async (t) => {
  // The server sends only the size field; rcon-client never sees a whole packet and times out.
  for (const size of [9, 8193, -1, 0]) {
    await t.test('size field ' + size + ' alone', async (t) => {
      const server = await startServer(t, { replySize: size });
      const rcon = await connectClient(server.port, 'secret', SILENCE_MS);
      t.after(() => closeClient(rcon));
      await assert.rejects(rcon.send('status'), /Timeout/);

      const got = await exchange(server.port, [auth('secret'), command('status')], { quietMs: SILENCE_MS });
      assert.equal(got.raw.length, 14 + 4, 'the authentication answer, then only the size field');
      assert.equal(got.raw.readInt32LE(14), size);
      assert.deepEqual(got.packets, [{ size: 10, id: 7, type: 2, body: '' }]);
    });
  }

  await t.test('a whole packet of size 8193', async (t) => {
    const server = await startServer(t, { reply: 'y'.repeat(8183) });
    const got = await exchange(server.port, [auth('secret'), command('big')], { count: 2 });
    assert.deepEqual(got.packets[1], { size: 8193, id: 8, type: 0, body: 'y'.repeat(8183) });
    assert.equal(got.raw.length, 14 + 4 + 8193);
  });
});
