#!/usr/bin/env bash
# From a fresh Debian 12 machine to a signed sample PDF: installs what is
# missing, builds, creates a TEST certificate in a demo store, signs
# resources/sample.pdf and has xmlsec1 check the signature independently.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh
bash scripts/build.sh

BIN="$PWD/${BUILD_DIR:-build}/bin"
DEMO="$PWD/${BUILD_DIR:-build}/demo"
rm -rf "$DEMO"
mkdir -p "$DEMO"
# The demo keeps its certificate store beside its files, away from yours.
export BRENVALD_CERT_STORE="$DEMO/certstore"

"$BIN/brenvald-sign" demo-cert --output "$DEMO/demo-cert.json"
cp resources/sample.pdf "$DEMO/sample.pdf"
"$BIN/brenvald-sign" sign --cert-info "$DEMO/demo-cert.json" "$DEMO/sample.pdf"

openssl x509 -in "$DEMO"/certstore/*.pem -out "$DEMO/demo-cert.pem"
xmlsec1 --verify --id-attr:Id urn:brenvald:xmldigsig:signed-document:1.0:SignedInfo \
    --trusted-pem "$DEMO/demo-cert.pem" "$DEMO/sample.pdf.signed"
echo
echo "Signed document: $DEMO/sample.pdf.signed"
