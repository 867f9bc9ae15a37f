#!/usr/bin/env bash
# What a run of the generated scripts costs under real PowerShell 7 beside the
# stand-in: `certs` (the lookup script), and `sign --cert` of one file and of
# COUNT files (lookup, then one signing run for the batch), each way, against a
# throwaway .NET store and stand-in store holding the same certificate.
#   bench/bench_pwsh.sh [BUILD_DIR] [COUNT]
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD_DIR=${1:-build}
COUNT=${2:-50}
case $BUILD_DIR in /*) ;; *) BUILD_DIR=$PWD/$BUILD_DIR ;; esac
PWSH=$(command -v pwsh || echo "$HOME/.dotnet/tools/pwsh")
[ -x "$PWSH" ] || { echo "no pwsh: scripts/deps.sh installs it" >&2; exit 1; }
WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT

# A test authority and a signer under it; the .NET store trusts the authority.
cd "$WORK"
openssl req -x509 -newkey rsa:2048 -nodes -subj "/CN=Bench Root" -days 2 -keyout ca.key \
    -out ca.crt -addext "basicConstraints=critical,CA:TRUE" \
    -addext "keyUsage=critical,keyCertSign,cRLSign" 2>/dev/null
openssl req -newkey rsa:2048 -nodes -subj "/CN=Bench Signer" -keyout s.key -out s.csr 2>/dev/null
openssl x509 -req -in s.csr -CA ca.crt -CAkey ca.key -CAcreateserial -days 1 -out s.crt \
    -extfile <(printf 'keyUsage=critical,digitalSignature,nonRepudiation\n') 2>/dev/null
thumbprint=$(openssl x509 -noout -fingerprint -sha1 -in s.crt | sed 's/.*=//; s/://g')
stores=home/.dotnet/corefx/cryptography/x509stores
mkdir -p "$stores/my" "$stores/root" standin runtime
openssl pkcs12 -export -in s.crt -inkey s.key -passout pass: -out "$stores/my/$thumbprint.pfx"
openssl pkcs12 -export -nokeys -in ca.crt -passout pass: -out "$stores/root/ca.pfx"
cat s.crt s.key >standin/signer.pem
mkdir -p standin/root
cp ca.crt standin/root/ca.pem
chmod -R go-rwx home standin runtime
export HOME=$WORK/home BRENVALD_CERT_STORE=$WORK/standin XDG_RUNTIME_DIR=$WORK/runtime
export BRENVALD_PKCS11_MODULE=none NO_COLOR=1 POWERSHELL_TELEMETRY_OPTOUT=1
for i in $(seq 1 "$COUNT"); do printf '%%PDF-1.4\nbench %s\n%%%%EOF\n' "$i" >"d$i.pdf"; done
cd - >/dev/null

# seconds of one command, which must succeed
seconds() {
    local start end
    start=$(date +%s.%N)
    "$@" >"$WORK/out" 2>&1 || { cat "$WORK/out" >&2; exit 1; }
    end=$(date +%s.%N)
    awk -v a="$start" -v b="$end" 'BEGIN { printf "%7.2f s", b - a }'
}

many=()
for i in $(seq 1 "$COUNT"); do many+=("$WORK/d$i.pdf"); done
sign=$BUILD_DIR/bin/brenvald-sign
printf '%-22s %-12s %-12s\n' "" "stand-in" "pwsh 7"
for way in certs one batch; do
    row=()
    for ps in "" "$PWSH"; do
        export BRENVALD_POWERSHELL=$ps
        case $way in
            certs) row+=("$(seconds "$sign" certs)") ;;
            one) row+=("$(seconds "$sign" sign --force --cert "$thumbprint" "$WORK/d1.pdf")") ;;
            batch) row+=("$(seconds "$sign" sign --force --cert "$thumbprint" "${many[@]}")") ;;
        esac
    done
    label=$way
    [ "$way" = batch ] && label="batch of $COUNT"
    printf '%-22s %-12s %-12s\n' "$label" "${row[0]}" "${row[1]}"
done
