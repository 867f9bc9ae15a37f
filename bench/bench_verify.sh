#!/usr/bin/env bash
# Verification speed and peak memory for a signed 100 MB PDF, beside xmlsec1
# verifying the same document.
#   bench/bench_verify.sh [BUILD_DIR]
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD_DIR=${1:-build}
MB=100
source bench/common.sh

f="$WORK/doc$MB.pdf"
make_pdf "$MB" "$f"
"$BIN/brenvald-sign" sign --cert-info "$WORK/cert.json" "$f" >/dev/null 2>&1

ours=$(measure "$BIN/brenvald-sign" verify "$f.signed")
theirs=$(measure xmlsec1 --verify --id-attr:Id "$NS:SignedInfo" --trusted-pem "$WORK/cert.pem" "$f.signed")
printf "%-7s | %-26s | %-26s\n" "size" "brenvald-sign verify" "xmlsec1 --verify"
printf "%4s MB | %s | %s\n" "$MB" "$ours" "$theirs"
