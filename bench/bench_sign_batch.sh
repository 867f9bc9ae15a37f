#!/usr/bin/env bash
# One batch of many small PDFs signed by one command (one signer run), and the
# peak memory of signing large PDFs; each program directory given is measured
# on the same files, one after the other, so that an old and a new build can be
# compared in one run. Each figure is the median of RUNS runs (1).
#   bench/bench_sign_batch.sh [BUILD_DIR] [FILES] [OTHER_BIN_DIR...]
# FILES defaults to 10000; the large sizes are BENCH_LARGE_MB (default "100 500").
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD_DIR=${1:-build}
COUNT=${2:-10000}
shift 2 || shift $# || true
source bench/common.sh
BINS=("$BIN" "$@")

mkdir -p "$WORK/batch"
for i in $(seq 1 "$COUNT"); do
    printf '%%PDF-1.4\n%% document %d\n%%%%EOF\n' "$i" >"$WORK/batch/doc$i.pdf"
done
printf "%-40s | %-26s | %-26s\n" "program" "$COUNT small files, one batch" "peak memory"
for bin in "${BINS[@]}"; do
    rm -f "$WORK"/batch/*.signed
    # The file list goes through xargs only to keep within the argument limit:
    # one command, since -n is larger than the list.
    read -r t p < <(cd "$WORK/batch" && RUNS=${RUNS:-1} median_of_runs bash -c \
        "ls | grep '\\.pdf\$' | xargs -n $((COUNT + 1)) '$bin/brenvald-sign' sign --force --cert-info '$WORK/cert.json'")
    printf "%-40s | %8.2f s %8d MB\n" "$bin" "$t" "$p"
    n=$(ls "$WORK/batch" | grep -c '\.signed$' || true)
    [ "$n" -eq "$COUNT" ] || { echo "only $n of $COUNT signed by $bin" >&2; exit 1; }
done
rm -rf "$WORK/batch"

for mb in ${BENCH_LARGE_MB:-100 500}; do
    f="$WORK/large$mb.pdf"
    make_pdf "$mb" "$f"
    for bin in "${BINS[@]}"; do
        rm -f "$f.signed"
        read -r t p < <(RUNS=${RUNS:-1} median_of_runs "$bin/brenvald-sign" sign --force \
            --cert-info "$WORK/cert.json" "$f")
        printf "%4s MB sign, %-30s | %8.2f s %8d MB (%.2fx file)\n" "$mb" "$bin" "$t" "$p" \
            "$(echo "$p / $mb" | bc -l)"
    done
    rm -f "$f" "$f.signed"
done
