// The app's update route on the content service: 204 while no release is published, else the
// release for any target, architecture and version, with its package served beside it. Tests sign
// the package themselves and publish the bytes and the signature; nothing is signed here.
import { json } from '../lib/service.mjs';

export function addUpdateRoutes(svc) {
  let release = null;
  svc.onReset(() => {
    release = null;
  });

  svc.route('GET', /^\/api\/app\/update\/([^/]+)\/([^/]+)\/([^/]+)$/, (req) => {
    if (!release) return { status: 204, text: '' };
    const [target, arch] = req.params;
    const url = `http://${req.headers.host}/api/app/update-package/${encodeURIComponent(release.version)}`;
    const entry = { url, signature: release.signature };
    const body = { version: release.version, notes: release.notes, pub_date: release.pubDate };
    if (release.platforms) body.platforms = { [`${target}-${arch}`]: entry };
    else Object.assign(body, entry);
    return json(200, body);
  });

  svc.route('GET', /^\/api\/app\/update-package\/([^/]+)$/, (req) => {
    if (!release || decodeURIComponent(req.params[0]) !== release.version) return json(404, { error: 'not_found' });
    // A truncated package announces its whole length and sends less, like a dropped download.
    const bytes = release.truncate != null ? release.bytes.subarray(0, release.truncate) : release.bytes;
    return { status: 200, bytes, headers: { 'Content-Type': 'application/octet-stream' } };
  });

  // {version, notes, pubDate, signature, base64, truncate?, platforms?}; {} withdraws the release.
  svc.control('update', (body) => {
    if (!body.version) {
      release = null;
      return json(200, { ok: true });
    }
    release = {
      version: String(body.version),
      notes: body.notes ?? '',
      pubDate: body.pubDate ?? '2026-12-01T00:00:00Z',
      signature: String(body.signature ?? ''),
      bytes: Buffer.from(String(body.base64 ?? ''), 'base64'),
      truncate: body.truncate ?? null,
      platforms: !!body.platforms,
    };
    return json(200, { ok: true });
  });
}
