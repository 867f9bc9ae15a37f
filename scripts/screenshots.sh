#!/usr/bin/env bash
# Writes PNG pictures of the desktop interface into DIR (default: screenshots):
# the main window empty and with documents in every state and a selected
# certificate, the signature-type dialog (also naming its document, with
# "for all"), the question before an existing output is replaced, every
# message box of the signing flow (failure reasons, a stopped run, where the
# outputs went), a run under way with its stop button, the list after runs
# with each row's signed document, a row's menu, the list verified with the
# log panel shown, a verification result, the original of a signed document
# that is not a PDF (offered "save as" only), and each menu open. The programs
# are built from tools/screenshots, also with the tests off. The flows run for real against the PowerShell stand-in and a
# throwaway test certificate; windows are rendered offscreen, so no display is
# needed.
# The information dialogs (a signer's certificate among them) go to DIR/dialogs, the notices to DIR/notices, and
# the windows whose look depends on the desktop (the stand-in's certificate
# chooser and PIN window, boxes whose buttons have icons) to DIR/desktop, and
# the main window's pictures again at 100 %, 150 % and 200 % to
# DIR/scale-100, DIR/scale-150 and DIR/scale-200.
# Hebrew is drawn with Liberation Sans, the metric twin of Arial; Qt's own
# texts (OK, Cancel) come from its Hebrew translation.
# `scripts/screenshots.sh --windows-dpi DPI DIR` takes the Windows build's
# pictures under Wine at that display scaling instead
# (scripts/screenshots_windows_dpi.sh; 144 dpi is 150 %).
set -euo pipefail
if [ "${1-}" = "--windows-dpi" ]; then
    exec bash "$(dirname "$0")/screenshots_windows_dpi.sh" "${2:-144}" "${3:-}"
fi
out=$(realpath -m "${1:-screenshots}")
cd "$(dirname "$0")/.."
bash scripts/deps.sh
bash scripts/build.sh
if ! fc-match Arial | grep -qi "liberation sans"; then
    echo "warning: Arial is not served by Liberation Sans; Hebrew may render differently" >&2
fi
# The error row's mark "⚠" (U+26A0), from STIX here; the verdicts' marks are drawn.
for mark in 26a0; do
    if [ -z "$(fc-list ":charset=$mark" family)" ]; then
        echo "warning: no installed font has U+${mark^^}; it will show as a box" >&2
    fi
done
mkdir -p "$out"
log=$(mktemp)
trap 'rm -f "$log"' EXIT
if ! QT_QPA_PLATFORM=offscreen "${BUILD_DIR:-build}/bin/gui_screenshots" "$out" 2>"$log"; then
    cat "$log" >&2
    exit 1
fi
# The information dialogs and the remote-configuration notices, beside them.
bash scripts/screenshots_dialogs.sh "$out/dialogs"
bash scripts/screenshots_notices.sh "$out/notices"
bash scripts/screenshots_desktop.sh "$out/desktop"
# The window and its boxes at 100 %, 150 % and 200 % on a 1280 by 900 screen.
bash scripts/screenshots_scale.sh "$out"
echo "Pictures in $out"
