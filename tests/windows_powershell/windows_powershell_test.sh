#!/usr/bin/env bash
# windows_powershell_test.sh SOURCE_DIR BRENVALD_SIGN_EXE LOCALE_DIR [LINUX_BIN_DIR [PICTURE_DIR]]
# brenvald-sign.exe under Wine against PowerShell for Windows
# (scripts/windows-powershell.sh) at the system path, with Windows' own
# certificate store as Wine implements it, in a fresh prefix under a Hebrew
# profile (משה), a Hebrew APPDATA and the Hebrew locale (code page 1255). The
# scripts and their data files are written to a %TEMP% and the documents read
# from a folder whose names hold Hebrew, "$", a backtick and quotes. Every
# signed output is checked on Linux by xmlsec1 and by the project's verifier
# (the Linux build's brenvald-sign, when there is one). With Xvfb and xdotool,
# the dialogue too: Windows' file dialog and the certificate chooser (Wine's
# own, right to left) driven by real input, chosen and cancelled; the
# chooser's picture goes to PICTURE_DIR.
# What Wine does not show: Windows' chain engine is laxer (a certificate whose
# authority is in no store still builds a chain), so refusals for the chain
# are the Linux tests' (tests/powershell); keys of CNG providers are not
# tried (see setup_store.ps1); the console's code page is the ANSI one.
# Exits 77 (skipped) with the reason when PowerShell for Windows cannot be
# built (no .NET SDK).
set -euo pipefail
src=$1 sign_exe=$(realpath "$2") locale_dir=${3:+$(realpath "$3")} linux_bin=${4:-} pictures=${5:-}
here=$(cd "$(dirname "$0")" && pwd)
started=$SECONDS

# shellcheck source=tests/windows_powershell/prefix.sh
source "$here/prefix.sh"

# The documents, in a folder of the same kind of name: one set for this
# PowerShell, one for the stand-in.
pdf() { printf '%%PDF-1.4\n%s\n%%%%EOF\n' "$1" > "$2"; }
documents() {
    mkdir -p "$1/batch"
    pdf one "$1/one.pdf"
    pdf record "$1/record.pdf"
    pdf refused "$1/refused.pdf"
    for i in $(seq 1 50); do pdf "batch $i" "$1/batch/doc $i.pdf"; done
}
docs=$work/$hostile
documents "$docs"
w() { winepath -w "$1"; }
bs() {  # bs NAME ARGS...: brenvald-sign.exe; output in $work/NAME.o, .e, .status
    local name=$1 status=0
    shift
    (cd "$docs" && wine "$sign_exe" "$@" </dev/null >"$work/$name.out" 2>"$work/$name.err") || status=$?
    tr -d '\r' <"$work/$name.out" >"$work/$name.o" && tr -d '\r' <"$work/$name.err" | grep -v 'Read access denied for device' >"$work/$name.e" || true
    echo "$status" >"$work/$name.status"
    return 0
}
st() { cat "$work/$1.status"; }
has() { grep -qF -- "$2" "$work/$1.o" "$work/$1.e"; }

# Linux's view of an output: xmlsec1 with the signer's certificate, and the
# project's verifier with the test authority as its trust anchor.
trust=$work/trust
mkdir -p "$trust/anchors"
cp "$certs/root.pem" "$trust/anchors/"
if [ -n "$linux_bin" ] && [ -x "$linux_bin/brenvald-sign" ]; then
    echo "outputs checked by xmlsec1 and $linux_bin/brenvald-sign verify"
else
    echo "outputs checked by xmlsec1 only: no Linux brenvald-sign in '$linux_bin' (scripts/build.sh)"
fi
verified() {  # verified SIGNER FILE
    xmlsec1 --verify --id-attr:Id urn:brenvald:xmldigsig:signed-document:1.0:SignedInfo \
        --pubkey-cert-pem "$certs/$1.pem" "$2" >/dev/null 2>&1 || return 1
    if [ -n "$linux_bin" ] && [ -x "$linux_bin/brenvald-sign" ]; then
        BRENVALD_TRUST_STORE=$trust BRENVALD_SYSTEM_CA_DIR=none \
            "$linux_bin/brenvald-sign" verify --require-trusted "$2" >/dev/null 2>&1 || return 1
    fi
}

