#!/usr/bin/env bash
# Idle CPU of the app's process tree on the sign-in screen and the signed-in shell, with and without
# reduced motion, next to a bare WebKitGTK window (tools/bare_webview.c), on a virtual display of its own.
set -euo pipefail
cd "$(dirname "$0")/../.."
BUILD_DIR=${BUILD_DIR:-build}
APP=$(realpath "${BRIMO_BENCH_APP:-$BUILD_DIR/brimo-showboard}")
BARE=$(realpath "$BUILD_DIR/bench/bare_webview")
[ -d tests/e2e/node_modules/selenium-webdriver ] && [ -d services/node_modules ] || scripts/setup
cd tests/e2e
exec xvfb-run -a -s "-screen 0 1280x1024x24 -nolisten tcp" \
  dbus-run-session -- node bench/idle_cpu.mjs --app "$APP" --bare "$BARE" --runs "${RUNS:-1}"
