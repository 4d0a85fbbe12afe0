// Stand-in for the sign-in service: e-mail and password sign-in, rotating refresh tokens, the user
// record behind an access token, and sign-out. Tokens are random; they live in memory, and also in
// `stateFile` when one is given (scripts/run keeps one, so a saved sign-in outlives a restart).
import crypto from 'node:crypto';
import fs from 'node:fs';
import path from 'node:path';
import { createService, json, runStandalone } from './lib/service.mjs';

export const DEMO_ACCOUNT = Object.freeze({
  id: 'user-demo-1',
  email: 'demo@brimo.local',
  password: 'demo-password',
  name: 'Demo Streamer',
});

const token = (kind) => `${kind}-${crypto.randomBytes(24).toString('base64url')}`;

// Tokens kept in the state file at most; the oldest go first.
const MAX_KEPT_TOKENS = 1000;

function readTokens(file) {
  try {
    const saved = JSON.parse(fs.readFileSync(file, 'utf8'));
    const pairs = (v) => (Array.isArray(v) ? v.filter((p) => Array.isArray(p) && p.length === 2 && p.every((x) => typeof x === 'string')) : []);
    return { access: pairs(saved.access).slice(-MAX_KEPT_TOKENS), refresh: pairs(saved.refresh).slice(-MAX_KEPT_TOKENS) };
  } catch {
    return { access: [], refresh: [] };  // none yet, or unreadable: start empty
  }
}

export function createAuthService({ accounts = [DEMO_ACCOUNT], stateFile = process.env.BRIMO_STAND_IN_STATE_DIR ? path.join(process.env.BRIMO_STAND_IN_STATE_DIR, 'auth-tokens.json') : null } = {}) {
  const svc = createService('auth');
  const state = { accounts: [], access: new Map(), refresh: new Map() };
  const restore = () => {
    state.accounts = accounts.map((a) => ({ ...a }));
    state.access.clear();
    state.refresh.clear();
  };
  restore();
  if (stateFile) {
    const saved = readTokens(stateFile);
    state.access = new Map(saved.access);
    state.refresh = new Map(saved.refresh);
  }
  const save = () => {
    if (!stateFile) return;
    for (const m of [state.access, state.refresh]) while (m.size > MAX_KEPT_TOKENS) m.delete(m.keys().next().value);
    fs.mkdirSync(path.dirname(stateFile), { recursive: true, mode: 0o700 });
    const tmp = `${stateFile}.tmp`;
    fs.writeFileSync(tmp, JSON.stringify({ access: [...state.access], refresh: [...state.refresh] }), { mode: 0o600 });
    fs.renameSync(tmp, stateFile);
  };
  svc.onReset(() => {
    restore();
    save();
  });

  const userRecord = (a) => ({ id: a.id, email: a.email, name: a.name ?? null });
  const issue = (accountId) => {
    const accessToken = token('at');
    const refreshToken = token('rt');
    state.access.set(accessToken, accountId);
    state.refresh.set(refreshToken, accountId);
    save();
    return { accessToken, refreshToken };
  };
  const account = (id) => state.accounts.find((a) => a.id === id);

  svc.route('POST', '/api/auth/login', (req) => {
    const body = req.json;
    if (!body || typeof body.email !== 'string' || typeof body.password !== 'string') {
      return json(400, { error: 'invalid_request' });
    }
    const a = state.accounts.find((x) => x.email === body.email && x.password === body.password);
    if (!a) return json(401, { error: 'invalid_credentials' });
    if (a.suspended) return json(403, { error: 'account_suspended' });
    return json(200, { user: userRecord(a), ...issue(a.id) });
  });

  svc.route('POST', '/api/auth/refresh', (req) => {
    const rt = req.json && req.json.refreshToken;
    if (typeof rt !== 'string' || !state.refresh.has(rt)) return json(401, { error: 'invalid_token' });
    const id = state.refresh.get(rt);
    state.refresh.delete(rt);  // rotation: a refresh token is good for one use
    save();
    if (!account(id)) return json(401, { error: 'invalid_token' });
    return json(200, issue(id));
  });

  svc.route('GET', '/api/auth/me', (req) => {
    const m = /^Bearer (.+)$/.exec(req.headers.authorization || '');
    const id = m && state.access.get(m[1]);
    const a = id && account(id);
    if (!a) return json(401, { error: 'unauthorized' });
    return json(200, { user: userRecord(a) });
  });

  svc.route('POST', '/api/auth/logout', (req) => {
    const rt = req.json && req.json.refreshToken;
    if (typeof rt === 'string' && state.refresh.delete(rt)) save();
    return json(200, { ok: true });
  });

  // Tests: add or change an account, and revoke every token (a session ended elsewhere).
  svc.control('account', (body) => {
    if (typeof body.email !== 'string') throw new Error('email required');
    const existing = state.accounts.find((a) => a.email === body.email);
    if (existing) Object.assign(existing, body);
    else state.accounts.push({ id: body.id || `user-${state.accounts.length + 1}`, password: '', ...body });
    return json(200, { ok: true });
  });
  svc.control('revoke', () => {
    state.access.clear();
    state.refresh.clear();
    save();
    return json(200, { ok: true });
  });
  // Tests: a refresh token the service will accept, without going through a sign-in.
  svc.control('issue', (body) => {
    const a = state.accounts.find((x) => x.email === (body.email || DEMO_ACCOUNT.email));
    if (!a) throw new Error('unknown account');
    return json(200, issue(a.id));
  });
  return svc;
}

runStandalone(() => createAuthService(), import.meta.url);
