#!/usr/bin/env bash
# Renders the windows whose look depends on the desktop into DIR (default:
# build/screenshots/desktop): the stand-in's certificate chooser and PIN
# window, a question box, a box with one button, Qt's own file dialog and a
# blocking notice. With Xvfb and openbox they are drawn on a display of their
# own (-displayfd: several runs share the machine) under GNOME's platform
# theme, which gives the standard buttons icons, and taken from the screen
# with the window manager's title bar; without them, offscreen and without.
set -euo pipefail
cd "$(dirname "$0")/.."
# shellcheck source=scripts/x-desktop.sh
source scripts/x-desktop.sh
BUILD_DIR=${BUILD_DIR:-build}
OUT=${1:-$BUILD_DIR/screenshots/desktop}
cmake --build "$BUILD_DIR" --target desktop_screenshots >/dev/null
program="$BUILD_DIR/bin/desktop_screenshots"

if ! command -v Xvfb >/dev/null || ! command -v openbox >/dev/null; then
    echo "warning: no Xvfb or openbox; the desktop pictures are drawn offscreen, without title bars" >&2
    QT_QPA_PLATFORM=offscreen "$program" "$OUT"
    exit
fi

pids=()
trap 'kill "${pids[@]}" 2>/dev/null || true' EXIT
start_x_desktop 1280x1024 || exit 1
QT_QPA_PLATFORM=xcb XDG_CURRENT_DESKTOP=GNOME "$program" "$OUT"
