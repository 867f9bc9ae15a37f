#!/usr/bin/env bash
# The window while the remote configuration's poll waits for a service that
# answers after DELAY seconds: the longest stall of the interface thread's
# event loop (target: under 50 ms) and the longest wait of a key press sent
# through the X server (target: under 50 ms), for the hourly poll, which runs
# in the background, beside the poll that start-up waits for before any window
# exists (there key presses wait for the answer). Under Xvfb, no display
# needed.
#   bench/bench_gui_poll.sh [BUILD_DIR] [DELAY]     (defaults: build 3)
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD_DIR=${1:-build}
DELAY=${2:-3}
BIN="$PWD/$BUILD_DIR/bin"
[ -x "$BIN/gui_poll_bench" ] || { echo "gui_poll_bench is not built (Xlib missing?)" >&2; exit 1; }

source bench/remote_service.sh
export HOME="$WORK/home"
mkdir -p "$HOME/.config"
printf '{"status": 200, "delay": %s, "body": "{\\"success\\": true, \\"config\\": {}}"}' \
    "$DELAY" >"$WORK/state/response.json"

# A display of our own.
exec {fd}<> <(:)
Xvfb -displayfd "$fd" -screen 0 1024x768x24 -nolisten tcp >/dev/null 2>&1 &
pids+=("$!")
read -r -u "$fd" display
export DISPLAY=":$display" QT_QPA_PLATFORM=xcb

printf "A service that answers after %s s\n" "$DELAY"
printf "%-11s | %14s | %16s | %5s | %8s\n" "poll" "longest stall" "longest key wait" "keys" "poll ms"
ok=1
while read -r mode stall key keys poll; do
    printf "%-11s | %11s ms | %13s ms | %5s | %8s\n" "$mode" "$stall" "$key" "$keys" "$poll"
    if [ "$mode" = background ]; then
        awk -v s="$stall" -v k="$key" 'BEGIN {exit !(s < 50 && k < 50)}' || ok=0
    fi
done < <("$BIN/gui_poll_bench" "https://127.0.0.1:$port/api.php" "$WORK/ca.pem" "$WORK/cache" 2>/dev/null)
[ "$ok" = 1 ] && echo "background poll: stall and key wait under 50 ms: yes" ||
    echo "background poll: stall and key wait under 50 ms: NO"