# Every form of script: lookup of all (certs, certs --json), lookup by
# thumbprint and signing (sign --cert, one file and fifty), signing by record
# (sign --cert-info), and their refusals.
signer=$(tp signer) hebrew=$(tp hebrew) expired=$(tp expired) nokey=$(tp nokey)
# The Hebrew certificate's thumbprint as the Windows dialog shows it.
hebrew_spaced=$(echo "$hebrew" | tr A-F a-f | sed 's/../& /g; s/ $//')
console_runs() {  # console_runs PREFIX: every run, its outputs named PREFIXNAME
    local p=$1 batch=() i
    bs "${p}certs" certs
    bs "${p}certs_json" certs --json
    bs "${p}one" sign --cert "$signer" "$(w "$docs/one.pdf")"
    for i in $(seq 1 50); do batch+=("$(w "$docs/batch/doc $i.pdf")"); done
    bs "${p}batch" sign --cert "$hebrew_spaced" "${batch[@]}"
    # Both take the records this PowerShell wrote.
    grep -F "\"thumbprint\":\"$signer\"" "$work/certs_json.o" >"$docs/signer.json" || true
    bs "${p}record" sign --cert-info "$(w "$docs/signer.json")" "$(w "$docs/record.pdf")"
    bs "${p}unknown" sign --cert "$(tp root)" "$(w "$docs/refused.pdf")"
    bs "${p}no_key" sign --json --cert "$nokey" "$(w "$docs/refused.pdf")"
    bs "${p}expired" sign --cert "$expired" "$(w "$docs/refused.pdf")"
    grep -F "\"thumbprint\":\"$expired\"" "$work/certs_json.o" >"$docs/expired.json" || true
    bs "${p}expired_record" sign --json --cert-info "$(w "$docs/expired.json")" "$(w "$docs/refused.pdf")"
}
console_runs ""
# The dialogue: the file typed into Windows' file dialog, then the chooser
# cancelled once and answered once with the signer's row.
dialogue=skipped
if command -v Xvfb >/dev/null && command -v xdotool >/dev/null; then
    exec 8>"$work/display"
    Xvfb -displayfd 8 -screen 0 1024x768x24 -nolisten tcp >/dev/null 2>&1 &
    xvfb_pid=$!
    for _ in $(seq 1 50); do [ -s "$work/display" ] && break; sleep 0.1; done
    export DISPLAY=:$(cat "$work/display")
    # The window manager gives the dialogs their focus; it needs a moment.
    command -v openbox >/dev/null && { openbox >/dev/null 2>&1 & sleep 1; }
    mkdir -p "$work/dialogue"
    pdf contract "$work/dialogue/contract.pdf"
    window() {  # window TITLE: waits for it (10 s) and prints its id
        local id
        for _ in $(seq 1 50); do
            id=$(xdotool search --onlyvisible --name "$1" 2>/dev/null | head -n 1)
            [ -n "$id" ] && { echo "$id"; return 0; }
            sleep 0.2
        done
        return 1
    }
    dialogue_run() {  # dialogue_run NAME ACTION
        local id pid status=0
        (cd "$work/dialogue" && printf 'n\n' | wine "$sign_exe" >"$work/$1.out" 2>&1) &
        pid=$!
        if id=$(window 'פתיחה'); then  # Windows' file dialog, "Open"
            sleep 0.5
            xdotool windowactivate --sync "$id" >/dev/null 2>&1
            xdotool type --delay 10 contract.pdf
            xdotool key Return
        else
            echo "$1: no file dialog appeared" >>"$work/dialogue.log"
        fi
        if [ "$2" = standin ]; then
            :  # no chooser: BRENVALD_CERT_CHOICE answers
        elif id=$(window 'Select Certificate'); then
            sleep 0.5
            xdotool windowactivate --sync "$id" >/dev/null 2>&1
            if [ "$2" = choose ]; then
                # A click gives the list the focus; typing then picks the
                # row by its first column, whatever the rows' order.
                xdotool mousemove --window "$id" 360 106 click 1
                sleep 0.3
                xdotool type --delay 50 Signer
                sleep 0.3
                if [ -n "$pictures" ]; then
                    mkdir -p "$pictures"
                    xwd -root -silent >"$work/chooser.xwd" 2>/dev/null &&
                        python3 "$src/tests/packaging/xwd_png.py" "$work/chooser.xwd" \
                            "$pictures/wine-certificate-chooser.png" 2>/dev/null || true
                fi
                xdotool key Return
            else
                xdotool key Escape
            fi
        else
            echo "$1: no certificate chooser appeared" >>"$work/dialogue.log"
        fi
        wait "$pid" || status=$?
        tr -d '\r' <"$work/$1.out" >"$work/$1.o"
        cat "$work/dialogue.log" >"$work/$1.e" 2>/dev/null || : >"$work/$1.e"
        echo "$status" >"$work/$1.status"
    }
    dialogue_run cancelled cancel
    dialogue_run chosen choose
    dialogue=ran
