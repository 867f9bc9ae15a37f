#!/usr/bin/env bash
# How many file descriptors a signing run holds at most: a batch of small
# PDFs signed in one run while /proc/PID/fd is counted every few milliseconds.
# The count should not grow with the batch.
#   bench/bench_descriptors.sh [BUILD_DIR] [FILES]
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD_DIR=${1:-build}
FILES=${2:-10000}
source bench/common.sh

mkdir "$WORK/docs"
for i in $(seq "$FILES"); do printf '%%PDF-1.4\nsmall document %d\n' "$i" >"$WORK/docs/d$i.pdf"; done
"$BIN/brenvald-sign" sign -q --cert-info "$WORK/cert.json" "$WORK"/docs/*.pdf >"$WORK/out" 2>&1 &
pid=$!
peak=0
while [ -d "/proc/$pid/fd" ]; do
    n=$(ls "/proc/$pid/fd" 2>/dev/null | wc -l) || n=0
    [ "$n" -le "$peak" ] || peak=$n
    sleep 0.002
done
wait "$pid" || { cat "$WORK/out" >&2; exit 1; }
[ "$(ls "$WORK"/docs/*.signed | wc -l)" -eq "$FILES" ] || { echo "not every file signed" >&2; exit 1; }
limit=$(ulimit -n)
echo "$FILES files: at most $peak descriptors open (limit $limit)"
