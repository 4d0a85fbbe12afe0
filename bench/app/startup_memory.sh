#!/usr/bin/env bash
# Start-up time from the exec to the page's first answered command, and idle memory, of the app next
# to a bare WebKitGTK window (tools/bare_webview.c) painted the same way and measured in the same run,
# on a virtual display of its own.
set -euo pipefail
cd "$(dirname "$0")/../.."
BUILD_DIR=${BUILD_DIR:-build}
APP=$(realpath "${BRIMO_BENCH_APP:-$BUILD_DIR/brimo-showboard}")
BARE=$(realpath "$BUILD_DIR/bench/bare_webview")
[ -d tests/e2e/node_modules/selenium-webdriver ] || scripts/setup
cd tests/e2e
exec xvfb-run -a -s "-screen 0 1280x1024x24 -nolisten tcp" \
  dbus-run-session -- node bench/startup_memory.mjs --app "$APP" --bare "$BARE" --runs "${RUNS:-9}"
