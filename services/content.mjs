// Stand-in for the content service: the translation manifest and the catalogues it names, each
// published under its SHA-256. Later routes of the content service are added here.
import crypto from 'node:crypto';
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { createService, json, runStandalone } from './lib/service.mjs';
import { addUpdateRoutes } from './content/updates.mjs';
import { addUploadRoutes } from './content/uploads.mjs';
import { addGameRoutes } from './content/games.mjs';
import { addIntegrationRoutes } from './content/integrations.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
const sha256 = (bytes) => crypto.createHash('sha256').update(bytes).digest('hex');

function bundledCatalogs() {
  const dir = path.join(here, 'content', 'i18n');
  const out = {};
  for (const f of fs.readdirSync(dir)) {
    if (!f.endsWith('.json')) continue;
    out[f.slice(0, -'.json'.length)] = fs.readFileSync(path.join(dir, f));
  }
  return out;
}

const giftImage = (name) => ({ url_list: [`https://example.invalid/gifts/${name}.png`] });
const DEMO_GIFTS = [
  { id: 5655, name: 'Rose', diamond_count: 1, image: giftImage('rose') },
  { id: 5269, name: 'TikTok', diamond_count: 1, image: giftImage('tiktok') },
  { id: 8913, name: 'Rosa', diamond_count: 10, image: giftImage('rosa') },
  { id: 6104, name: 'Cap', diamond_count: 99, image: giftImage('cap') },
];

export function createContentService() {
  const svc = createService('content');
  // locale -> {bytes, hash}
  let catalogs = new Map();
  const publish = (locale, bytes) => {
    const b = Buffer.isBuffer(bytes) ? bytes : Buffer.from(bytes);
    const entry = { bytes: b, hash: sha256(b) };
    catalogs.set(locale, entry);
    return entry;
  };
  const restore = () => {
    catalogs = new Map();
    for (const [locale, bytes] of Object.entries(bundledCatalogs())) publish(locale, bytes);
  };
  restore();
  svc.onReset(restore);

  const catalogUrl = (locale, hash) => `/i18n/catalogs/${locale}.${hash}.json`;

  svc.route('GET', '/i18n/manifest.json', () => {
    const locales = {};
    for (const [locale, { hash }] of catalogs) locales[locale] = { hash, url: catalogUrl(locale, hash) };
    return json(200, { locales });
  });

  svc.route('GET', /^\/i18n\/catalogs\/([A-Za-z0-9-]+)\.([0-9a-f]{64})\.json$/, (req) => {
    const [locale, hash] = req.params;
    const entry = catalogs.get(locale);
    if (!entry || entry.hash !== hash) return json(404, { error: 'not_found' });
    return { status: 200, bytes: entry.bytes, headers: { 'Content-Type': 'application/json' } };
  });

  // The gift catalogue the live pages pick gifts from.
  svc.route('GET', '/availablegifts', () => json(200, { data: { gifts: DEMO_GIFTS } }));

  // Tests: publish a catalogue (the exact bytes, as text or Base64) for a language, or remove one.
  svc.control('publish', (body) => {
    if (typeof body.locale !== 'string') throw new Error('locale required');
    let bytes;
    if (typeof body.base64 === 'string') bytes = Buffer.from(body.base64, 'base64');
    else if (typeof body.text === 'string') bytes = Buffer.from(body.text, 'utf8');
    else bytes = Buffer.from(JSON.stringify({ locale: body.locale, messages: body.messages || {} }));
    const { hash } = publish(body.locale, bytes);
    return json(200, { hash, url: catalogUrl(body.locale, hash) });
  });
  svc.control('unpublish', (body) => {
    catalogs.delete(body.locale);
    return json(200, { ok: true });
  });
  addUpdateRoutes(svc);
  addUploadRoutes(svc);
  addGameRoutes(svc);
  addIntegrationRoutes(svc);
  return svc;
}

runStandalone(() => createContentService(), import.meta.url);
