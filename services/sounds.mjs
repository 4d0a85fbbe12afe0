// Stand-in of the public sound site: the clip search "GET /api/v1/instants/?name=&page=" and the
// sound files under "/media/". Tests publish files with POST /__control/media {path, base64} and
// set the clip list with POST /__control/clips [{name, sound}, ...] (a page holds 10 clips).
import { createService, json, runStandalone } from './lib/service.mjs';

const DEFAULT_CLIPS = [
  { name: 'Air horn', sound: '/media/sounds/air-horn.mp3' },
  { name: 'Vine boom', sound: '/media/sounds/vine-boom.mp3' },
];

export function createSoundsService() {
  const svc = createService('sounds');
  svc.envVar = 'BRIMO_SOUND_SITE_URL';
  let clips = DEFAULT_CLIPS.slice();
  const media = new Map();

  svc.route('GET', '/api/v1/instants/', (req) => {
    const name = String(req.query.name ?? '').toLowerCase();
    const page = Math.max(1, Number.parseInt(req.query.page ?? '1', 10) || 1);
    const found = clips.filter((c) => c.name.toLowerCase().includes(name));
    const results = found.slice((page - 1) * 10, page * 10).map((c, i) => ({ id: i + 1, ...c }));
    return json(200, { count: found.length, results });
  });
  svc.route('GET', /^\/media\/.+$/, (req) => {
    const file = media.get(req.path);
    if (!file) return json(404, { detail: 'Not found.' });
    return { status: 200, bytes: file, headers: { 'Content-Type': 'audio/mpeg' } };
  });
  svc.control('media', (body) => {
    media.set(body.path, Buffer.from(body.base64, 'base64'));
    return json(200, { path: body.path, size: media.get(body.path).length });
  });
  svc.control('clips', (body) => {
    clips = Array.isArray(body) ? body : DEFAULT_CLIPS.slice();
    return json(200, { count: clips.length });
  });
  svc.onReset(() => {
    clips = DEFAULT_CLIPS.slice();
    media.clear();
  });
  return svc;
}

runStandalone(() => createSoundsService(), import.meta.url);
