#!/usr/bin/env bash
# Start-up time to the page's first answered command and idle memory of the app, next to a bare
# WebKitGTK window (tools/bare_webview.c) measured in the same run, on a virtual display of its own.
set -euo pipefail
cd "$(dirname "$0")/../.."
BUILD_DIR=${BUILD_DIR:-build}
APP=$(realpath "${BRIMO_BENCH_APP:-$BUILD_DIR/brimo-showboard}")
BARE="$BUILD_DIR/tools/bare_webview"
[ -d tests/e2e/node_modules/selenium-webdriver ] || scripts/setup
if [ ! -x "$BARE" ] || [ tools/bare_webview.c -nt "$BARE" ]; then
  mkdir -p "$(dirname "$BARE")"
  # shellcheck disable=SC2046
  cc -O2 -Wall -Wextra -o "$BARE" tools/bare_webview.c $(pkg-config --cflags --libs webkit2gtk-4.1 gtk+-3.0)
fi
if ! grep -qa "automation-started" "$APP" 2>/dev/null; then
  echo "startup_memory: $APP cannot be driven by WebKitWebDriver (no --automation); skipped"
  exit 0
fi
BARE=$(realpath "$BARE")
cd tests/e2e
exec xvfb-run -a -s "-screen 0 1280x1024x24 -nolisten tcp" \
  dbus-run-session -- node bench/startup_memory.mjs --app "$APP" --bare "$BARE" --runs "${RUNS:-5}"
