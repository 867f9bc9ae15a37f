#!/usr/bin/env bash
# Batches of many small PDFs, each signed by one command (one signer run) and
# the results verified by one command, and the peak memory of signing large
# PDFs; each program directory given is measured on the same files, one after
# the other, so that an old and a new build can be compared in one run. Each
# figure is the median of RUNS runs (1).
#   bench/bench_sign_batch.sh [BUILD_DIR] [COUNTS] [OTHER_BIN_DIR...]
# COUNTS defaults to "1000 10000" (so that the two peaks show whether memory
# grows with the number of files), each file of SMALL_KB (10) KB; the large
# sizes are BENCH_LARGE_MB (default "100 500"; empty for none).
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD_DIR=${1:-build}
COUNTS=${2:-1000 10000}
shift 2 || shift $# || true
source bench/common.sh
BINS=("$BIN" "$@")

echo "load at the start: $(cut -d' ' -f1-3 /proc/loadavg) ($(nproc) cores)"
for COUNT in $COUNTS; do
    rm -rf "$WORK/batch"
    mkdir -p "$WORK/batch"
    # Files of SMALL_KB (10) KB each: a header and random octets.
    for i in $(seq 1 "$COUNT"); do
        { printf '%%PDF-1.4\n%% document %d\n' "$i"; head -c $((${SMALL_KB:-10} * 1024 - 30)) /dev/urandom; } \
            >"$WORK/batch/doc$i.pdf"
    done
    printf "%-40s | %-26s | %-26s\n" "program" "$COUNT files of ${SMALL_KB:-10} KB, one batch" "peak memory"
    for bin in "${BINS[@]}"; do
        rm -f "$WORK"/batch/*.signed
        # One command for all of them (xargs would split the list at 128 KB).
        read -r t p < <(cd "$WORK/batch" && RUNS=${RUNS:-1} median_of_runs bash -c \
            "exec '$bin/brenvald-sign' sign --force --cert-info '$WORK/cert.json' *.pdf")
        printf "%-40s | %8.3f s %6.0f files/s | %8d MB\n" "$bin" "$t" \
            "$(awk -v n="$COUNT" -v t="$t" 'BEGIN { print n / t }')" "$p"
        n=$(ls "$WORK/batch" | grep -c '\.signed$' || true)
        [ "$n" -eq "$COUNT" ] || { echo "only $n of $COUNT signed by $bin" >&2; exit 1; }
        read -r t p < <(cd "$WORK/batch" && RUNS=${RUNS:-1} median_of_runs bash -c \
            "exec '$bin/brenvald-sign' verify -q *.signed")
        printf "%-40s | %8.3f s %6.0f verified/s | %8d MB\n" "  the same verified, one command" "$t" \
            "$(awk -v n="$COUNT" -v t="$t" 'BEGIN { print n / t }')" "$p"
    done
    echo "load now: $(cut -d' ' -f1-3 /proc/loadavg)"
done
rm -rf "$WORK/batch"

for mb in ${BENCH_LARGE_MB-100 500}; do
    f="$WORK/large$mb.pdf"
    make_pdf "$mb" "$f"
    for bin in "${BINS[@]}"; do
        rm -f "$f.signed"
        read -r t p < <(RUNS=${RUNS:-1} median_of_runs "$bin/brenvald-sign" sign --force \
            --cert-info "$WORK/cert.json" "$f")
        printf "%4s MB sign, %-30s | %8.3f s %8d MB (%.2fx file)\n" "$mb" "$bin" "$t" "$p" \
            "$(echo "$p / $mb" | bc -l)"
    done
    rm -f "$f" "$f.signed"
done
echo "load at the end: $(cut -d' ' -f1-3 /proc/loadavg)"
