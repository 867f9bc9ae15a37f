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
BIN="$PWD/$BUILD_DIR/bin"
command -v /usr/bin/time >/dev/null || { apt-get install -y -qq time >/dev/null; }

WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT
export BRENVALD_CERT_STORE="$WORK/store"
"$BIN/brenvald-sign" demo-cert --output "$WORK/cert.json" 2>/dev/null
PEM=$(ls "$WORK"/store/*.pem)
openssl x509 -in "$PEM" -out "$WORK/cert.pem"
openssl pkey -in "$PEM" -out "$WORK/key.pem"
NS="urn:brenvald:xmldigsig:signed-document:1.0"

# wall seconds and peak resident MB of one command
measure() {
    /usr/bin/time -f "%e %M" -o "$WORK/time" "$@" >/dev/null 2>&1
    read -r secs kb <"$WORK/time"
    printf "%8.2f s %8.0f MB" "$secs" "$((kb / 1024))"
}

printf "%-6s | %-26s | %-26s | %-26s\n" "size" "brenvald-sign sign" "base64 -w0 | sha1sum" "xmlsec1 --sign"
for mb in "${SIZES[@]}"; do
    f="$WORK/doc$mb.pdf"
    { printf '%%PDF-1.4\n'; head -c $((mb * 1024 * 1024 - 9)) /dev/urandom; } >"$f"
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
