#!/usr/bin/env bash
# Verification speed and peak memory for signed PDFs of 100 and 500 MB, beside
# xmlsec1 verifying the same document: the median of RUNS runs (3) of each.
# Goals: within 0.5x xmlsec1's time, a peak of at most 1.5x the PDF.
#   bench/bench_verify.sh [BUILD_DIR...]    several build folders: side by side
#   SIZES="100 500" RUNS=3 bench/bench_verify.sh build
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD_DIRS=("${@:-build}")
BUILD_DIR=${BUILD_DIRS[0]}
SIZES=${SIZES:-100 500}
RUNS=${RUNS:-3}
source bench/common.sh

printf "%-7s | %-30s" "size" "xmlsec1 --verify"
for b in "${BUILD_DIRS[@]}"; do printf " | %-46s" "brenvald-sign verify ($b)"; done
printf "\n"
for mb in $SIZES; do
    f="$WORK/doc$mb.pdf"
    make_pdf "$mb" "$f"
    "$BIN/brenvald-sign" sign --cert-info "$WORK/cert.json" "$f" >/dev/null 2>&1
    rm -f "$f"
    read -r xt xp < <(median_of_runs xmlsec1 --verify --id-attr:Id "$NS:SignedInfo" \
        --trusted-pem "$WORK/cert.pem" "$f.signed")
    printf "%4s MB | %7.2f s %6d MB (%.2fx file)" "$mb" "$xt" "$xp" "$(echo "$xp / $mb" | bc -l)"
    for b in "${BUILD_DIRS[@]}"; do
        read -r t p < <(median_of_runs "$(bin_of "$b")/brenvald-sign" verify "$f.signed")
        printf " | %7.2f s %5.2fx xmlsec1 %6d MB %5.2fx file" "$t" "$(echo "$t / $xt" | bc -l)" \
            "$p" "$(echo "$p / $mb" | bc -l)"
    done
    printf "\n"
    rm -f "$f.signed"
done
