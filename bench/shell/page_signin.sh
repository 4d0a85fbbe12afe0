#!/usr/bin/env bash
# Time from page load to the sign-in screen in the real app, on a virtual display of its own.
set -euo pipefail
cd "$(dirname "$0")/../.."
BUILD_DIR=${BUILD_DIR:-build}
APP=$(realpath "${BRIMO_BENCH_APP:-$BUILD_DIR/brimo-showboard}")
[ -d tests/e2e/node_modules/selenium-webdriver ] || scripts/setup
if ! grep -qa "automation-started" "$APP" 2>/dev/null; then
  echo "page_signin: $APP cannot be driven by WebKitWebDriver (no --automation); skipped"
  exit 0
fi
cd tests/e2e
exec xvfb-run -a -s "-screen 0 1280x1024x24 -nolisten tcp" \
  dbus-run-session -- node bench/page_signin.mjs --app "$APP" --runs "${RUNS:-5}"
