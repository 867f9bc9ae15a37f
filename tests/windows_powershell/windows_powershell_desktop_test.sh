#!/usr/bin/env bash
# windows_powershell_desktop_test.sh SOURCE_DIR DESKTOP_SIGNING_DRIVER.exe LOCALE_DIR [LINUX_BIN_DIR]
# The desktop program of the Windows build (its start-up, window and signing
# flow, driven by tests/startup/desktop_signing_driver.cpp on Qt's offscreen
# platform) under Wine against PowerShell for Windows at the system path, in
# the prefix that windows_powershell_test.sh uses (prefix.sh: the Hebrew
# profile, code page 1255, a %TEMP% with Hebrew, "$", a backtick and quotes,
# keys in CryptoAPI containers). The certificate is looked up by thumbprint
# through the lookup script (the chooser needs a display; the console test
# drives it). Two runs from a folder of the same kind of name: two PDFs given
# first signatures by the Hebrew certificate, then one mixed run of the other
# certificate: a PDF, a parallel signature beside the first of those and one
# on top of the second. Every output checked on Linux by xmlsec1, each
# signature by itself, and by the project's verifier (the Linux build's
# brenvald-sign) with the test authority as its anchor.
# What Wine does not show is that test's list (chain building, CNG keys).
# Exits 77 (skipped) with the reason without the .NET SDK.
set -euo pipefail
src=$1 driver=$(realpath "$2") locale_dir=${3:+$(realpath "$3")} linux_bin=${4:-}
here=$(cd "$(dirname "$0")" && pwd)
started=$SECONDS

# shellcheck source=tests/windows_powershell/prefix.sh
source "$here/prefix.sh"
# shellcheck source=tests/support/signature_checks.sh
source "$here/../support/signature_checks.sh"

docs="$work/מסמכים $hostile"
mkdir -p "$docs"
pdf() { printf '%%PDF-1.4\n%s\n%%%%EOF\n' "$1" > "$2"; }
pdf letter "$docs/מכתב.pdf"
pdf parallel "$docs/חוזה parallel.pdf"
pdf "on top" "$docs/חוזה top.pdf"
# drive NAME THUMBPRINT FILE...: the program with those files, as the file
# manager starts it, from the documents' folder; its lines in $work/NAME.o.
drive() {
    local name=$1 thumbprint=$2 status=0 f args=()
    shift 2
    for f in "$@"; do args+=("$(winepath -w "$docs/$f")"); done
    (cd "$docs" && QT_QPA_PLATFORM=offscreen DRIVER_THUMBPRINT=$thumbprint \
        exec timeout 180 wine "$driver" "${args[@]}" </dev/null >"$work/$name.out" 2>"$work/$name.err") &
    local pid=$! waited=0
    # Once the driver has said how the program ended, its process has 20 s to
    # go. Under Wine on a loaded machine it once stayed after that, its work
    # done and told: said here, so it is seen, and not taken for a failed run.
    while kill -0 "$pid" 2>/dev/null; do
        if grep -qa 'driver: exit' "$work/$name.out" 2>/dev/null; then
            waited=$((waited + 1))
            if [ "$waited" -gt 100 ]; then
                echo "NOTE: the driver of the $name run did not end 20 s after it told its exit; ended here" >&2
                kill "$pid" 2>/dev/null || true
                break
            fi
        fi
        sleep 0.2
    done
    wait "$pid" || status=$?
    tr -d '\r' <"$work/$name.out" >"$work/$name.o"
    if [ "$waited" -gt 100 ]; then
        status=$(sed -n 's/^driver: exit \([0-9]*\)$/\1/p' "$work/$name.o" | tail -n 1)
    fi
    echo "${status:-1}" >"$work/$name.status"
}
has() { grep -qF -- "$2" "$work/$1.o"; }
drive first "$(tp hebrew)" "חוזה parallel.pdf" "חוזה top.pdf"
first_done=$SECONDS
drive mixed "$(tp signer)" "מכתב.pdf" "חוזה parallel.pdf.signed" "חוזה top.pdf.signed"
runs_done=$SECONDS

