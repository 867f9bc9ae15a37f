#!/usr/bin/env bash
# Renders the main window and its boxes at 100 %, 150 % and 200 % (Qt's
# QT_SCALE_FACTOR) on a 1280 by 900 screen, as on a laptop whose desktop is
# scaled, into DIR/scale-100, DIR/scale-150 and DIR/scale-200 (default DIR:
# build/screenshots). With Xvfb and openbox the window is placed and framed by
# a real window manager on a display of its own (-displayfd); without them it
# is drawn offscreen on a screen of the program's own size.
set -euo pipefail
cd "$(dirname "$0")/.."
# shellcheck source=scripts/x-desktop.sh
source scripts/x-desktop.sh
BUILD_DIR=${BUILD_DIR:-build}
OUT=${1:-$BUILD_DIR/screenshots}
cmake --build "$BUILD_DIR" --target gui_screenshots >/dev/null
program="$BUILD_DIR/bin/gui_screenshots"
log=$(mktemp)
pids=()
trap 'kill "${pids[@]}" 2>/dev/null || true; rm -f "$log"' EXIT
platform=offscreen
if command -v Xvfb >/dev/null && command -v openbox >/dev/null; then
    start_x_desktop 1280x900 || exit 1
    platform=xcb
else
    echo "warning: no Xvfb or openbox; the scaled pictures are drawn offscreen" >&2
fi
for percent in 100 150 200; do
    scale=$(awk "BEGIN { print $percent / 100 }")
    if ! QT_QPA_PLATFORM=$platform QT_SCALE_FACTOR=$scale "$program" "$OUT/scale-$percent" \
            >/dev/null 2>"$log"; then
        cat "$log" >&2
        exit 1
    fi
done
