// Starts every stand-in service on loopback and prints one JSON line per service, then the demo
// account: {"service":"auth","port":N} ... {"demo":{"email":...,"password":...}}.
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
for (const extra of ['live.mjs']) {
  const file = path.join(here, extra);
  if (!fs.existsSync(file)) continue;
  const mod = await import(pathToFileURL(file).href);
  const make = Object.entries(mod).find(([k, v]) => /^create\w+Service$/.test(k) && typeof v === 'function');
  if (make) makers.push(make[1]);
}

const running = [];
for (const make of makers) {
  const svc = make();
  const port = await svc.listen({ port: fixed[svc.name] || 0, host });
  running.push(svc);
  process.stdout.write(JSON.stringify({ service: svc.name, port }) + '\n');
}
process.stdout.write(JSON.stringify({ demo: { email: DEMO_ACCOUNT.email, password: DEMO_ACCOUNT.password } }) + '\n');

const stop = async () => {
  await Promise.all(running.map((s) => s.close()));
  process.exit(0);
};
process.on('SIGTERM', stop);
process.on('SIGINT', stop);
