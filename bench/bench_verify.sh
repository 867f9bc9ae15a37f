#!/usr/bin/env bash
# Verification speed and peak memory for signed PDFs of 100 and 500 MB, beside
# xmlsec1 verifying the same document: the median of RUNS runs (5) of each,
# all in one run, with the machine's load at the start and at the end.
# Goals, for the last build folder given: within 0.5x xmlsec1's time, a peak of
# at most 1.5x the PDF; the last line says whether they hold (exit 1 if not).
#   bench/bench_verify.sh [BUILD_DIR...]    several build folders: side by side
#   SIZES="100 500" RUNS=5 bench/bench_verify.sh /tmp/old/build build
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD_DIRS=("${@:-build}")
BUILD_DIR=${BUILD_DIRS[-1]}
SIZES=${SIZES:-100 500}
RUNS=${RUNS:-5}
source bench/common.sh

# median wall seconds and median peak MB of RUNS runs of one command
median_of_runs() {
    local times=() peaks=()
    for ((i = 0; i < RUNS; i++)); do
        read -r secs mb < <(measure "$@" | awk '{print $1, $3}')
        times+=("$secs")
        peaks+=("$mb")
    done
    local t p
    t=$(printf '%s\n' "${times[@]}" | sort -g | sed -n "$(((RUNS + 1) / 2))p")
    p=$(printf '%s\n' "${peaks[@]}" | sort -g | sed -n "$(((RUNS + 1) / 2))p")
    echo "$t $p"
}

echo "load at the start: $(cut -d' ' -f1-3 /proc/loadavg) ($(nproc) cores); median of $RUNS runs"
printf "%-7s | %-30s" "size" "xmlsec1 --verify"
for b in "${BUILD_DIRS[@]}"; do printf " | %-46s" "brenvald-sign verify ($b)"; done
printf "\n"
goals=ok
for mb in $SIZES; do
    f="$WORK/doc$mb.pdf"
    make_pdf "$mb" "$f"
    "$BIN/brenvald-sign" sign --cert-info "$WORK/cert.json" "$f" >/dev/null 2>&1
    rm -f "$f"
    read -r xt xp < <(median_of_runs xmlsec1 --verify --id-attr:Id "$NS:SignedInfo" \
        --trusted-pem "$WORK/cert.pem" "$f.signed")
    printf "%4s MB | %7.2f s %6d MB (%.2fx file)" "$mb" "$xt" "$xp" "$(echo "$xp / $mb" | bc -l)"
    for b in "${BUILD_DIRS[@]}"; do
        read -r t p < <(median_of_runs "$(program_in "$b")" verify "$f.signed")
        printf " | %7.2f s %5.2fx xmlsec1 %6d MB %5.2fx file" "$t" "$(echo "$t / $xt" | bc -l)" \
            "$p" "$(echo "$p / $mb" | bc -l)"
    done
    printf "\n"
    if [ "$(echo "$t > 0.5 * $xt || $p > 1.5 * $mb" | bc -l)" = 1 ]; then goals="missed at $mb MB"; fi
    rm -f "$f.signed"
done
echo "load at the end: $(cut -d' ' -f1-3 /proc/loadavg)"
echo "goals (within 0.5x xmlsec1, peak at most 1.5x the PDF) for $BUILD_DIR: $goals"
[ "$goals" = ok ]
