#!/usr/bin/env bash
# What the trust verdict costs: 1,000 small documents signed by a signer of a
# certificate authority (the one scripts/trust_demo.sh makes) verified without
# and with the verdict, in one process; fails when the verdict costs more than
# 20 %.
#   bench/bench_trust.sh [BUILD_DIR] [COUNT]
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD_DIR=${1:-build}
COUNT=${2:-1000}
case $BUILD_DIR in /*) ;; *) BUILD_DIR=$PWD/$BUILD_DIR ;; esac
bash scripts/trust_demo.sh "$BUILD_DIR" >/dev/null
DEMO=$BUILD_DIR/trust-demo
WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT
export BRENVALD_CERT_STORE=$DEMO/store XDG_RUNTIME_DIR=$DEMO/runtime BRENVALD_SYSTEM_CA_DIR=${BRENVALD_SYSTEM_CA_DIR:-/etc/ssl/certs}
ln -s "$DEMO/trust" "$WORK/trust-alias"
mkdir "$WORK/docs"
files=()
for i in $(seq 1 "$COUNT"); do
    printf '%%PDF-1.4\nsmall document %s\n%%%%EOF\n' "$i" >"$WORK/docs/d$i.pdf"
    files+=("$WORK/docs/d$i.pdf")
done
thumbprint=$(openssl x509 -noout -fingerprint -sha1 -in "$DEMO/trusted.pem" | sed 's/.*=//; s/://g')
"$BUILD_DIR/bin/brenvald-sign" sign --cert "$thumbprint" "${files[@]}" >/dev/null 2>&1
rm -f "$WORK"/docs/*.pdf
out=$("$BUILD_DIR/bin/verify_trust_bench" "$WORK/docs" "$DEMO/trust" "$WORK/trust-alias" 5)
echo "$out"
pct=$(echo "$out" | sed -n 's/.*(\([-+0-9.]*\) %.*/\1/p')
awk -v p="$pct" 'BEGIN { exit !(p <= 20) }' || { echo "the trust verdict costs more than 20 %" >&2; exit 1; }
