#!/usr/bin/env bash
# The desktop window signing a batch of PDFs through the PowerShell stand-in:
# the longest stall of the interface thread's event loop during the run
# (target: under 50 ms), and the run's time beside the console signing the
# same files with `brenvald-sign sign --cert-info` (target: within 10%).
#   bench/bench_gui_sign.sh [BUILD_DIR] [COUNT] [ROUNDS]     (defaults: build 50 5)
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD_DIR=${1:-build}
COUNT=${2:-50}
ROUNDS=${3:-5}
BIN="$PWD/$BUILD_DIR/bin"

WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT
export HOME="$WORK/home"
mkdir -p "$HOME/.config"
export BRENVALD_CERT_STORE="$WORK/store"
export XDG_RUNTIME_DIR="$WORK/runtime"
mkdir -m 700 "$XDG_RUNTIME_DIR"
export QT_QPA_PLATFORM=offscreen
"$BIN/brenvald-sign" demo-cert --output "$WORK/cert.json" >/dev/null 2>&1

files=()
for i in $(seq -w 1 "$COUNT"); do
    f="$WORK/doc$i.pdf"
    { printf '%%PDF-1.4\n'; head -c $((1024 * 1024 - 9)) /dev/urandom; } >"$f"
    files+=("$f")
done

now_ns() { date +%s%N; }
median() { sort -n | awk '{v[NR] = $1} END {print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2}'; }

printf "%d PDFs of 1 MB, %d rounds\n" "$COUNT" "$ROUNDS"
printf "%-5s | %12s | %12s | %14s\n" "round" "console ms" "window ms" "longest stall"
: >"$WORK/console" >"$WORK/window" >"$WORK/stall"
for r in $(seq 1 "$ROUNDS"); do
    rm -f "$WORK"/*.signed
    t0=$(now_ns)
    "$BIN/brenvald-sign" sign --cert-info "$WORK/cert.json" "${files[@]}" >/dev/null 2>&1
    t1=$(now_ns)
    console=$(awk -v a="$t0" -v b="$t1" 'BEGIN {printf "%.1f", (b - a) / 1e6}')
    rm -f "$WORK"/*.signed
    read -r stall window ok < <("$BIN/gui_sign_bench" "$WORK/cert.json" "${files[@]}" 2>/dev/null)
    [ "$ok" = 1 ] || { echo "the window did not sign every document" >&2; exit 1; }
    echo "$console" >>"$WORK/console"
    echo "$window" >>"$WORK/window"
    echo "$stall" >>"$WORK/stall"
    printf "%-5s | %12s | %12s | %11s ms\n" "$r" "$console" "$window" "$stall"
done

c=$(median <"$WORK/console")
w=$(median <"$WORK/window")
s=$(median <"$WORK/stall")
smax=$(sort -n "$WORK/stall" | tail -1)
awk -v c="$c" -v w="$w" -v s="$s" -v m="$smax" 'BEGIN {
    ratio = w / c
    printf "median: console %.1f ms, window %.1f ms (%.1f%% of the console)\n", c, w, 100 * ratio
    printf "longest stall: median %.1f ms, worst %.1f ms\n", s, m
    printf "stall under 50 ms: %s; run within 10%% of the console: %s\n",
        (m < 50) ? "yes" : "NO", (ratio <= 1.10) ? "yes" : "NO"
}'
