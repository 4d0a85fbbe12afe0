// Starts every stand-in service on loopback and, once all listen, prints one JSON line:
// {"services":{"auth":N,...},"env":{"BRIMO_SITE_API_URL":"http://127.0.0.1:N",...},"demo":{email,password}}
// (scripts/run exports "env" and shows "demo").
// Options: --host H; BRIMO_SERVICES_PORTS='{"auth":4101,"content":4102}' fixes ports (default: free ports).
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath, pathToFileURL } from 'node:url';
import { cliOptions } from './lib/service.mjs';
import { createAuthService, DEMO_ACCOUNT } from './auth.mjs';
import { createContentService } from './content.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
const { host } = cliOptions();
const fixed = process.env.BRIMO_SERVICES_PORTS ? JSON.parse(process.env.BRIMO_SERVICES_PORTS) : {};

const makers = [createAuthService, createContentService];
// Services added later register themselves by file, each exporting create<Name>Service.
for (const extra of ['live.mjs', 'sounds.mjs']) {
  const file = path.join(here, extra);
  if (!fs.existsSync(file)) continue;
  const mod = await import(pathToFileURL(file).href);
  const make = Object.entries(mod).find(([k, v]) => /^create\w+Service$/.test(k) && typeof v === 'function');
  if (make) makers.push(make[1]);
}

// The variable that points the host at each service.
const ENV_OF = { auth: 'BRIMO_SITE_API_URL', content: 'BRIMO_CONTENT_SERVER_URL', live: 'BRIMO_LIVE_SERVER_URL' };
const running = [];
const services = {};
const env = {};
for (const make of makers) {
  const svc = make();
  const port = await svc.listen({ port: fixed[svc.name] || 0, host });
  running.push(svc);
  services[svc.name] = port;
  const variable = svc.envVar || ENV_OF[svc.name];
  const shownHost = host.includes(':') ? `[${host}]` : host;
  if (variable) env[variable] = `http://${shownHost}:${port}`;
}
const demo = { email: DEMO_ACCOUNT.email, password: DEMO_ACCOUNT.password };
process.stdout.write(JSON.stringify({ services, env, demo }) + '\n');

const stop = async () => {
  await Promise.all(running.map((s) => s.close()));
  process.exit(0);
};
process.on('SIGTERM', stop);
process.on('SIGINT', stop);
