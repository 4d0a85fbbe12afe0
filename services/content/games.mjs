// The games routes of the content stand-in: the games manifest ("/api/games/manifest"), each game's
// preset ("/api/games/<id>/preset", its "presetHash" the first 16 hex digits of the SHA-256 of the
// bytes served), the language packs the manifest's "textCatalogs" name
// ("/api/games/i18n/<id>/<locale>.<sha256>.json" with "sha256" and "size"), and the downloadable
// games ("/api/games/downloads"; packages are published with the "integration-file" control under
// "/api/games/files/<name>").
//
// Control "games": {games: [{...record, preset: <object> | presetText: <text>, packs: {<locale>:
// <object> | {text, stateSha256, stateSize}}}], downloads: [...]} replaces the catalogue and answers {games: the manifest's list}.
import crypto from 'node:crypto';
import { json } from '../lib/service.mjs';

const sha256 = (b) => crypto.createHash('sha256').update(b).digest('hex');

const DEMO = {
  games: [
    {
      id: 'vantrel', label: 'Vantrel', cover: 'vantrel.png', kind: 'game', relay: true,
      preset: { spawn: { label: 'Spawn', items: [{ id: 'wolf', label: 'Wolf' }] }, __lists__: {} },
      presetProfiles: ['Easy'], sourceHash: 'a'.repeat(64),
      packs: { en: { schemaVersion: 1, gameId: 'vantrel', sourceLocale: 'en', locale: 'en', messages: { 'spawn.label': 'Spawn' } } },
    },
    { id: 'pellmoor', label: 'Pellmoor', cover: 'pellmoor.png', kind: 'integration', relay: false,
      preset: { chaos: { label: 'Chaos', items: [] }, __lists__: {} } },
  ],
  downloads: [
    { id: 'demo-runner', label: 'Demo Runner', description: 'A small game', version: '1.0.0', cover: 'runner.png',
      kind: 'game', zip: 'demo-runner.zip', entry: 'run.sh' },
    { id: 'roblox-obby', label: 'Obby', kind: 'roblox', placeId: '1818', version: '1' },
  ],
};

export function addGameRoutes(svc) {
  let state;
  const load = (config) => {
    const presets = new Map();
    const packs = new Map();
    const games = (config.games || []).map((g) => {
      const { preset, presetText, packs: gamePacks, ...record } = g;
      const out = { ...record };
      const text = presetText ?? (preset !== undefined ? JSON.stringify(preset) : undefined);
      if (text !== undefined) {
        const bytes = Buffer.from(text, 'utf8');
        presets.set(g.id, bytes);
        if (out.presetHash === undefined) out.presetHash = sha256(bytes).slice(0, 16);
      }
      if (gamePacks && out.textCatalogs === undefined) {
        out.textCatalogs = {};
        for (const [locale, pack] of Object.entries(gamePacks)) {
          const bytes = Buffer.from(typeof pack.text === 'string' ? pack.text : JSON.stringify(pack), 'utf8');
          const hash = sha256(bytes);
          const path = `/api/games/i18n/${g.id}/${locale}.${hash}.json`;
          packs.set(path, bytes);
          // A test may make the manifest state another hash or size than the bytes served have.
          out.textCatalogs[locale] = { path, sha256: pack.stateSha256 ?? hash, size: pack.stateSize ?? bytes.length };
        }
      }
      return out;
    });
    state = { games, presets, packs, downloads: config.downloads || [] };
  };
  load(DEMO);
  svc.onReset(() => load(DEMO));

  svc.route('GET', '/api/games/manifest', () => json(200, { schemaVersion: 1, games: state.games }));
  svc.route('GET', '/api/games/downloads', () => json(200, { games: state.downloads }));
  svc.route('GET', /^\/api\/games\/([A-Za-z0-9_-]+)\/preset$/, (req) => {
    const bytes = state.presets.get(req.params[0]);
    if (!bytes) return json(404, { error: 'not_found' });
    return { status: 200, bytes, headers: { 'Content-Type': 'application/json' } };
  });
  svc.route('GET', /^\/api\/games\/i18n\/.+$/, (req) => {
    const bytes = state.packs.get(req.path);
    if (!bytes) return json(404, { error: 'not_found' });
    return { status: 200, bytes, headers: { 'Content-Type': 'application/json' } };
  });
  svc.control('games', (body) => {
    load(body);
    return json(200, { games: state.games });
  });
}