fi
runs_done=$SECONDS

# certs: the three with a key, the expired one marked; not the one without.
r=0; [ "$(st certs)" -eq 0 ] && has certs "$signer" && has certs "$hebrew" && has certs "ישראל ישראלי" &&
    grep -F "$expired" "$work/certs.o" | grep -qF "; not usable" && ! has certs "$nokey" || r=1
check "certs lists the certificates with a key, the expired one as not usable" $r
r=0; [ "$(st certs_json)" -eq 0 ] && [ "$(grep -c '^{' "$work/certs_json.o")" -eq 3 ] &&
    grep -F "\"thumbprint\":\"$signer\"" "$work/certs_json.o" | grep -F '"usable":true' |
    grep -F "\"certificate\":\"$(base64 -w0 "$certs/signer.der")\"" | grep -qF '"subject":"CN=Signer, O=Brenvald Test, C=IL"' &&
    grep -F "\"thumbprint\":\"$hebrew\"" "$work/certs_json.o" | grep -qF '"subject":"CN=ישראל ישראלי, C=IL"' &&
    grep -F "\"thumbprint\":\"$expired\"" "$work/certs_json.o" | grep -qF '"usable":false' || r=1
check "certs --json: the records, Hebrew intact, the expired one not usable" $r
r=0; [ "$(st one)" -eq 0 ] && verified signer "$docs/one.pdf.signed" || r=1
check "sign --cert of one file, verified on Linux" $r
r=0; [ "$(st batch)" -eq 0 ] && [ "$(grep -c '^Signed: ' "$work/batch.o")" -eq 50 ] || r=1
for i in $(seq 1 50); do verified hebrew "$docs/batch/doc $i.pdf.signed" || r=1; done
check "sign --cert of fifty files in one run (the thumbprint as Windows shows it), verified on Linux" $r
r=0; [ "$(st record)" -eq 0 ] && verified signer "$docs/record.pdf.signed" || r=1
check "sign --cert-info, verified on Linux" $r
r=0; [ "$(st unknown)" -eq 1 ] && has unknown "no certificate with thumbprint $(tp root) in the store" || r=1
check "an unknown thumbprint is refused" $r
r=0; [ "$(st no_key)" -eq 1 ] && has no_key '"status":"failed"' && has no_key '"code":"key_unavailable"' || r=1
check "a certificate without a key fails: the script's reason, read as the engine's code" $r
r=0; [ "$(st expired)" -eq 1 ] && has expired "expired on" && has expired "it cannot sign" || r=1
check "an expired certificate is refused before the card" $r
r=0; [ "$(st expired_record)" -eq 1 ] && has expired_record '"code":"certificate_out_of_date"' || r=1
check "an expired certificate's record is refused before the card by its dates" $r
if [ "$dialogue" = ran ]; then
    r=0; has cancelled "No certificate was selected" && [ ! -e "$work/dialogue/contract.pdf.signed.tmp" ] || r=1
    check "the dialogue: the chooser cancelled says so" $r
    r=0; has chosen "Subject: CN=Signer, O=Brenvald Test, C=IL" && has chosen "Signed file saved at:" &&
        verified signer "$work/dialogue/contract.pdf.signed" || r=1
    check "the dialogue: the file dialog and the chooser answered, the document signed and verified on Linux" $r
else
    echo "SKIPPED: the dialogue (no Xvfb or xdotool to drive Windows' dialogs)"
fi
r=0; [ ! -e "$docs/refused.pdf.signed" ] || r=1
check "nothing is written for the refusals" $r
r=0; [ -z "$(ls -A "$temp")" ] && [ ! -e "$profile/AppData/Local/Brenvald/Temp" ] || r=1
check "the runs used that %TEMP% (not the fall-back folder) and left nothing in it" $r

checks_done=$SECONDS

