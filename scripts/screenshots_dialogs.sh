#!/usr/bin/env bash
# Renders the verification result dialog (not signed, invalid, two signers, a
# signature on top with an inner signer) and the certificate, About and Help
# dialogs offscreen into DIR (default: build/screenshots/dialogs) as PNG files.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
BUILD_DIR=$(realpath -m "${BUILD_DIR:-$root/build}")
OUT=$(realpath -m "${1:-$BUILD_DIR/screenshots/dialogs}")
cd "$root"
cmake --build "$BUILD_DIR" --target dialog_screenshots >/dev/null
QT_QPA_PLATFORM=offscreen "$BUILD_DIR/bin/dialog_screenshots" "$OUT"
