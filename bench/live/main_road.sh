#!/usr/bin/env bash
# The main road's latency in the real app, from the live service's push to the key press seen at the
# X server, over 200 gifts, next to its parts in the same run; on a virtual display of its own.
set -euo pipefail
cd "$(dirname "$0")/../.."
BUILD_DIR=${BUILD_DIR:-build}
APP=$(realpath "${BRIMO_BENCH_APP:-$BUILD_DIR/brimo-showboard}")
[ -d tests/e2e/node_modules/selenium-webdriver ] || scripts/setup
if ! grep -qa "automation-started" "$APP" 2>/dev/null; then
  echo "main_road: $APP cannot be driven by WebKitWebDriver (no --automation); skipped"
  exit 0
fi
cd tests/e2e
exec xvfb-run -a -s "-screen 0 1280x1024x24 -nolisten tcp" \
  dbus-run-session -- node bench/main_road.mjs --app "$APP" --gifts "${GIFTS:-200}"
