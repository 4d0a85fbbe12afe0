// The frame every stand-in service is built on: an HTTP server on a loopback port, a small route
// table, a log of what it received, and a control endpoint through which tests script the next
// answers (status, body, delay, Retry-After, a dropped connection).
import http from 'node:http';

const CONTROL_PREFIX = '/__control/';
const MAX_BODY = 64 * 1024 * 1024;

export function json(status, body, headers = {}) {
  return { status, body, headers };
}

export function text(status, textBody, headers = {}) {
  return { status, text: textBody, headers };
}

function matches(pattern, path) {
  if (pattern === undefined || pattern === null) return true;
  if (pattern instanceof RegExp) return pattern.test(path);
  return pattern === path;
}

function readBody(req) {
  return new Promise((resolve, reject) => {
    const chunks = [];
    let size = 0;
    req.on('data', (c) => {
      size += c.length;
      if (size > MAX_BODY) {
        reject(new Error('request body too large'));
        req.destroy();
        return;
      }
      chunks.push(c);
    });
    req.on('end', () => resolve(Buffer.concat(chunks)));
    req.on('error', reject);
  });
}

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

/**
 * createService(name) returns a service with:
 *   route(method, path, handler)  path is a string or a RegExp; handler(req) returns
 *                                 {status, body?|text?|bytes?, headers?} (or a promise of it);
 *                                 req = {method, path, query, headers, raw, json, params}
 *   listen({port = 0, host = '127.0.0.1'}) resolves to the port
 *   close()                       stops the server and drops open connections
 *   onReset(fn)                   runs at POST /__control/reset, to restore the service's own state
 *   control(name, handler)        adds POST|GET /__control/<name>; handler(body, req) -> answer
 *   server                        the node http.Server (for WebSocket upgrades)
 *   requests                      what was received (control calls excluded)
 */
