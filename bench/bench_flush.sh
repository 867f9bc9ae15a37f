#!/usr/bin/env bash
# What flushing the outputs to the disk costs: a batch of small PDFs signed
# in one run, as built and with every fsync made a no-op (no_flush.so
# preloaded), alternately, the median of RUNS runs each.
#   bench/bench_flush.sh [BUILD_DIR] [FILES] [RUNS]
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD_DIR=${1:-build}
FILES=${2:-1000}
RUNS=${3:-5}
source bench/common.sh
PRELOAD="$PWD/$BUILD_DIR/bench/libno_flush.so"
[ -f "$PRELOAD" ] || PRELOAD=$(find "$PWD/$BUILD_DIR" -name 'libno_flush.so' | head -1)

mkdir "$WORK/docs"
for i in $(seq "$FILES"); do printf '%%PDF-1.4\nsmall document %d\n' "$i" >"$WORK/docs/d$i.pdf"; done

# seconds of one signing run over every document
run() {
    rm -f "$WORK"/docs/*.signed
    local start end
    start=$(date +%s.%N)
    env "$@" "$BIN/brenvald-sign" sign --cert-info "$WORK/cert.json" "$WORK"/docs/*.pdf >"$WORK/out" 2>&1 ||
        { cat "$WORK/out" >&2; exit 1; }
    end=$(date +%s.%N)
    [ "$(ls "$WORK"/docs/*.signed | wc -l)" -eq "$FILES" ] || { echo "not every file signed" >&2; exit 1; }
    echo "$end - $start" | bc
}
median() { printf '%s\n' "$@" | sort -n | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }

flushed=() unflushed=()
for _ in $(seq "$RUNS"); do
    flushed+=("$(run)")
    unflushed+=("$(run LD_PRELOAD="$PRELOAD")")
done
f=$(median "${flushed[@]}")
u=$(median "${unflushed[@]}")
printf '%d files, median of %d: flushed %.2f s, without flushing %.2f s, cost %+.1f %%\n' \
    "$FILES" "$RUNS" "$f" "$u" "$(echo "($f - $u) * 100 / $u" | bc -l)"
