#!/usr/bin/env bash
# Renders every kind of remote-configuration notice offscreen into DIR
# (default: build/screenshots/notices): information, warning, error, update
# with its green button, blocking, with and without the check box; and the
# start-up splash.
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD_DIR=${BUILD_DIR:-build}
OUT=${1:-$BUILD_DIR/screenshots/notices}
cmake --build "$BUILD_DIR" --target brenvald-notice-screenshots >/dev/null
QT_QPA_PLATFORM=offscreen "$BUILD_DIR/bin/brenvald-notice-screenshots" "$OUT"
