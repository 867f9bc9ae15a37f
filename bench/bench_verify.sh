#!/usr/bin/env bash
# Verification speed and peak memory for a signed 100 MB PDF, beside xmlsec1
# verifying the same document.
#   bench/bench_verify.sh [BUILD_DIR]
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD_DIR=${1:-build}
MB=100
BIN="$PWD/$BUILD_DIR/bin"
command -v /usr/bin/time >/dev/null || { apt-get install -y -qq time >/dev/null; }

WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT
export BRENVALD_CERT_STORE="$WORK/store"
"$BIN/brenvald-sign" demo-cert --output "$WORK/cert.json" 2>/dev/null
PEM=$(ls "$WORK"/store/*.pem)
openssl x509 -in "$PEM" -out "$WORK/cert.pem"
NS="urn:brenvald:xmldigsig:signed-document:1.0"

f="$WORK/doc$MB.pdf"
{ printf '%%PDF-1.4\n'; head -c $((MB * 1024 * 1024 - 9)) /dev/urandom; } >"$f"
"$BIN/brenvald-sign" sign --cert-info "$WORK/cert.json" "$f" >/dev/null 2>&1

# wall seconds and peak resident MB of one command, which must succeed
measure() {
    if ! /usr/bin/time -f "%e %M" -o "$WORK/time" "$@" >"$WORK/out" 2>&1; then
        echo "failed: $*" >&2
        cat "$WORK/out" >&2
        exit 1
    fi
    read -r secs kb <"$WORK/time"
    printf "%8.2f s %8.0f MB" "$secs" "$((kb / 1024))"
}

ours=$(measure "$BIN/brenvald-sign" verify "$f.signed")
theirs=$(measure xmlsec1 --verify --id-attr:Id "$NS:SignedInfo" --trusted-pem "$WORK/cert.pem" "$f.signed")
printf "%-7s | %-26s | %-26s\n" "size" "brenvald-sign verify" "xmlsec1 --verify"
printf "%4s MB | %s | %s\n" "$MB" "$ours" "$theirs"
