# Sourced by this folder's tests after they have set src (the source folder),
# here (this folder) and locale_dir: a fresh Wine prefix in a work folder
# ($work, removed at exit) with PowerShell for Windows at the system path, the
# Hebrew profile משה, code page 1255, a %TEMP% whose name holds Hebrew, "$", a
# backtick and quotes ($hostile), and the user's stores filled with a test
# authority (Root) and four certificates (My) made in $certs: signer and
# hebrew (CN=ישראל ישראלי) with keys, expired, and nokey without a key.
# Exits 77 (skipped) with the reason without the .NET SDK. Sets setup_done
# and store_done (seconds) for the tests' times; tp NAME prints a thumbprint.
# shellcheck shell=bash
# shellcheck source=tests/support/wine_tools.sh
source "$here/../support/wine_tools.sh"
work=$(mktemp -d)
prefix=$work/prefix
cleanup() {
    WINEPREFIX=$prefix wineserver -k 2>/dev/null || true
    [ -n "${xvfb_pid:-}" ] && kill "$xvfb_pid" 2>/dev/null || true
    WINEPREFIX=$prefix wineserver --wait 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }
failures=0
check() {  # check WHAT CONDITION-STATUS: counts a failure, goes on
    if [ "$2" -ne 0 ]; then echo "FAIL: $1" >&2; failures=$((failures + 1)); else echo "ok: $1"; fi
}

ps_status=0
ps_out=$(bash "$src/scripts/windows-powershell.sh" --install "$prefix" 2>"$work/ps.err") || ps_status=$?
if [ "$ps_status" -eq 77 ]; then
    echo "SKIPPED: $(cat "$work/ps.err")"
    exit 77
fi
[ "$ps_status" -eq 0 ] || { cat "$work/ps.err" >&2; fail "scripts/windows-powershell.sh"; }
echo "PowerShell for Windows: $ps_out"

# The Hebrew profile and locale. .NET needs mscoree: it stays enabled here.
export WINEPREFIX=$prefix WINEDEBUG=-all WINEDLLOVERRIDES="mshtml=" USER=משה LANG=he_IL.UTF-8
[ -d "$locale_dir/he_IL.UTF-8" ] && export LOCPATH=$locale_dir
unset DISPLAY WINEARCH
wineboot --init >"$work/wineboot.log" 2>&1 || { cat "$work/wineboot.log" >&2; fail "wineboot"; }
wineserver --wait
profile=$prefix/drive_c/users/$USER
[ -d "$profile/AppData/Roaming" ] || fail "no Hebrew profile: $(ls "$prefix/drive_c/users")"
acp=$(wine reg query 'HKLM\System\CurrentControlSet\Control\Nls\CodePage' /v ACP </dev/null 2>/dev/null | tr -d '\r' | awk '/ACP/ {print $3}')
echo "profile: $profile, ANSI code page $acp"
[ "$acp" = 1255 ] || fail "the ANSI code page is $acp, not 1255 (no Hebrew locale?)"
hostile="ps-שלום \$env:TEMP \$(Get-Date) \`n 'q' ‘s’ “d”"
temp=$profile/Temp/$hostile
mkdir -p "$temp"
temp_win=$(winepath -w "$temp")
wine reg add 'HKCU\Environment' /v TEMP /d "$temp_win" /f </dev/null >/dev/null 2>&1
wine reg add 'HKCU\Environment' /v TMP /d "$temp_win" /f </dev/null >/dev/null 2>&1
wineserver --wait
setup_done=$SECONDS

# The test authority and its certificates, made with openssl; keys as PKCS#1.
certs=$work/certs
mkdir -p "$certs"
ossl() { openssl "$@" 2>>"$work/openssl.log" >/dev/null; }
ossl req -x509 -newkey rsa:2048 -nodes -days 30 -subj "/C=IL/O=Brenvald Test/CN=Brenvald Test Root" \
    -addext "basicConstraints=critical,CA:TRUE" -addext "keyUsage=critical,keyCertSign,cRLSign" \
    -keyout "$certs/root.key" -out "$certs/root.pem"
printf '[ca]\ndefault_ca=c\n[c]\ndatabase=%s/index\nnew_certs_dir=%s\npolicy=p\ndefault_md=sha256\nunique_subject=no\nserial=%s/serial\n[p]\ncountryName=optional\norganizationName=optional\ncommonName=supplied\n[e]\nkeyUsage=critical,digitalSignature,nonRepudiation\nextendedKeyUsage=emailProtection\n' \
    "$certs" "$certs" "$certs" > "$certs/ca.cnf"
: > "$certs/index"
echo 1000 > "$certs/serial"
# issue NAME SUBJECT START END [nokey]
issue() {
    ossl req -newkey rsa:2048 -nodes -keyout "$certs/$1.key" -out "$certs/$1.csr" -subj "$2" -utf8
    ossl ca -batch -config "$certs/ca.cnf" -extensions e -cert "$certs/root.pem" -keyfile "$certs/root.key" \
        -startdate "$3" -enddate "$4" -in "$certs/$1.csr" -out "$certs/$1.pem" -notext -utf8
    ossl x509 -in "$certs/$1.pem" -outform DER -out "$certs/$1.der"
    [ "${5-}" = nokey ] || ossl rsa -in "$certs/$1.key" -traditional -outform DER -out "$certs/$1.rsa"
}
now=$(date -u +%s)
d() { date -u -d "@$(($now + $1 * 86400))" +%Y%m%d%H%M%SZ; }
issue signer "/C=IL/O=Brenvald Test/CN=Signer" "$(d -1)" "$(d 30)"
issue hebrew "/C=IL/CN=ישראל ישראלי" "$(d -1)" "$(d 30)"
issue expired "/C=IL/CN=Expired" "$(d -3)" "$(d -1)"
issue nokey "/C=IL/CN=Without Key" "$(d -1)" "$(d 30)" nokey
ossl x509 -in "$certs/root.pem" -outform DER -out "$certs/root.der"
tp() { openssl x509 -in "$certs/$1.pem" -noout -fingerprint -sha1 | cut -d= -f2 | tr -d :; }

psh='C:\windows\system32\WindowsPowerShell\v1.0\powershell.exe'
wine "$psh" -NoProfile -NonInteractive -ExecutionPolicy Bypass -File "$(winepath -w "$here/setup_store.ps1")" \
    "$(winepath -w "$certs")" </dev/null >"$work/setup.log" 2>&1 || { cat "$work/setup.log" >&2; fail "filling the store"; }
grep -c '^stored' "$work/setup.log" | grep -qx 4 || { cat "$work/setup.log" >&2; fail "the store holds not all four"; }
store_done=$SECONDS
