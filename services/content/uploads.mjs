// The cloud media library of the stand-in: streamed uploads (hashed as they arrive, never kept in
// memory), listings, rename, delete, storage usage and the video test. Mounted on a service built with
// lib/service.mjs:
//   POST   /api/uploads?filename=&kind=   the body streamed; answers 201 {fileId, filename, sizeBytes,
//                                        previewUrl, thumbnailUrl}; the logged request gains bodyBytes,
//                                        bodySha256 and chunked (Transfer-Encoding chunked, no length)
//   GET    /api/uploads?kind=all|video|image   {uploads: [...]}
//   PATCH  /api/uploads/<id>             {displayName} -> {upload}
//   DELETE /api/uploads/<id>             204
//   GET    /api/storage/usage            {usedBytes, quotaBytes, maxUploadBytes}
//   POST   /api/uploads/test             204
// A scripted answer (POST /__control/next with path "/api/uploads") for an upload may also hold:
//   stall: true       stop reading the body after `afterBytes` bytes (default 0) and never answer
//   drop: true        close the connection after `afterBytes` bytes (default: the whole body)
//   early: true       answer before reading the body (otherwise the body is read first)
// Control: POST /__control/uploads {uploads: [...]} replaces the stored records.
import crypto from 'node:crypto';
import { json } from '../lib/service.mjs';

const QUOTA = 5 * 1024 * 1024 * 1024;
const MAX_UPLOAD = 2 * 1024 * 1024 * 1024;

function extOf(name) {
  const dot = name.lastIndexOf('.');
  return dot > 0 ? name.slice(dot).toLowerCase() : '';
}

function demoUploads() {
  const at = '2026-01-02T10:00:00Z';
  return [
    { id: 'demo-video-1', kind: 'video', filename: 'intro.mp4', displayName: 'Intro', ext: '.mp4', sizeBytes: 1048576,
      createdAt: at, lastUsedAt: null, previewUrl: 'https://media.example.invalid/demo-video-1.mp4',
      thumbnailUrl: 'https://media.example.invalid/demo-video-1.jpg' },
    { id: 'demo-gif-1', kind: 'image', filename: 'party.gif', displayName: null, ext: '.gif', sizeBytes: 20480,
      createdAt: at, lastUsedAt: null, previewUrl: 'https://media.example.invalid/demo-gif-1.gif',
      thumbnailUrl: 'https://media.example.invalid/demo-gif-1.gif' },
  ];
}

export function addUploadRoutes(svc) {
  let uploads = demoUploads();
  let counter = 0;
  svc.onReset(() => {
    uploads = demoUploads();
    counter = 0;
  });

  svc.streamRoute('POST', '/api/uploads', ({ query, headers, entry, scripted }, req, res) => {
    const hash = crypto.createHash('sha256');
    let bytes = 0;
    entry.chunked = /chunked/i.test(headers['transfer-encoding'] || '') && headers['content-length'] === undefined;
    const s = scripted || null;
    const limit = s && (s.stall || s.drop) && typeof s.afterBytes === 'number' ? s.afterBytes : Infinity;
    if (s && s.early && !s.stall && !s.drop) {
      req.resume();
      return svc.send(res, s);
    }
    if (s && s.stall && limit === 0) {
      req.pause();
      return;
    }
    return new Promise((resolve) => {
      let stopped = false;
      req.on('data', (c) => {
        if (stopped) return;
        hash.update(c);
        bytes += c.length;
        entry.bodyBytes = bytes;
        if (bytes >= limit) {
          stopped = true;
          if (s.stall) req.pause();
          else req.socket.destroy();
          resolve();
        }
      });
      req.on('error', () => resolve());
      req.on('close', () => {
        entry.closedAt = bytes;
        resolve();
      });
      req.on('end', async () => {
        if (stopped) return;
        entry.bodyBytes = bytes;
        entry.bodySha256 = hash.digest('hex');
        if (s && s.delay) await new Promise((r) => setTimeout(r, s.delay));
        if (s && s.drop) {
          req.socket.destroy();
          return resolve();
        }
        if (s && !s.passthrough) {
          svc.send(res, s);
          return resolve();
        }
        const filename = String(query.filename || 'upload.bin');
        const id = `up-${++counter}`;
        const kind = query.kind === 'image' ? 'image' : 'video';
        const rec = { id, kind, filename, displayName: null, ext: extOf(filename), sizeBytes: bytes,
          createdAt: new Date().toISOString(), lastUsedAt: null, previewUrl: `https://media.example.invalid/${id}`,
          thumbnailUrl: `https://media.example.invalid/${id}.jpg`, sha256: entry.bodySha256 };
        uploads.push(rec);
        svc.send(res, json(201, { fileId: id, filename, sizeBytes: bytes, previewUrl: rec.previewUrl,
          thumbnailUrl: rec.thumbnailUrl }));
        resolve();
      });
    });
  });

  const publicRecord = ({ sha256, ...rest }) => rest;
  svc.route('GET', '/api/uploads', (req) => {
    const kind = req.query.kind || 'all';
    const list = uploads.filter((u) => kind === 'all' || u.kind === kind).map(publicRecord);
    return json(200, { uploads: list });
  });
  svc.route('POST', '/api/uploads/test', () => json(204));
  svc.route('PATCH', /^\/api\/uploads\/([^/]*)$/, (req) => {
    const id = decodeURIComponent(req.params[0]);
    const rec = uploads.find((u) => u.id === id);
    if (!rec) return json(404, { error: 'not_found', message: 'no such upload' });
    if (!req.json || typeof req.json.displayName !== 'string') return json(400, { error: 'bad_request' });
    rec.displayName = req.json.displayName;
    return json(200, { upload: publicRecord(rec) });
  });
  svc.route('DELETE', /^\/api\/uploads\/([^/]*)$/, (req) => {
    const id = decodeURIComponent(req.params[0]);
    const before = uploads.length;
    uploads = uploads.filter((u) => u.id !== id);
    return uploads.length === before ? json(404, { error: 'not_found' }) : json(204);
  });
  svc.route('GET', '/api/storage/usage', () =>
    json(200, { usedBytes: uploads.reduce((n, u) => n + u.sizeBytes, 0), quotaBytes: QUOTA, maxUploadBytes: MAX_UPLOAD }),
  );
  svc.control('uploads', (body) => {
    uploads = Array.isArray(body.uploads) ? body.uploads : [];
    return json(200, { count: uploads.length });
  });
  return svc;
}