# Linux's view: xmlsec1, one signature at a time by its Id, with the key of
# either certificate, and the project's verifier, which names each signer.
trust=$work/trust
mkdir -p "$trust/anchors"
cp "$certs/root.pem" "$trust/anchors/"
linux_verifier=
if [ -n "$linux_bin" ] && [ -x "$linux_bin/brenvald-sign" ]; then
    linux_verifier=$linux_bin/brenvald-sign
    echo "outputs checked by xmlsec1 and $linux_verifier verify"
else
    echo "outputs checked by xmlsec1 only: no Linux brenvald-sign in '$linux_bin' (scripts/build.sh)"
fi
# verified FILE SIGNATURES SIGNERS...: FILE holds that many signatures, each
# of which xmlsec1 verifies, and the verifier finds it valid and trusted, its
# signers, the names given, in that order.
verified() {
    local file=$1 count=$2
    shift 2
    xmlsec_each_signature "$file" "$count" "$certs/signer.pem" "$certs/hebrew.pem" || return 1
    [ -n "$linux_verifier" ] || return 0
    BRENVALD_TRUST_STORE=$trust BRENVALD_SYSTEM_CA_DIR=none \
        "$linux_verifier" verify --require-trusted "$file" >"$work/verify.txt" 2>&1 ||
        { cat "$work/verify.txt" >&2; return 1; }
    local want got
    want=$(printf '%s\n' "$@")
    got=$(grep -oE 'ישראל ישראלי|Signer' "$work/verify.txt" || true)
    [ "$got" = "$want" ] || { echo "$file: the signers read '$got'" >&2; cat "$work/verify.txt" >&2; return 1; }
}

r=0; [ "$(cat "$work/first.status")" -eq 0 ] && has first "driver: certificate CN=ישראל ישראלי, C=IL" &&
    has first "driver: box הצלחה: כל 2 המסמכים נחתמו בהצלחה." && has first "driver: exit 0" &&
    verified "$docs/חוזה parallel.pdf.signed" 1 "ישראל ישראלי" &&
    verified "$docs/חוזה top.pdf.signed" 1 "ישראל ישראלי" || r=1
check "the desktop program: two first signatures by the Hebrew certificate, verified on Linux" $r
r=0; [ "$(cat "$work/mixed.status")" -eq 0 ] && has mixed "driver: certificate CN=Signer, O=Brenvald Test, C=IL" &&
    has mixed "driver: question חוזה parallel.pdf.signed: parallel" &&
    has mixed "driver: question חוזה top.pdf.signed: on top" &&
    has mixed "driver: box הצלחה: כל 3 המסמכים נחתמו בהצלחה." && has mixed "driver: exit 0" &&
    has mixed "driver: box אימות חתימות הושלם: הושלם אימות של 2 מסמכים: | 2 תקינים ומאושרים" &&
    verified "$docs/מכתב.pdf.signed" 1 Signer &&
    verified "$docs/חוזה parallel.pdf.signed.signed" 2 "ישראל ישראלי" Signer &&
    verified "$docs/חוזה top.pdf.signed.signed" 1 Signer "ישראל ישראלי" || r=1
check "the desktop program: the two signed documents verified at once as trusted (Windows' chain engine), then a mixed run (first, parallel, on top) by thumbprint, verified on Linux" $r
r=0; [ -z "$(ls -A "$temp")" ] && [ ! -e "$profile/AppData/Local/Brenvald/Temp" ] || r=1
check "the runs used that %TEMP% (not the fall-back folder) and left nothing in it" $r

if [ "$failures" -ne 0 ]; then
    for n in first mixed; do
        echo "--- $n: status $(cat "$work/$n.status")"
        cat "$work/$n.o"
        grep -v -e 'Read access denied for device' -e ' - INFO - ' "$work/$n.err" | tail -n 20
    done >&2
fi
printf 'times: prefix and PowerShell %ds, store %ds, the first run %ds, the mixed run %ds, checks %ds\n' \
    $((setup_done - started)) $((store_done - setup_done)) $((first_done - store_done)) \
    $((runs_done - first_done)) $((SECONDS - runs_done))
[ "$failures" -eq 0 ] || fail "$failures checks failed"
