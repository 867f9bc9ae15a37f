#!/usr/bin/env bash
# What flushing the outputs to the disk costs: a batch of small PDFs signed
# in one run, as built and with every flush made a no-op (no_flush.so
# preloaded: fsync, fdatasync, syncfs, sync, sync_file_range), alternately,
# the median of RUNS runs each. The preload counts the calls it took; a run
# in which it took none fails, since it then measured nothing. With OTHER_MB
# another program (dd) keeps writing that many MB over and over to the same
# disk meanwhile, unflushed, as a copy or a download would.
#   bench/bench_flush.sh [BUILD_DIR] [FILES] [RUNS] [OTHER_MB]
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD_DIR=${1:-build}
FILES=${2:-1000}
RUNS=${3:-5}
OTHER_MB=${4:-0}
source bench/common.sh
PRELOAD="$PWD/$BUILD_DIR/bench/libno_flush.so"
[ -f "$PRELOAD" ] || PRELOAD=$(find "$PWD/$BUILD_DIR" -name 'libno_flush.so' | head -1)

mkdir "$WORK/docs"
for i in $(seq "$FILES"); do printf '%%PDF-1.4\nsmall document %d\n' "$i" >"$WORK/docs/d$i.pdf"; done

other_pid=
stop_other() { [ -z "$other_pid" ] || kill "$other_pid" 2>/dev/null || true; }
trap 'stop_other; rm -rf "$WORK"' EXIT
if [ "$OTHER_MB" -gt 0 ]; then
    (while :; do dd if=/dev/zero of="$WORK/other.bin" bs=1M count="$OTHER_MB" 2>/dev/null; done) &
    other_pid=$!
    sleep 2  # its dirty pages pile up before the first run
fi

# seconds of one signing run over every document
run() {
    rm -f "$WORK"/docs/*.signed
    local start end
    start=$(date +%s.%N)
    env "$@" "$BIN/brenvald-sign" sign --cert-info "$WORK/cert.json" "$WORK"/docs/*.pdf >"$WORK/out" 2>&1 ||
        { cat "$WORK/out" >&2; exit 1; }
    end=$(date +%s.%N)
    [ "$(ls "$WORK"/docs/*.signed | wc -l)" -eq "$FILES" ] || { echo "not every file signed" >&2; exit 1; }
    if [ -f "$WORK/count" ]; then
        [ "$(cat "$WORK/count")" -gt 0 ] || { echo "no_flush took no call: it measured nothing" >&2; exit 1; }
        rm -f "$WORK/count"
    fi
    echo "$end - $start" | bc
}
median() { printf '%s\n' "$@" | sort -n | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }

flushed=() unflushed=()
for _ in $(seq "$RUNS"); do
    flushed+=("$(run)")
    unflushed+=("$(run LD_PRELOAD="$PRELOAD" NO_FLUSH_COUNT="$WORK/count")")
done
f=$(median "${flushed[@]}")
u=$(median "${unflushed[@]}")
printf '%d files, median of %d%s: flushed %.2f s, without flushing %.2f s, cost %+.1f %%\n' \
    "$FILES" "$RUNS" "$([ "$OTHER_MB" -gt 0 ] && echo ", another program writing ${OTHER_MB} MB over and over")" \
    "$f" "$u" "$(echo "($f - $u) * 100 / $u" | bc -l)"
