#!/usr/bin/env bash
# The page's round trip (page -> host -> page) of a cheap command in the real window, next to the
# message handler of a bare WebKitGTK window (tools/bare_webview.c), on a virtual display of its own.
set -euo pipefail
cd "$(dirname "$0")/../.."
BUILD_DIR=${BUILD_DIR:-build}
APP=$(realpath "${BRIMO_BENCH_APP:-$BUILD_DIR/brimo-showboard}")
BARE=$(realpath "$BUILD_DIR/bench/bare_webview")
[ -d tests/e2e/node_modules/selenium-webdriver ] || scripts/setup
if ! grep -qa "automation-started" "$APP" 2>/dev/null; then
  echo "page_round_trip: $APP cannot be driven by WebKitWebDriver (no --automation); skipped"
  exit 0
fi
cd tests/e2e
exec xvfb-run -a -s "-screen 0 1280x1024x24 -nolisten tcp" \
  dbus-run-session -- node bench/page_round_trip.mjs --app "$APP" --bare "$BARE" --runs "${RUNS:-3}"
