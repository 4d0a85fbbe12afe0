// Stand-in for the sign-in service: e-mail and password sign-in, rotating refresh tokens, the user
// record behind an access token, and sign-out. Tokens are random and live only in memory.
import crypto from 'node:crypto';
import { createService, json, runStandalone } from './lib/service.mjs';

export const DEMO_ACCOUNT = Object.freeze({
  id: 'user-demo-1',
  email: 'demo@brimo.local',
  password: 'demo-password',
  name: 'Demo Streamer',
});

const token = (kind) => `${kind}-${crypto.randomBytes(24).toString('base64url')}`;

export function createAuthService({ accounts = [DEMO_ACCOUNT] } = {}) {
  const svc = createService('auth');
  const state = { accounts: [], access: new Map(), refresh: new Map() };
  const restore = () => {
    state.accounts = accounts.map((a) => ({ ...a }));
    state.access.clear();
    state.refresh.clear();
  };
  restore();
  svc.onReset(restore);

  const userRecord = (a) => ({ id: a.id, email: a.email, name: a.name ?? null });
  const issue = (accountId) => {
    const accessToken = token('at');
    const refreshToken = token('rt');
    state.access.set(accessToken, accountId);
    state.refresh.set(refreshToken, accountId);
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
    if (typeof rt === 'string') state.refresh.delete(rt);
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