export function createService(name) {
  const routes = [];
  const streamRoutes = [];
  const controls = new Map();
  const resetHooks = [];
  const sockets = new Set();
  let script = [];
  const svc = {
    name,
    requests: [],
    route(method, path, handler) {
      routes.push({ method: method.toUpperCase(), path, handler });
      return svc;
    },
    // A route that takes the request body as a stream instead of whole (large uploads):
    // handler({method, path, query, headers, params, entry, scripted}, nodeReq, nodeRes), where entry
    // is the logged request (the handler adds what it learns of the body) and scripted the scripted
    // answer taken for it, if any (the handler decides how to apply it).
    streamRoute(method, path, handler) {
      streamRoutes.push({ method: method.toUpperCase(), path, handler });
      return svc;
    },
    send: (res, answer) => send(res, answer),
    control(cname, handler) {
      controls.set(cname, handler);
      return svc;
    },
    onReset(fn) {
      resetHooks.push(fn);
      return svc;
    },
    // Queues scripted answers; also reachable as POST /__control/next.
    next(entry) {
      const list = Array.isArray(entry) ? entry : [entry];
      for (const e of list) script.push({ times: 1, ...e });
    },
    reset() {
      script = [];
      svc.requests.length = 0;
      for (const fn of resetHooks) fn();
    },
    listen({ port = 0, host = '127.0.0.1' } = {}) {
      return new Promise((resolve, reject) => {
        svc.server.once('error', reject);
        svc.server.listen(port, host, () => resolve(svc.server.address().port));
      });
    },
    close() {
      for (const s of sockets) s.destroy();
      return new Promise((resolve) => svc.server.close(() => resolve()));
    },
  };

  function takeScripted(method, path) {
    const i = script.findIndex(
      (e) => (e.method === undefined || e.method.toUpperCase() === method) && matches(e.path, path),
    );
    if (i < 0) return null;
    const e = script[i];
    if (e.times !== Infinity && --e.times <= 0) script.splice(i, 1);
    return e;
  }

  function send(res, answer) {
    // A route that writes its answer itself (streamed, stalled, or with a length that lies).
    if (typeof answer.respond === 'function') return answer.respond(res);
    const headers = { ...(answer.headers || {}) };
    if (answer.retryAfter !== undefined && answer.retryAfter !== null) headers['Retry-After'] = String(answer.retryAfter);
    let payload;
    if (answer.bytes !== undefined) {
      payload = Buffer.isBuffer(answer.bytes) ? answer.bytes : Buffer.from(answer.bytes);
    } else if (answer.text !== undefined) {
      payload = Buffer.from(String(answer.text));
      if (!Object.keys(headers).some((h) => h.toLowerCase() === 'content-type')) headers['Content-Type'] = 'text/plain; charset=utf-8';
    } else if (answer.body !== undefined) {
      payload = Buffer.from(JSON.stringify(answer.body));
      if (!Object.keys(headers).some((h) => h.toLowerCase() === 'content-type')) headers['Content-Type'] = 'application/json';
    } else {
      payload = Buffer.alloc(0);
    }
    headers['Content-Length'] = String(payload.length);
    res.writeHead(answer.status ?? 200, headers);
    res.end(payload);
  }

  async function handleControl(req, res, path, raw) {
    const cname = path.slice(CONTROL_PREFIX.length);
    let body = {};
    if (raw.length) {
      try {
        body = JSON.parse(raw.toString('utf8'));
      } catch {
        return send(res, json(400, { error: 'control body is not JSON' }));
      }
    }
    if (cname === 'next' && req.method === 'POST') {
      const list = Array.isArray(body) ? body : [body];
      for (const e of list) {
        if (typeof e.path === 'string' && e.path.startsWith('re:')) e.path = new RegExp(e.path.slice(3));
        if (e.times === 'always') e.times = Infinity;
      }
      svc.next(list);
      return send(res, json(200, { queued: script.length }));
    }
    if (cname === 'requests' && req.method === 'GET') return send(res, json(200, svc.requests));
    if (cname === 'reset' && req.method === 'POST') {
      svc.reset();
      return send(res, json(200, { ok: true }));
    }
    const handler = controls.get(cname);
    if (!handler) return send(res, json(404, { error: 'unknown control' }));
    try {
      return send(res, await handler(body, req));
    } catch (e) {
      return send(res, json(400, { error: String(e && e.message ? e.message : e) }));
    }
  }

  svc.server = http.createServer(async (req, res) => {
    const url = new URL(req.url, 'http://localhost');
    const path = url.pathname;
    if (!path.startsWith(CONTROL_PREFIX)) {
      for (const r of streamRoutes) {
        if (r.method !== req.method) continue;
        const m = r.path instanceof RegExp ? r.path.exec(path) : r.path === path ? [] : null;
        if (!m) continue;
        const entry = {
          method: req.method,
          path,
          url: req.url,
          query: Object.fromEntries(url.searchParams),
          headers: req.headers,
          body: '',
          json: undefined,
          time: Date.now(),
        };
        svc.requests.push(entry);
        const scripted = takeScripted(req.method, path);
        const info = { method: req.method, path, query: entry.query, headers: req.headers, params: m.slice(1), entry, scripted };
        try {
          return await r.handler(info, req, res);
        } catch (e) {
          if (!res.headersSent) send(res, json(500, { error: 'internal_error', detail: String(e && e.message ? e.message : e) }));
          return;
        }
      }
    }
    let raw;
    try {
      raw = await readBody(req);
    } catch {
      return;
    }
    if (path.startsWith(CONTROL_PREFIX)) return handleControl(req, res, path, raw);

    let parsed;
    try {
      parsed = raw.length ? JSON.parse(raw.toString('utf8')) : undefined;
    } catch {
      parsed = undefined;
    }
    const entry = {
      method: req.method,
      path,
      url: req.url,
      query: Object.fromEntries(url.searchParams),
      headers: req.headers,
      body: raw.toString('utf8'),
      json: parsed,
      time: Date.now(),
    };
    svc.requests.push(entry);

    const scripted = takeScripted(req.method, path);
    if (scripted) {
      if (scripted.delay) await sleep(scripted.delay);
      if (scripted.drop) {
        req.socket.destroy();
        return;
      }
      if (!scripted.passthrough) return send(res, scripted);
    }

    const reqInfo = { method: req.method, path, query: entry.query, headers: req.headers, raw, json: parsed, params: [] };
    for (const r of routes) {
      if (r.method !== req.method && !(r.method === 'GET' && req.method === 'HEAD')) continue;
      if (r.path instanceof RegExp) {
        const m = r.path.exec(path);
        if (!m) continue;
        reqInfo.params = m.slice(1);
      } else if (r.path !== path) {
        continue;
      }
      try {
        const answer = await r.handler(reqInfo);
        return send(res, answer || json(204));
      } catch (e) {
        return send(res, json(500, { error: 'internal_error', detail: String(e && e.message ? e.message : e) }));
      }
    }
    return send(res, json(404, { error: 'not_found' }));
  });
  svc.server.on('connection', (s) => {
    sockets.add(s);
    s.on('close', () => sockets.delete(s));
  });
  return svc;
}

// Parses "--port N" and "--host H" from the command line of a service run on its own.
export function cliOptions(argv = process.argv.slice(2)) {
  const opts = { port: 0, host: '127.0.0.1' };
  for (let i = 0; i < argv.length; i++) {
    if (argv[i] === '--port') opts.port = Number(argv[++i]);
    else if (argv[i] === '--host') opts.host = argv[++i];
  }
  return opts;
}

// Starts a service built by `make()` when its module is the program, printing its one JSON line.
export async function runStandalone(make, metaUrl) {
  if (process.argv[1] && new URL(`file://${process.argv[1]}`).href !== metaUrl) return;
  const svc = make();
  const port = await svc.listen(cliOptions());
  process.stdout.write(JSON.stringify({ service: svc.name, port }) + '\n');
  const stop = () => svc.close().then(() => process.exit(0));
  process.on('SIGTERM', stop);
  process.on('SIGINT', stop);
}
