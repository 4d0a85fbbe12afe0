// The integration routes of the content stand-in: published package and dependency files under
// "/integrations/files/<name>" (and under any other path a test names), each with its SHA-256 and size
// for the test's trust catalogue, and answers that misbehave on purpose.
import crypto from 'node:crypto';
import fs from 'node:fs';
import { json } from '../lib/service.mjs';

// A file's answer. mode: {length: <number> (announced whatever the body), chunked: true (no length),
// extra: <n> (that many bytes appended), stallAfter: <n> (then silence),
// flip: <index> (one byte changed), status, location}.
function respondWith(bytes, mode) {
  return (res) => {
    if (mode.location) {
      res.writeHead(mode.status ?? 302, { Location: mode.location });
      res.end();
      return;
    }
    let body = bytes;
    if (mode.flip !== undefined) {
      body = Buffer.from(bytes);
      body[mode.flip] ^= 0xff;
    }
    if (mode.extra) body = Buffer.concat([body, Buffer.alloc(mode.extra, 0x78)]);
    const headers = { 'Content-Type': 'application/octet-stream' };
    if (typeof mode.length === 'number') headers['Content-Length'] = String(mode.length);
    else if (!mode.chunked) headers['Content-Length'] = String(body.length);
    res.writeHead(mode.status ?? 200, headers);
    if (mode.stallAfter !== undefined) {
      res.write(body.subarray(0, mode.stallAfter));
      return;
    }
    if (typeof mode.length === 'number' && mode.length !== body.length) {
      res.write(body.subarray(0, Math.min(body.length, mode.length)));
      if (res.socket) res.socket.end();
      else res.destroy();
      return;
    }
    // Large bodies go out in pieces, so the client sees many chunks.
    const piece = 1 << 20;
    let off = 0;
    const pump = () => {
      while (off < body.length) {
        const ok = res.write(body.subarray(off, Math.min(off + piece, body.length)));
        off += piece;
        if (!ok) { res.once('drain', pump); return; }
      }
      res.end();
    };
    pump();
  };
}

export function addIntegrationRoutes(svc) {
  let files = new Map(); // path -> {bytes, mode}
  let manifest = { games: [] };
  svc.onReset(() => { files = new Map(); manifest = { games: [] }; });

  svc.route('GET', '/api/integrations/manifest', () => json(200, manifest));
  // Registered last: any other path a test published a file under.
  svc.route('GET', /^\/.*$/, (req) => {
    const f = files.get(req.path);
    if (!f) return json(404, { error: 'not_found' });
    return { respond: respondWith(f.bytes, f.mode) };
  });

  // {path | name, base64 | text | file | fill: [byte, count], mode}: answers {sha256, size, path}.
  svc.control('integration-file', (body) => {
    let bytes;
    if (typeof body.base64 === 'string') bytes = Buffer.from(body.base64, 'base64');
    else if (typeof body.text === 'string') bytes = Buffer.from(body.text, 'utf8');
    else if (typeof body.file === 'string') bytes = fs.readFileSync(body.file);
    else if (Array.isArray(body.fill)) bytes = Buffer.alloc(body.fill[1], body.fill[0]);
    else bytes = Buffer.alloc(0);
    const path = body.path ?? `/integrations/files/${body.name}`;
    files.set(path, { bytes, mode: body.mode ?? {} });
    return json(200, { sha256: crypto.createHash('sha256').update(bytes).digest('hex'), size: bytes.length, path });
  });
  // {manifest}: the integrations manifest answered from now on.
  svc.control('integrations-manifest', (body) => {
    manifest = body.manifest;
    return json(200, { ok: true });
  });
}
