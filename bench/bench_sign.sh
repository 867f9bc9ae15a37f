#!/usr/bin/env bash
# Signing speed and peak memory for PDFs of 1, 10 and 100 MB, beside the floor
# (base64 -w0 FILE | sha1sum: every octet encoded and hashed once) and
# xmlsec1 signing the same document: the median of RUNS runs (3) of each.
# Goals: within 1.5x the floor's time, a peak of at most 1.5x the PDF.
#   bench/bench_sign.sh [BUILD_DIR...]    several build folders: side by side
#   SIZES="100 500" RUNS=5 bench/bench_sign.sh build /tmp/old/build
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD_DIRS=("${@:-build}")
BUILD_DIR=${BUILD_DIRS[0]}
SIZES=${SIZES:-1 10 100}
RUNS=${RUNS:-3}
source bench/common.sh

echo "load at the start: $(cut -d' ' -f1-3 /proc/loadavg) ($(nproc) cores); median of $RUNS runs"
printf "%-7s | %-26s | %-26s" "size" "base64 -w0 | sha1sum" "xmlsec1 --sign"
for b in "${BUILD_DIRS[@]}"; do printf " | %-44s" "brenvald-sign sign ($b)"; done
printf "\n"
for mb in $SIZES; do
    f="$WORK/doc$mb.pdf"
    make_pdf "$mb" "$f"
    read -r ft fp < <(median_of_runs bash -c "base64 -w0 '$f' | sha1sum")
    # xmlsec1 signs our own document with its signature values emptied.
    "$BIN/brenvald-sign" sign --cert-info "$WORK/cert.json" "$f" >/dev/null 2>&1
    sed -e 's#<DigestValue>[^<]*</DigestValue>#<DigestValue/>#' \
        -e 's#<SignatureValue>[^<]*</SignatureValue>#<SignatureValue/>#' \
        "$f.signed" >"$WORK/template.xml"
    read -r xt xp < <(median_of_runs xmlsec1 --sign --privkey-pem "$WORK/key.pem,$WORK/cert.pem" \
        --id-attr:Id "$NS:SignedInfo" --output "$WORK/xmlsec.signed" "$WORK/template.xml")
    rm -f "$f.signed" "$WORK/template.xml" "$WORK/xmlsec.signed"
    printf "%4s MB | %7.2f s %8d MB | %7.2f s %8d MB" "$mb" "$ft" "$fp" "$xt" "$xp"
    for b in "${BUILD_DIRS[@]}"; do
        read -r t p < <(median_of_runs "$(program_in "$b")" sign --force \
            --cert-info "$WORK/cert.json" "$f")
        printf " | %7.2f s %5.2fx floor %6d MB %5.2fx file" "$t" "$(echo "$t / $ft" | bc -l)" \
            "$p" "$(echo "$p / $mb" | bc -l)"
        rm -f "$f.signed"
    done
    printf "\n"
    rm -f "$f"
done
