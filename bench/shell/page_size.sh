#!/usr/bin/env bash
# Size of the page's script bundle and style sheet, raw and Brotli-compressed (as the executable stores them).
set -euo pipefail
cd "$(dirname "$0")/../../ui"
[ -d node_modules ] || npm ci --no-audit --no-fund --loglevel=error >/dev/null
npm run --silent build -- --logLevel warn >/dev/null
node --input-type=module - <<'JS'
import { readFileSync, readdirSync } from "node:fs";
import { brotliCompressSync, constants } from "node:zlib";
const files = readdirSync("dist/assets").filter((f) => /\.(js|css)$/.test(f)).sort();
for (const name of files) {
  const bytes = readFileSync("dist/assets/" + name);
  const br = brotliCompressSync(bytes, { params: { [constants.BROTLI_PARAM_QUALITY]: 11 } });
  const kind = name.endsWith(".js") ? "script bundle" : "style sheet";
  console.log(`${kind.padEnd(14)} ${name.padEnd(28)} raw ${String(bytes.length).padStart(9)} B  brotli ${String(br.length).padStart(8)} B`);
}
JS
