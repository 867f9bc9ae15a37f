#!/usr/bin/env bash
# The trust verdicts, shown: a small certificate authority made with the
# openssl command (a root, an intermediate, signers under it, a revocation
# list), installed as a trust folder; one document per verdict, signed through
# the certificate store and checked with `brenvald-sign verify`.
#   bash scripts/trust_demo.sh [BUILD_DIR]
# Leaves everything in BUILD_DIR/trust-demo (the trust folder is trust/).
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD_DIR=${1:-build}
case $BUILD_DIR in /*) ;; *) BUILD_DIR=$PWD/$BUILD_DIR ;; esac
if [ ! -x "$BUILD_DIR/bin/brenvald-sign" ]; then
    bash scripts/deps.sh
    BUILD_DIR=$BUILD_DIR bash scripts/build.sh
fi
BIN=$BUILD_DIR/bin
OUT=$BUILD_DIR/trust-demo
rm -rf "$OUT"
mkdir -p "$OUT"/{root,intermediate,store,docs} "$OUT"/trust/{anchors,intermediates,crls}
mkdir -m 0700 "$OUT/runtime"
export XDG_RUNTIME_DIR=$OUT/runtime  # the signing scripts' own folder, apart from other runs
export BRENVALD_CERT_STORE=$OUT/store BRENVALD_TRUST_STORE=$OUT/trust
export CADIR=$OUT/root  # the configuration names it; each "openssl ca" sets its own

cat >"$OUT/ca.cnf" <<'EOF'
[ req ]
distinguished_name = dn
[ dn ]
[ ca ]
default_ca = demo
[ demo ]
dir = $ENV::CADIR
database = $dir/index.txt
new_certs_dir = $dir
serial = $dir/serial
crlnumber = $dir/crlnumber
default_md = sha256
default_days = 365
default_crl_days = 30
policy = any
unique_subject = no
[ any ]
countryName = optional
organizationName = optional
commonName = supplied
[ root ]
basicConstraints = critical,CA:TRUE
keyUsage = critical,keyCertSign,cRLSign
subjectKeyIdentifier = hash
[ intermediate ]
basicConstraints = critical,CA:TRUE,pathlen:0
keyUsage = critical,keyCertSign,cRLSign
subjectKeyIdentifier = hash
authorityKeyIdentifier = keyid
[ signer ]
basicConstraints = critical,CA:FALSE
keyUsage = critical,digitalSignature,nonRepudiation
subjectKeyIdentifier = hash
authorityKeyIdentifier = keyid
[ no_signing ]
basicConstraints = critical,CA:FALSE
keyUsage = critical,keyEncipherment
subjectKeyIdentifier = hash
authorityKeyIdentifier = keyid
EOF
for ca in root intermediate; do
    touch "$OUT/$ca/index.txt"
    echo 1000 >"$OUT/$ca/serial"
    echo 1000 >"$OUT/$ca/crlnumber"
done
q() { "$@" >/dev/null 2>&1 || { echo "failed: $*" >&2; "$@"; exit 1; }; }

# ca_sign CA EXTENSIONS NAME SUBJECT [openssl ca options...]: a key and a
# certificate NAME.key, NAME.pem issued by CA
ca_sign() {
    local ca=$1 ext=$2 name=$3 subject=$4
    shift 4
    q openssl req -new -newkey rsa:2048 -nodes -subj "$subject" -config "$OUT/ca.cnf" \
        -keyout "$OUT/$name.key" -out "$OUT/$name.csr"
    CADIR=$OUT/$ca q openssl ca -batch -notext -config "$OUT/ca.cnf" -cert "$OUT/$ca.pem" \
        -keyfile "$OUT/$ca.key" -extensions "$ext" -in "$OUT/$name.csr" -out "$OUT/$name.pem" "$@"
}

q openssl req -x509 -newkey rsa:2048 -nodes -days 3650 -config "$OUT/ca.cnf" -extensions root \
    -subj "/C=IL/O=Demo Authority/CN=Demo Root" -keyout "$OUT/root.key" -out "$OUT/root.pem"
ca_sign root intermediate intermediate "/C=IL/O=Demo Authority/CN=Demo Intermediate" -days 1825
ca_sign intermediate signer trusted "/C=IL/O=Example Org/CN=Dana Levi"
ca_sign intermediate no_signing no-signing "/C=IL/O=Example Org/CN=Encryption Only"
ca_sign intermediate signer expired "/C=IL/O=Example Org/CN=Old Signer" \
    -startdate 20200101000000Z -enddate 20210101000000Z
ca_sign intermediate signer revoked "/C=IL/O=Example Org/CN=Left The Office"
CADIR=$OUT/intermediate q openssl ca -config "$OUT/ca.cnf" -cert "$OUT/intermediate.pem" \
    -keyfile "$OUT/intermediate.key" -revoke "$OUT/revoked.pem"
CADIR=$OUT/intermediate q openssl ca -gencrl -config "$OUT/ca.cnf" -cert "$OUT/intermediate.pem" \
    -keyfile "$OUT/intermediate.key" -out "$OUT/trust/crls/intermediate.crl"
# Anyone can make a certificate in anyone's name.
q openssl req -x509 -newkey rsa:2048 -nodes -days 365 -subj "/CN=Prime Minister" \
    -keyout "$OUT/prime-minister.key" -out "$OUT/prime-minister.pem"

# What an organisation installs: its root, and the intermediates its signers'
# certificates need (documents carry only the signer's certificate).
cp "$OUT/root.pem" "$OUT/trust/anchors/"
cp "$OUT/intermediate.pem" "$OUT/trust/intermediates/"

thumbprint() { openssl x509 -noout -fingerprint -sha1 -in "$1" | sed 's/.*=//; s/://g'; }

# The store signs only with a certificate whose chain ends in its Root store,
# as Windows does: the demo's root (the intermediate in its CA store), and the
# self-signed certificate that its maker trusts.
mkdir -p "$OUT/store/root" "$OUT/store/ca"
cp "$OUT/root.pem" "$OUT/prime-minister.pem" "$OUT/store/root/"
cp "$OUT/intermediate.pem" "$OUT/store/ca/"
for name in trusted no-signing prime-minister revoked; do
    cat "$OUT/$name.pem" "$OUT/$name.key" >"$OUT/store/$name.pem"
    printf '%%PDF-1.4\n%s\n%%%%EOF\n' "$name" >"$OUT/docs/$name.pdf"
    q "$BIN/brenvald-sign" sign --cert "$(thumbprint "$OUT/$name.pem")" "$OUT/docs/$name.pdf"
done
# The store will not sign with an expired certificate (nor does Windows'), so
# xmlsec1 signs a document of the same layout with its key.
printf '%%PDF-1.4\nexpired\n%%%%EOF\n' >"$OUT/docs/expired.pdf"
q "$BIN/brenvald-sign" sign --cert "$(thumbprint "$OUT/trusted.pem")" "$OUT/docs/expired.pdf"
der=$(openssl x509 -outform DER -in "$OUT/expired.pem" | base64 -w0)
sed -E -e "s|<X509SubjectName>[^<]*<|<X509SubjectName>CN=Old Signer, O=Example Org, C=IL<|" \
    -e "s|<X509Certificate>[^<]*<|<X509Certificate>$der<|" \
    -e "s|<DigestValue>[^<]*<|<DigestValue><|" -e "s|<SignatureValue>[^<]*<|<SignatureValue><|" \
    "$OUT/docs/expired.pdf.signed" >"$OUT/expired-template.xml"
q xmlsec1 --sign --privkey-pem "$OUT/expired.key" \
    --id-attr:Id urn:brenvald:xmldigsig:signed-document:1.0:SignedInfo \
    --output "$OUT/docs/expired.pdf.signed" "$OUT/expired-template.xml"

cd "$OUT/docs"
for name in trusted no-signing prime-minister expired revoked; do
    echo "\$ brenvald-sign verify $name.pdf.signed"
    "$BIN/brenvald-sign" verify "$name.pdf.signed" 2>/dev/null | tee -a "$OUT/verify.txt"
done
# Each verdict must have come out as it should.
for want in ": valid, trusted" "UNTRUSTED issuer: the certificate's key usage" \
    "UNTRUSTED issuer: self-signed certificate" ": valid, expired on 2021-01-01" ": valid, REVOKED: "; do
    grep -qF "$want" "$OUT/verify.txt" || { echo "missing: $want" >&2; exit 1; }
done
echo "\$ brenvald-sign verify --json revoked.pdf.signed"
"$BIN/brenvald-sign" verify --json revoked.pdf.signed 2>/dev/null
for name in trusted prime-minister; do
    echo "\$ brenvald-sign verify --require-trusted $name.pdf.signed"
    status=0
    "$BIN/brenvald-sign" verify --require-trusted "$name.pdf.signed" >/dev/null 2>&1 || status=$?
    echo "exit status $status"
    [ "$status" = "$([ $name = trusted ] && echo 0 || echo 1)" ] || exit 1
done
