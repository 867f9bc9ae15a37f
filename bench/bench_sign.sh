#!/usr/bin/env bash
# Signing speed and peak memory for PDFs of 1, 10 and 100 MB beside the floor
# of the work itself: every octet of the PDF encoded and hashed once
# (base64 -w0 FILE | openssl sha1), the base64 written to a file on the way
# (| tee OUT), and that file made durable (sync OUT), as signing makes its
# output; and beside xmlsec1 signing the same document. RUNS repetitions (5),
# each running every contender once, in an order rotated from one repetition
# to the next; a signing's ratio to the durable floor is taken inside each
# repetition, and the medians of times and ratios are shown. The machine's
# load is printed before and after: on a busy machine compare ratios.
# Goal: at most GOAL (1.1) times the durable floor from 100 MB up, for the
# last build folder given; the script fails when it is missed.
#   bench/bench_sign.sh [BUILD_DIR...]    several build folders: side by side
#   SIZES="100 500" RUNS=5 bench/bench_sign.sh /tmp/old/build build
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD_DIRS=("${@:-build}")
BUILD_DIR=${BUILD_DIRS[-1]}
SIZES=${SIZES:-1 10 100}
RUNS=${RUNS:-5}
GOAL=${GOAL:-1.1}
source bench/common.sh

median() { sort -g | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }

echo "load at the start: $(cut -d' ' -f1-3 /proc/loadavg) ($(nproc) cores); $RUNS rotated repetitions"
missed=0
for mb in $SIZES; do
    f="$WORK/doc$mb.pdf"
    out="$WORK/floor.out"
    make_pdf "$mb" "$f"
    # xmlsec1 signs our own document with its signature values emptied.
    "$(program_in "$BUILD_DIR")" sign --cert-info "$WORK/cert.json" "$f" >/dev/null 2>&1
    sed -e 's#<DigestValue>[^<]*</DigestValue>#<DigestValue/>#' \
        -e 's#<SignatureValue>[^<]*</SignatureValue>#<SignatureValue/>#' \
        "$f.signed" >"$WORK/template.xml"
    names=("base64 -w0 | openssl sha1" "... | tee OUT" "... ; sync OUT (durable floor)" "xmlsec1 --sign")
    commands=("base64 -w0 '$f' | openssl sha1 >/dev/null"
        "base64 -w0 '$f' | tee '$out' | openssl sha1 >/dev/null"
        "base64 -w0 '$f' | tee '$out' | openssl sha1 >/dev/null && sync '$out'"
        "xmlsec1 --sign --privkey-pem '$WORK/key.pem,$WORK/cert.pem' --id-attr:Id '$NS:SignedInfo' --output '$WORK/xmlsec.signed' '$WORK/template.xml'")
    for b in "${BUILD_DIRS[@]}"; do
        names+=("brenvald-sign sign ($b)")
        commands+=("'$(program_in "$b")' sign --force --cert-info '$WORK/cert.json' '$f'")
    done
    floor=2
    n=${#commands[@]}
    declare -A t=() p=()
    for ((r = 0; r < RUNS; r++)); do
        for ((k = 0; k < n; k++)); do
            c=$(((k + r) % n))
            read -r t[$c,$r] _ p[$c,$r] _ < <(measure bash -c "${commands[$c]}")
        done
    done
    printf "%4s MB (%d repetitions, load %s)\n" "$mb" "$RUNS" "$(cut -d' ' -f1 /proc/loadavg)"
    for ((c = 0; c < n; c++)); do
        tm=$(for ((r = 0; r < RUNS; r++)); do echo "${t[$c,$r]}"; done | median)
        pm=$(for ((r = 0; r < RUNS; r++)); do echo "${p[$c,$r]}"; done | median)
        ratios=$(for ((r = 0; r < RUNS; r++)); do
            awk -v a="${t[$c,$r]}" -v b="${t[$floor,$r]}" 'BEGIN { printf "%.3f\n", a / b }'
        done)
        rm=$(echo "$ratios" | median)
        printf "    %-58s %8.3f s %6.2fx durable floor (%s) %6d MB %5.2fx file\n" "${names[$c]}" \
            "$tm" "$rm" "$(echo "$ratios" | sort -g | paste -sd' ')" "$pm" \
            "$(awk -v a="$pm" -v b="$mb" 'BEGIN { print a / b }')"
        if ((c == n - 1 && mb >= 100)) && awk -v a="$rm" -v g="$GOAL" 'BEGIN { exit !(a > g) }'; then
            echo "    goal missed: more than ${GOAL}x the durable floor" >&2
            missed=1
        fi
    done
    unset t p
    rm -f "$f" "$f.signed" "$out" "$WORK/template.xml" "$WORK/xmlsec.signed"
done
echo "load at the end: $(cut -d' ' -f1-3 /proc/loadavg)"
exit $missed