# The differential: the same runs through the Windows build of the stand-in
# at the system path, over a store folder with the same certificates and
# keys. Both must give the same records, blocks, signatures (RSA PKCS#1 v1.5
# is deterministic) and error texts, but for what is named here:
# - dates: this PowerShell writes them in the user's culture, he-IL, by
#   Wine's locale data (2.2.2027 21:21:17); the stand-in always in en-US's
#   (2/2/2027 9:21:17 PM), which the engine reads too. Compared as <date>.
# - the order of the store: compared by thumbprint.
# Anything else that differs is the stand-in's fault.
standin=$(dirname "$sign_exe")/powershell.exe
if [ -f "$standin" ]; then
    sys_ps=$prefix/drive_c/windows/system32/WindowsPowerShell/v1.0
    rm -rf "${sys_ps:?}"/*
    cp "$standin" "$sys_ps/powershell.exe"
    store=$work/standin-store
    mkdir -p "$store/root"
    cp "$certs/root.pem" "$store/root/"
    for n in signer hebrew expired; do cat "$certs/$n.pem" "$certs/$n.key" >"$store/$n.pem"; done
    cp "$certs/nokey.pem" "$store/nokey.pem"
    export BRENVALD_CERT_STORE
    BRENVALD_CERT_STORE=$(winepath -w "$store")
    # The same paths for both, so the texts compare as they are: this
    # PowerShell's documents move aside.
    mkdir -p "$work/real"
    mv "$docs" "$work/real/"
    [ -d "$work/dialogue" ] && mv "$work/dialogue" "$work/real/"
    real=$work/real/$hostile
    documents "$docs"
    mkdir -p "$work/dialogue"
    pdf contract "$work/dialogue/contract.pdf"
    console_runs si_
    if [ "$dialogue" = ran ]; then
        rm -f "$work/dialogue.log"
        BRENVALD_CERT_CHOICE=cancel dialogue_run si_cancelled standin
        BRENVALD_CERT_CHOICE=$signer dialogue_run si_chosen standin
    fi
    undate() { sed -E 's#[0-9]{1,2}[./][0-9]{1,2}[./][0-9]{4} [0-9]{1,2}:[0-9]{2}:[0-9]{2}( [AP]M)?#<date>#g' "$@"; }
    records() { grep '^{' "$work/$1.o" | undate | sort; }
    sigs() { grep -ho 'SignatureValue[^>]*>[^<]*' "$@"; }
    r=0; [ "$(records certs_json)" = "$(records si_certs_json)" ] || r=1
    check "differential: certs --json, the same records" $r
    r=0; [ "$(undate "$work/certs.o" | sort)" = "$(undate "$work/si_certs.o" | sort)" ] || r=1
    check "differential: certs, the same lines" $r
    for n in one record; do
        r=0; [ "$(st $n)" = "$(st si_$n)" ] && [ -n "$(sigs "$real/$n.pdf.signed")" ] &&
            [ "$(sigs "$real/$n.pdf.signed")" = "$(sigs "$docs/$n.pdf.signed")" ] || r=1
        check "differential: $n, the same signature" $r
    done
    r=0
    for i in $(seq 1 50); do
        [ "$(sigs "$real/batch/doc $i.pdf.signed")" = "$(sigs "$docs/batch/doc $i.pdf.signed")" ] || r=1
    done
    check "differential: the batch of fifty, the same signatures" $r
    for n in unknown no_key expired expired_record; do
        r=0; [ "$(st $n)" = "$(st si_$n)" ] &&
            [ "$(undate "$work/$n.o" "$work/$n.e")" = "$(undate "$work/si_$n.o" "$work/si_$n.e")" ] || r=1
        check "differential: $n, the same status and text" $r
    done
    if [ "$dialogue" = ran ]; then
        r=0; has si_cancelled "No certificate was selected" && has si_chosen "Subject: CN=Signer, O=Brenvald Test, C=IL" &&
            [ -n "$(sigs "$work/dialogue/contract.pdf.signed")" ] &&
            [ "$(sigs "$work/real/dialogue/contract.pdf.signed")" = "$(sigs "$work/dialogue/contract.pdf.signed")" ] || r=1
        check "differential: the dialogue, cancelled and chosen, the same" $r
    fi
else
    echo "SKIPPED: the differential (no stand-in at $standin)"
fi

if [ "$failures" -ne 0 ]; then
    for f in "$work"/*.status; do
        n=$(basename "$f" .status)
        echo "--- $n: status $(cat "$f")"; cat "$work/$n.o" "$work/$n.e" | head -n 20
    done >&2
fi
printf 'times: prefix and PowerShell %ds, store %ds, the runs through PowerShell %ds, checks %ds, the stand-in differential %ds\n' \
    $((setup_done - started)) $((store_done - setup_done)) $((runs_done - store_done)) \
    $((checks_done - runs_done)) $((SECONDS - checks_done))
[ "$failures" -eq 0 ] || fail "$failures checks failed"
