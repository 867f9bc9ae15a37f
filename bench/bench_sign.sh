#!/usr/bin/env bash
# Signing speed and peak memory for 1, 10 and 100 MB PDFs, beside a
# base64-and-SHA-1 pipe and xmlsec1 signing the same document.
#   bench/bench_sign.sh [BUILD_DIR] [SIZES_MB...]
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD_DIR=${1:-build}
shift || true
SIZES=("$@")
[ ${#SIZES[@]} -eq 0 ] && SIZES=(1 10 100)
source bench/common.sh

printf "%-6s | %-26s | %-26s | %-26s\n" "size" "brenvald-sign sign" "base64 -w0 | sha1sum" "xmlsec1 --sign"
for mb in "${SIZES[@]}"; do
    f="$WORK/doc$mb.pdf"
    make_pdf "$mb" "$f"
    ours=$(measure "$BIN/brenvald-sign" sign --cert-info "$WORK/cert.json" "$f")
    pipe=$(measure bash -c "base64 -w0 '$f' | sha1sum")
    # xmlsec1 signs our own document with its signature values emptied.
    sed -e 's#<DigestValue>[^<]*</DigestValue>#<DigestValue/>#' \
        -e 's#<SignatureValue>[^<]*</SignatureValue>#<SignatureValue/>#' \
        "$f.signed" >"$WORK/template.xml"
    theirs=$(measure xmlsec1 --sign --privkey-pem "$WORK/key.pem,$WORK/cert.pem" \
        --id-attr:Id "$NS:SignedInfo" --output "$WORK/xmlsec.signed" "$WORK/template.xml")
    printf "%4s MB | %s | %s | %s\n" "$mb" "$ours" "$pipe" "$theirs"
    rm -f "$f" "$f.signed" "$WORK/template.xml" "$WORK/xmlsec.signed"
done
