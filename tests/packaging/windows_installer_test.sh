#!/usr/bin/env bash
# windows_installer_test.sh SOURCE_DIR LINUX_BIN_DIR PICTURE_DIR OLDER_BUILD_DIR
# The Windows installer as a user meets it, in a fresh Wine prefix: built by
# scripts/windows-package.sh and signed with a test certificate made here;
# installed silently over an older version (an installer built in
# OLDER_BUILD_DIR with a lower version); the installed programs started as the
# Start-menu shortcut starts them; installed again over itself; uninstalled
# silently.
# Exits 77 (skipped) with the reason when the static Qt or the Linux build
# that signs the test document is missing.
set -euo pipefail
src=$1 linux_bin=$2 pictures=$3 older_build=$4
cache=${BRENVALD_WIN_CACHE:-$HOME/.cache/brenvald-win}
qt=$(sed -n 's|^list(APPEND BRENVALD_WIN_PREFIXES "\(.*/qtbase-[^"]*\)")$|\1|p' "$cache/qt.cmake" 2>/dev/null || true)
if [ -z "$qt" ] || [ ! -e "$qt/.built" ] || ! grep -q -- '-static' "$qt/.options" 2>/dev/null; then
    echo "SKIPPED: no static Qt for Windows in $cache (scripts/windows-qt.sh builds it; it takes long, so the regular run does not)"
    exit 77
fi
if [ ! -x "$linux_bin/brenvald-sign" ]; then
    echo "SKIPPED: no Linux brenvald-sign in $linux_bin to sign the test document (scripts/build.sh)"
    exit 77
fi

work=$(mktemp -d)
prefix=$work/prefix
cleanup() {
    WINEPREFIX=$prefix wineserver -k 2>/dev/null || true
    [ -n "${xvfb_pid:-}" ] && kill "$xvfb_pid" 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=tests/support/signature_checks.sh
source "$here/../support/signature_checks.sh"
# shellcheck source=tests/support/wine_tools.sh
source "$here/../support/wine_tools.sh"

# A code-signing test certificate and its password file.
openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj "/CN=Brenvald test code signing" \
    -addext "extendedKeyUsage=codeSigning" -addext "keyUsage=digitalSignature" \
    -keyout "$work/sign.key" -out "$work/sign.pem" 2>/dev/null
printf 'test-password' > "$work/sign.pass"
openssl pkcs12 -export -inkey "$work/sign.key" -in "$work/sign.pem" -passout file:"$work/sign.pass" \
    -out "$work/sign.p12"
BRENVALD_CODESIGN_PFX=$work/sign.p12 BRENVALD_CODESIGN_PASSWORD_FILE=$work/sign.pass \
    DIST_DIR=$work/dist bash "$src/scripts/windows-package.sh" > "$work/package.log" 2>&1 ||
    { cat "$work/package.log" >&2; fail "scripts/windows-package.sh"; }
cat "$work/package.log"
installer=$(ls "$work"/dist/Brenvald-*-setup.exe)
[ "$(grep -c '^Code signing: signed' "$work/package.log")" -eq 4 ] ||
    fail "not all of brenvald.exe, brenvald-sign.exe, the uninstaller and the installer were signed"
version=$(sed -n 's/^Brenvald-\(.*\)-setup.exe$/\1/p' <<<"$(basename "$installer")")

# The older version that the upgrade replaces: the same sources with a lower
# version, built apart so the product's build stays as it is.
IFS=. read -r major minor patch <<<"$version"
if [ "$patch" -gt 0 ]; then older=$major.$minor.$((patch - 1))
elif [ "$minor" -gt 0 ]; then older=$major.$((minor - 1)).0
else older=$((major - 1)).99.0
fi
BRENVALD_VERSION_OVERRIDE=$older WIN_PACKAGE_BUILD_DIR=$older_build DIST_DIR=$work/dist-older \
    bash "$src/scripts/windows-package.sh" > "$work/package-older.log" 2>&1 ||
    { cat "$work/package-older.log" >&2; fail "the older installer (scripts/windows-package.sh, $older)"; }
older_installer=$work/dist-older/Brenvald-$older-setup.exe
[ -f "$older_installer" ] || fail "no $older_installer: $(ls "$work/dist-older")"
echo "older installer for the upgrade: $(basename "$older_installer")"

# The signed document that the installed program verifies, signed on Linux.
doc=$work/doc
mkdir -p "$doc"
cp "$src/resources/sample.pdf" "$doc/a.pdf"
(cd "$doc" && HOME=$doc "$linux_bin/brenvald-sign" demo-cert --output cert.json >/dev/null 2>&1 &&
    HOME=$doc "$linux_bin/brenvald-sign" sign --cert-info cert.json a.pdf >/dev/null 2>&1) ||
    fail "signing the test document on Linux"

export WINEPREFIX=$prefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree=;mshtml="
unset DISPLAY WINEARCH
wineboot --init >"$work/wineboot.log" 2>&1 || { cat "$work/wineboot.log" >&2; fail "wineboot"; }
wineserver --wait
# A folder of the profile, as Unix path. A start of cmd under a loaded
# machine now and then prints nothing: asked again, never taken empty.
winvar() {
    local v _
    for _ in 1 2 3 4 5; do
        v=$(wine cmd /c "echo %$1%" 2>/dev/null </dev/null | tr -d '\r')
        if [ -n "$v" ] && [ "$v" != "%$1%" ]; then
            winepath -u "$v" 2>/dev/null && return 0
        fi
        sleep 1
    done
    fail "the profile's $1 could not be read"
}
appdata=$(winvar APPDATA)
localappdata=$(winvar LOCALAPPDATA)
[ -n "$appdata" ] && [ -n "$localappdata" ] || fail "the profile's folders could not be read"
install=$localappdata/Programs/Brenvald
shortcut="$appdata/Microsoft/Windows/Start Menu/Programs/כלי חתימה דיגיטלית.lnk"
key='HKCU\Software\Microsoft\Windows\CurrentVersion\Uninstall\Brenvald'

# run_installer [INSTALLER]: the product's unless named.
run_installer() {
    wine "$(winepath -w "${1:-$installer}")" /S </dev/null >/dev/null 2>&1 || fail "the silent install ended with $?"
    wineserver --wait
}
# uninstall_silently WHAT: the installed uninstaller with /S; it copies itself
# away and returns at once, so wait until the programs are gone.
uninstall_silently() {
    wine "$(winepath -w "$install/Uninstall.exe")" /S </dev/null >/dev/null 2>&1 || fail "$1 ended with $?"
    for _ in $(seq 60); do
        wineserver --wait
        [ -e "$install/brenvald.exe" ] || break
        sleep 1
    done
}
# reg_query ARGS...: what `reg query` prints, without carriage returns. A
# start under a loaded machine now and then prints nothing: an empty answer
# is asked again (a missing key stays missing, and fails after five tries).
reg_query() {
    local out='' status=0 _
    for _ in 1 2 3 4 5; do
        status=0
        out=$(wine reg query "$@" </dev/null 2>/dev/null | tr -d '\r') || status=$?
        [ -n "$out" ] && break
        sleep 1
    done
    [ -z "$out" ] || printf '%s\n' "$out"
    return "$status"
}
# check_installed WHEN [VERSION]: every file, the shortcut, one uninstall entry
# naming VERSION (the product's unless named), and the programs of VERSION.
check_installed() {
    local f want=${2:-$version}
    for f in brenvald.exe brenvald-sign.exe resources/VelmoraLogo.ico translations/qtbase_he.qm \
        LICENSE.txt Uninstall.exe; do
        [ -f "$install/$f" ] || fail "$1: no $f in $install"
    done
    if find "$install" -iname 'powershell*' | grep -q .; then fail "$1: the stand-in was installed"; fi
    if find "$install" -iname '*.dll' | grep -q .; then fail "$1: DLLs beside the programs"; fi
    [ -f "$shortcut" ] || fail "$1: no Start-menu shortcut"
    reg_query "$key" /v DisplayVersion > "$work/reg.txt" ||
        fail "$1: no uninstall entry"
    grep -qE "DisplayVersion\s+REG_SZ\s+${want//./\\.}$" "$work/reg.txt" ||
        fail "$1: the uninstall entry names another version than $want: $(cat "$work/reg.txt")"
    reg_query "$key" /v QuietUninstallString | grep -q 'Uninstall.exe" /S' ||
        fail "$1: no silent uninstall command in the entry"
    # One entry of ours in Apps & features, whatever was installed before.
    local entries
    entries=$(reg_query 'HKCU\Software\Microsoft\Windows\CurrentVersion\Uninstall' /s |
        grep -c 'DisplayName.*Brenvald' || true)
    [ "$entries" -eq 1 ] || fail "$1: $entries uninstall entries of Brenvald"
    # Signed documents open in the program, which "Open with" offers for them
    # and for PDFs.
    local command
    command=$(reg_query 'HKCU\Software\Classes\Brenvald.SignedDocument\shell\open\command' /ve |
        sed -n 's/.*REG_SZ\s*//p')
    # (The folder itself is left out: reg prints it in the console's code page.)
    [[ ${command,,} == '"'*'\brenvald.exe" "%1"' ]] || fail "$1: a signed document opens with '$command'"
    reg_query 'HKCU\Software\Classes\.signed' /ve | grep -q 'Brenvald.SignedDocument' ||
        fail "$1: .signed is not the program's type"
    reg_query 'HKCU\Software\Classes\Brenvald.SignedDocument\DefaultIcon' /ve |
        grep -q 'brenvald.exe,0' || fail "$1: the type has not the program's icon"
    for t in .signed .pdf; do
        reg_query 'HKCU\Software\Classes\Applications\brenvald.exe\SupportedTypes' /v "$t" >/dev/null || fail "$1: \"Open with\" does not offer the program for $t"
    done
    wine "$install/brenvald-sign.exe" --version </dev/null 2>/dev/null | tr -d '\r' > "$work/version.txt" ||
        fail "$1: brenvald-sign.exe --version ended with $?"
    [ "$(head -1 "$work/version.txt")" = "brenvald-sign $want" ] ||
        fail "$1: the installed brenvald-sign.exe says '$(head -1 "$work/version.txt")', not $want"
}

# 1. An upgrade: the older version installed silently, the user's settings
# and notices written under %APPDATA%, then the product installed over it:
# the programs and the entry are the new version's, the settings stay.
run_installer "$older_installer"
check_installed "the older install" "$older"
mkdir -p "$appdata/Brenvald" "$appdata/Velmora"
echo '{"debug_mode": true}' > "$appdata/Brenvald/settings.json"
echo '["notice-1"]' > "$appdata/Velmora/read_messages.json"
run_installer
check_installed "the upgrade from $older"
[ "$(cat "$appdata/Brenvald/settings.json")" = '{"debug_mode": true}' ] &&
    [ "$(cat "$appdata/Velmora/read_messages.json")" = '["notice-1"]' ] ||
    fail "the upgrade changed the user's settings or notices"
echo "upgraded $older to $version in $install, settings and notices kept"

# The installed programs carry the signature made above.
for f in "$install/brenvald.exe" "$install/brenvald-sign.exe" "$install/Uninstall.exe" "$installer"; do
    osslsigncode verify -CAfile "$work/sign.pem" -in "$f" >"$work/verify-sig.log" 2>&1 ||
        { cat "$work/verify-sig.log" >&2; fail "osslsigncode verify $(basename "$f")"; }
done
echo "Authenticode signatures verified: brenvald.exe, brenvald-sign.exe, Uninstall.exe, $(basename "$installer")"

# 2. The shortcut starts brenvald.exe in the installation folder.
mapfile -t link < <(python3 "$here/lnk_info.py" "$shortcut")
[ "$(winepath -u "${link[0]}")" = "$install/brenvald.exe" ] || fail "the shortcut starts '${link[0]}'"
[ "$(winepath -u "${link[1]}")" = "$install" ] || fail "the shortcut's working folder is '${link[1]}'"
target=${link[0]} workdir=$(winepath -u "${link[1]}")

# The main window on Qt's offscreen platform: it starts and keeps running.
# Meanwhile a silent upgrade, as deployment tools run it while users work,
# finds it open: it changes nothing, says why in %TEMP% and exits with 2.
wine reg add 'HKCU\Environment' /v QT_QPA_PLATFORM /d offscreen /f </dev/null >/dev/null 2>&1
(cd "$workdir" && timeout 20 wine "$target" </dev/null >"$work/offscreen.log" 2>&1) &
running=$!
sleep 8
temp_dir=$(winvar TEMP)
rm -f "$temp_dir/Brenvald-setup.log"
before=$(cd "$install" && find . -type f -exec sha256sum {} + | sort)
set +e
wine "$(winepath -w "$installer")" /S </dev/null >/dev/null 2>&1
upgrade_status=$?
wait "$running"
status=$?
set -e
[ "$upgrade_status" -eq 2 ] || fail "the silent install over the running program ended with $upgrade_status, not 2"
[ "$(cd "$install" && find . -type f -exec sha256sum {} + | sort)" = "$before" ] ||
    fail "the silent install over the running program changed the installed files"
grep -q "brenvald.exe is in use (the program is running)" "$temp_dir/Brenvald-setup.log" ||
    fail "no reason in %TEMP%\\Brenvald-setup.log: $(cat "$temp_dir/Brenvald-setup.log" 2>&1)"
echo "a silent install over the running program: exit 2, nothing changed, $(tr -d '\r' <"$temp_dir/Brenvald-setup.log")"
wineserver -k 2>/dev/null || true
[ "$status" -eq 124 ] || { cat "$work/offscreen.log" >&2; fail "brenvald.exe (offscreen) ended with $status"; }
wine reg delete 'HKCU\Environment' /v QT_QPA_PLATFORM /f </dev/null >/dev/null 2>&1

# Its picture: Windows' own platform on a Wine desktop that draws the window's
# frame, caption icon included, on a private X display.
if command -v Xvfb >/dev/null && command -v xwd >/dev/null; then
    exec 8< <(Xvfb -displayfd 1 -screen 0 1024x768x24 -nolisten tcp 2>/dev/null)
    xvfb_pid=$!
    read -r -t 30 display <&8 || fail "Xvfb did not start"
    (cd "$workdir" && DISPLAY=:$display wine explorer /desktop=Brenvald,1024x768 "$target" \
        </dev/null >"$work/window.log" 2>&1 &)
    sleep 25
    DISPLAY=:$display xwd -root -silent > "$work/window.xwd"
    mkdir -p "$pictures"
    python3 "$here/xwd_png.py" "$work/window.xwd" "$pictures/installed-main-window.png"
    wineserver -k 2>/dev/null || true
    wineserver --wait
    echo "picture of the installed program: $pictures/installed-main-window.png"
else
    echo "no picture: Xvfb or xwd (x11-apps) is missing"
fi

# 2b. The installer with pages over the running program, as a user meets it:
# the older version installed and open on an X desktop of its own (Xvfb and
# openbox), the product's installer run without /S and its pages answered
# from the keyboard. Before it writes anything it asks, on top of the
# program's window, to close the program and try again or cancel: Cancel
# changes nothing and exits 1; once the program is closed (Alt+F4), Retry
# upgrades it. What Windows shows is read by window_list_win
# (BRENVALD_WINDOW_LIST, built beside the tests).
pages_over_running_program() (
    local tool
    for tool in Xvfb openbox xdotool xwd xprop; do
        command -v "$tool" >/dev/null || { echo "SKIPPED: the installer with pages: no $tool"; return 0; }
    done
    [ -f "${BRENVALD_WINDOW_LIST:-}" ] || { echo "SKIPPED: the installer with pages: no window_list_win (BRENVALD_WINDOW_LIST)"; return 0; }
    local pages_started=$SECONDS pids=() program setup status before asked topmost box_x window
    # shellcheck source=scripts/x-desktop.sh
    source "$src/scripts/x-desktop.sh"
    trap 'wineserver -k 2>/dev/null || true; wineserver --wait 2>/dev/null || true; kill "${pids[@]}" 2>/dev/null || true' EXIT
    start_x_desktop 1280x1024 || fail "the installer with pages: no X desktop"
    # Wine's desktop process, started earlier without a display, would keep
    # every window of this one off the screen.
    wineserver -k 2>/dev/null || true
    wineserver --wait 2>/dev/null || true
    cp "$BRENVALD_WINDOW_LIST" "$work/window_list.exe"
    # xdotool stops at an X error, which Wine's short-lived windows (the
    # splash, a page going) cause while it looks: tried again.
    xdo() {
        local _
        for _ in 1 2 3 4 5 6; do
            xdotool "$@" 2>/dev/null && return 0
            sleep 0.5
        done
        return 1
    }
    # x_window NAME: the first visible X window whose name matches, waiting up to a minute.
    x_window() {
        local _ id
        for _ in $(seq 60); do
            id=$(xdotool search --onlyvisible --name "$1" 2>/dev/null | head -1 || true)
            [ -n "$id" ] && { echo "$id"; return 0; }
            sleep 1
        done
        return 1
    }
    # windows: what Windows shows, top first, into $work/windows.txt.
    windows() {
        wine "$(winepath -w "$work/window_list.exe")" "$(winepath -w "$work/windows.txt")" </dev/null >/dev/null 2>&1 ||
            fail "window_list_win"
    }
    # question: the installer's question over the running program, once shown
    # (the pages before it answered with Enter); sets box_x, its X window.
    question() {
        local _ title
        for _ in $(seq 40); do
            windows
            title=$(awk -F'\t' '$1 ~ /-setup\.exe$/ && $3 == "#32770" && $5 ~ /Brenvald פתוח במחשב זה/ { print $4; exit }' \
                "$work/windows.txt")
            if [ -n "$title" ]; then
                box_x=$(x_window "^${title}\$") || fail "the installer's question has no X window"
                sleep 3  # painted, for the picture
                return 0
            fi
            title=$(awk -F'\t' '$1 ~ /-setup\.exe$/ && $3 == "#32770" { print $4; exit }' "$work/windows.txt")
            if [ -n "$title" ]; then
                xdo search --onlyvisible --name "^${title}\$" windowactivate --sync key Return || true
            fi
            sleep 1
        done
        cat "$work/windows.txt" >&2
        fail "the installer with pages asked nothing over the running program"
    }
    # ended PID: waits up to 30 s for it; its status in status.
    ended() {
        local _
        for _ in $(seq 60); do kill -0 "$1" 2>/dev/null || break; sleep 0.5; done
        kill -0 "$1" 2>/dev/null && fail "$2 did not end"
        status=0
        wait "$1" || status=$?
    }
    state() { (cd "$install" && find . -type f -printf '%p %s %T@\n' | sort); }

    # The program keeps its window's place in the user's settings when it
    # closes; the later steps check that installing leaves those settings be.
    cp "$appdata/Brenvald/settings.json" "$work/settings-before-pages.json"
    run_installer "$older_installer"
    check_installed "the older install before the installer with pages" "$older"
    cd "$workdir"
    wine "$target" </dev/null >"$work/pages-program.log" 2>&1 &
    program=$!
    x_window '^Velmora$' >/dev/null || fail "the installed brenvald.exe showed no window"
    before=$(state)

    # Cancel: nothing changes.
    wine "$(winepath -w "$installer")" </dev/null >/dev/null 2>&1 &
    setup=$!
    question
    # On top: the first in Windows' Z order, above the program's window. (It
    # asks with MB_TOPMOST, which Wine does not turn into WS_EX_TOPMOST: the
    # flag is only reported.)
    [ "$(head -1 "$work/windows.txt" | cut -f1,3)" = "$(basename "$installer")"$'\t#32770' ] ||
        { cat "$work/windows.txt" >&2; fail "the installer's question is not on top"; }
    asked=$(head -1 "$work/windows.txt" | cut -f5)
    topmost=$(head -1 "$work/windows.txt" | cut -f2)
    grep -q $'^brenvald.exe\t0\t.*\tVelmora\t' "$work/windows.txt" ||
        { cat "$work/windows.txt" >&2; fail "the program's window is not under the question"; }
    [ "$(xdo getactivewindow)" = "$box_x" ] || fail "the question does not have the focus"
    [ "$(xprop -root _NET_CLIENT_LIST_STACKING | sed 's/.*, //; s/.* //')" = "$(printf '0x%x' "$box_x")" ] ||
        fail "the question is not on top of the X desktop's stack"
    xwd -root -silent >"$work/question.xwd"
    mkdir -p "$pictures"
    python3 "$here/xwd_png.py" "$work/question.xwd" "$pictures/installer-question-over-program.png"
    xdo windowactivate --sync "$box_x"
    xdo key Escape
    ended "$setup" "the installer after Cancel"
    [ "$status" -eq 1 ] || fail "the installer with pages ended with $status after Cancel, not 1"
    [ "$(state)" = "$before" ] || fail "Cancel changed the installed files"
    check_installed "after Cancel" "$older"
    kill -0 "$program" 2>/dev/null || fail "the program ended while the installer asked"
    echo "the installer with pages over the running program asks, on top (WS_EX_TOPMOST $topmost): '$asked'; Cancel: exit 1, nothing changed"

    # Retry, once the program is closed: the upgrade completes.
    wine "$(winepath -w "$installer")" </dev/null >/dev/null 2>&1 &
    setup=$!
    question
    window=$(x_window '^Velmora$') || fail "no window of the program to close"
    xdo windowactivate --sync "$window"
    xdo key alt+F4
    ended "$program" "the program after Alt+F4"
    xdo windowactivate --sync "$box_x"
    xdo key Return
    # The last page: Finish (which starts the program, as its box says).
    local _
    for _ in $(seq 60); do
        kill -0 "$setup" 2>/dev/null || break
        if wine reg query "$key" /v DisplayVersion </dev/null 2>/dev/null | grep -q "${version//./\\.}"; then
            xdo search --onlyvisible --class 'setup.exe' windowactivate --sync key Return || true
        fi
        sleep 1
    done
    ended "$setup" "the installer after Retry"
    [ "$status" -eq 0 ] || fail "the installer with pages ended with $status after Retry, not 0"
    check_installed "the upgrade with pages after the program was closed"
    wineserver -k 2>/dev/null || true  # the program Finish started
    wineserver --wait 2>/dev/null || true
    cp "$work/settings-before-pages.json" "$appdata/Brenvald/settings.json"
    echo "closed, Retry: upgraded $older to $version with pages in $((SECONDS - pages_started))s; picture: $pictures/installer-question-over-program.png"
)
pages_over_running_program

# 3. The installed brenvald-sign.exe verifies the document, also at a path
# longer than 260 characters.
long=$doc
while [ ${#long} -lt 300 ]; do long=$long/folder-for-a-long-path-check; done
mkdir -p "$long"
cp "$doc/a.pdf.signed" "$long/"
# (winepath cuts what it prints at 259 characters: the Windows path is made here.)
for d in "$doc" "$long"; do
    p=$d/a.pdf.signed
    wine "$install/brenvald-sign.exe" verify "Z:${p//\//\\}" </dev/null \
        >"$work/verify.log" 2>&1 || { cat "$work/verify.log" >&2; fail "verify at $d (${#d} characters)"; }
done
tr -d '\r' < "$work/verify.log"
echo "verified at a path of ${#long} characters"

# 3b. The installed brenvald-sign.exe, started as the shortcut starts the
# program (from its folder, in the shortcut's working folder), against
# PowerShell for Windows (scripts/windows-powershell.sh) at the system path,
# not the stand-in, and Windows' certificate store as Wine has it: a PDF in a
# Hebrew folder signed by thumbprint, checked on Linux by xmlsec1 and the
# project's verifier, and by the installed program itself. .NET needs mscoree:
# enabled for these runs only.
ps_status=0
bash "$src/scripts/windows-powershell.sh" --install "$prefix" >"$work/ps.log" 2>"$work/ps.err" || ps_status=$?
if [ "$ps_status" -eq 77 ]; then
    echo "SKIPPED: the installed brenvald-sign.exe against PowerShell for Windows: $(cat "$work/ps.err")"
elif [ "$ps_status" -ne 0 ]; then
    cat "$work/ps.err" >&2
    fail "scripts/windows-powershell.sh --install"
else
    ps_started=$SECONDS
    certs=$work/certs
    mkdir -p "$certs" "$work/trust/anchors"
    ossl() { openssl "$@" >/dev/null 2>>"$work/openssl.log" || fail "openssl $1 (see below)$(cat "$work/openssl.log")"; }
    ossl req -x509 -newkey rsa:2048 -nodes -days 2 -subj "/C=IL/CN=Brenvald Installer Test Root" \
        -addext "basicConstraints=critical,CA:TRUE" -addext "keyUsage=critical,keyCertSign,cRLSign" \
        -keyout "$certs/root.key" -out "$certs/root.pem"
    ossl req -newkey rsa:2048 -nodes -subj "/C=IL/CN=משה כהן" -utf8 -keyout "$certs/signer.key" -out "$certs/signer.csr"
    printf 'keyUsage=critical,digitalSignature,nonRepudiation\nextendedKeyUsage=emailProtection\n' >"$certs/ext.cnf"
    ossl x509 -req -in "$certs/signer.csr" -CA "$certs/root.pem" -CAkey "$certs/root.key" -CAcreateserial \
        -days 2 -extfile "$certs/ext.cnf" -out "$certs/signer.pem"
    ossl x509 -in "$certs/signer.pem" -outform DER -out "$certs/signer.der"
    ossl x509 -in "$certs/root.pem" -outform DER -out "$certs/root.der"
    ossl rsa -in "$certs/signer.key" -traditional -outform DER -out "$certs/signer.rsa"
    cp "$certs/root.pem" "$work/trust/anchors/"
    thumbprint=$(openssl x509 -in "$certs/signer.pem" -noout -fingerprint -sha1 | cut -d= -f2 | tr -d :)
    WINEDLLOVERRIDES="mshtml=" wine 'C:\windows\system32\WindowsPowerShell\v1.0\powershell.exe' -NoProfile \
        -NonInteractive -ExecutionPolicy Bypass -File "$(winepath -w "$src/tests/windows_powershell/setup_store.ps1")" \
        "$(winepath -w "$certs")" </dev/null >"$work/store.log" 2>&1 || { cat "$work/store.log" >&2; fail "filling the store"; }
    grep -q "^stored signer $thumbprint key=True" <(tr -d '\r' <"$work/store.log") ||
        { cat "$work/store.log" >&2; fail "the signer's certificate and key are not in the store"; }
    signed_doc="$work/מסמכים של משה"
    mkdir -p "$signed_doc"
    cp "$src/resources/sample.pdf" "$signed_doc/חוזה.pdf"
    sign_exe="${target%\\*}\\brenvald-sign.exe"
    for form in "sign --cert $thumbprint" "sign --force --json --cert $thumbprint"; do
        # shellcheck disable=SC2086  # the form's words are its arguments
        (cd "$workdir" && WINEDLLOVERRIDES="mshtml=" wine "$sign_exe" $form "$(winepath -w "$signed_doc/חוזה.pdf")" \
            </dev/null >"$work/ps-sign.log" 2>&1) || { cat "$work/ps-sign.log" >&2; fail "the installed brenvald-sign.exe $form"; }
        xmlsec1 --verify --id-attr:Id urn:brenvald:xmldigsig:signed-document:1.0:SignedInfo \
            --pubkey-cert-pem "$certs/signer.pem" "$signed_doc/חוזה.pdf.signed" >"$work/xmlsec.log" 2>&1 ||
            { cat "$work/xmlsec.log" >&2; fail "xmlsec1 refuses what the installed program signed ($form)"; }
        BRENVALD_TRUST_STORE=$work/trust BRENVALD_SYSTEM_CA_DIR=none \
            "$linux_bin/brenvald-sign" verify --require-trusted "$signed_doc/חוזה.pdf.signed" >"$work/linux-verify.log" 2>&1 ||
            { cat "$work/linux-verify.log" >&2; fail "the Linux verifier refuses what the installed program signed ($form)"; }
    done
    grep -q '"status":"signed"' "$work/ps-sign.log" || { cat "$work/ps-sign.log" >&2; fail "sign --json said no signed document"; }
    (cd "$workdir" && wine "$sign_exe" verify "$(winepath -w "$signed_doc/חוזה.pdf.signed")" \
        </dev/null >"$work/ps-verify.log" 2>&1) || { cat "$work/ps-verify.log" >&2; fail "the installed brenvald-sign.exe verify"; }
    wineserver --wait
    echo "the installed brenvald-sign.exe against PowerShell for Windows: signed (also replaced with --force), verified by xmlsec1, the Linux verifier and itself, in $((SECONDS - ps_started))s"
fi

# 3c. The installed brenvald.exe, started as the shortcut starts it (its
# target, in its working folder) with three files, as the file manager
# passes them, against the same PowerShell for Windows and store, on
# Windows' own Qt platform on a private X display (Xvfb, with openbox for
# the focus), driven by real input (xdotool): the two signed documents are
# verified at once; Ctrl+S; Wine's certificate chooser answered with the
# store's one certificate with a key; a parallel signature beside the
# document signed on Linux (the question's default) and one on top of the
# one the installed console signed (Down, then Return); the summary closed
# and the program quit with Ctrl+Q. Each output is checked on Linux by
# xmlsec1, signature by signature, and by the project's verifier, and by the
# installed brenvald-sign.exe's own verify.
installed_desktop_against_powershell() {
    local started=$SECONDS dir=$work/desktop-x status=0 id old f want
    if ! command -v Xvfb >/dev/null || ! command -v xdotool >/dev/null || ! command -v openbox >/dev/null; then
        echo "SKIPPED: the installed brenvald.exe against PowerShell for Windows (no Xvfb, xdotool or openbox to drive it)"
        return 0
    fi
    mkdir -p "$dir"
    cp "$src/resources/sample.pdf" "$signed_doc/מכתב.pdf"
    cp "$doc/a.pdf.signed" "$signed_doc/"
    # The Linux document's signer, for xmlsec1 and as a trust anchor.
    python3 -c 'import json,sys; print(json.load(open(sys.argv[1]))["certificate"])' "$doc/cert.json" |
        base64 -d | openssl x509 -inform DER -out "$certs/demo.pem" || fail "the Linux signer's certificate"
    cp "$certs/demo.pem" "$work/trust/anchors/"

    exec 7>"$dir/display"
    Xvfb -displayfd 7 -screen 0 1024x768x24 -nolisten tcp >/dev/null 2>&1 &
    local x_pid=$!
    for _ in $(seq 1 50); do [ -s "$dir/display" ] && break; sleep 0.1; done
    exec 7>&-
    local DISPLAY
    DISPLAY=:$(cat "$dir/display")
    export DISPLAY
    openbox >/dev/null 2>&1 &
    local wm_pid=$!
    sleep 1
    shot() {  # the screen, into the pictures, when a step fails
        mkdir -p "$pictures"
        xwd -root -silent >"$dir/screen.xwd" 2>/dev/null &&
            python3 "$here/xwd_png.py" "$dir/screen.xwd" "$pictures/installed-desktop-$1.png" 2>/dev/null || true
    }
    gui_fail() {
        shot "$1"
        kill "$wm_pid" "$x_pid" 2>/dev/null || true
        tr -d '\r' <"$dir/out" 2>/dev/null | grep -v -e ' - INFO - ' -e 'Read access denied' | tail -n 20 >&2 || true
        fail "the installed brenvald.exe: $2 (the screen: $pictures/installed-desktop-$1.png)"
    }
    # window TITLE [NOT-ID]: waits (30 s) for a visible window of that title,
    # other than NOT-ID, and prints its id.
    window() {
        local w
        for _ in $(seq 1 150); do
            w=$(xdotool search --onlyvisible --name "$1" 2>/dev/null | grep -vx "${2:-none}" | head -n 1 || true)
            [ -n "$w" ] && { echo "$w"; return 0; }
            sleep 0.2
        done
        return 1
    }
    press() {  # press WINDOW KEY...
        xdotool windowactivate --sync "$1" >/dev/null 2>&1 || true
        sleep 0.3
        shift
        xdotool key "$@"
    }
    # gone WINDOW: waits (10 s) until that window is no longer shown.
    gone() {
        for _ in $(seq 1 50); do
            xdotool search --onlyvisible --name . 2>/dev/null | grep -qx "$1" || return 0
            sleep 0.2
        done
        return 1
    }
    # answer WINDOW KEY...: the keys, and again while the window stays: on a
    # loaded machine a key may come before the box takes keys.
    answer() {
        local w=$1 _
        shift
        for _ in 1 2 3; do
            press "$w" "$@"
            gone "$w" && return 0
        done
        return 1
    }
    # The program saves its settings when it ends: the user's (debug mode on,
    # which would write debug files into the working folder, the installation
    # folder) come back afterwards, as the later steps expect them.
    cp "$appdata/Brenvald/settings.json" "$dir/settings.json"
    echo '{"debug_mode": false}' >"$appdata/Brenvald/settings.json"
    local files=()
    for f in "מכתב.pdf" "a.pdf.signed" "חוזה.pdf.signed"; do files+=("$(winepath -w "$signed_doc/$f")"); done
    (cd "$workdir" && WINEDLLOVERRIDES="mshtml=" timeout 180 wine "$target" "${files[@]}" \
        </dev/null >"$dir/out" 2>&1) &
    local program=$!
    id=$(window 'אימות חתימות הושלם') || gui_fail verification "the two signed documents were not verified at once"
    answer "$id" Return || gui_fail verification-box "the box of the verification stays"
    local main
    main=$(window Velmora) || gui_fail main "no main window"
    press "$main" ctrl+s
    id=$(window 'Select Certificate') || gui_fail chooser "no certificate chooser after Ctrl+S"
    sleep 0.5
    xdotool windowactivate --sync "$id" >/dev/null 2>&1 || true
    # A click into the list gives it the focus, Home selects its first (and
    # only) row.
    xdotool mousemove --window "$id" 200 150 click 1
    sleep 0.3
    xdotool key Home Return
    id=$(window 'בחר סוג חתימה') || gui_fail question "no signature-type question for a.pdf.signed"
    answer "$id" Return || gui_fail question "the signature-type question for a.pdf.signed stays"
    old=$id
    id=$(window 'בחר סוג חתימה' "$old") || gui_fail question2 "no signature-type question for חוזה.pdf.signed"
    # Again only Return: a second Down would choose another kind (which the
    # checks below would find).
    press "$id" Down Return
    gone "$id" || answer "$id" Return || gui_fail question2 "the signature-type question for חוזה.pdf.signed stays"
    id=$(window 'הצלחה') || gui_fail summary "no summary of success"
    answer "$id" Return || gui_fail summary "the summary stays"
    local _
    for _ in 1 2 3 4 5; do
        press "$main" ctrl+q
        for _ in $(seq 1 50); do kill -0 "$program" 2>/dev/null || break; sleep 0.2; done
        kill -0 "$program" 2>/dev/null || break
    done
    kill -0 "$program" 2>/dev/null && gui_fail exit "Ctrl+Q did not end it"
    wait "$program" || status=$?
    kill "$wm_pid" "$x_pid" 2>/dev/null || true
    wait "$wm_pid" "$x_pid" 2>/dev/null || true
    [ "$status" -eq 0 ] || fail "the installed brenvald.exe ended with $status: $(tr -d '\r' <"$dir/out" | tail -n 20)"
    wineserver --wait
    cp "$dir/settings.json" "$appdata/Brenvald/settings.json"

    # verified FILE SIGNATURES: each signature verified by xmlsec1 with one of
    # the two certificates, and the document valid and trusted for the verifier.
    verified() {
        local file=$1 count=$2
        xmlsec_each_signature "$file" "$count" "$certs/signer.pem" "$certs/demo.pem" ||
            fail "xmlsec1 refuses $file, which the installed brenvald.exe wrote"
        BRENVALD_TRUST_STORE=$work/trust BRENVALD_SYSTEM_CA_DIR=none \
            "$linux_bin/brenvald-sign" verify --require-trusted "$file" >"$dir/verify.log" 2>&1 ||
            { cat "$dir/verify.log" >&2; fail "the Linux verifier refuses $file, which the installed brenvald.exe wrote"; }
        grep -q 'משה כהן' "$dir/verify.log" || { cat "$dir/verify.log" >&2; fail "$file: no signature by משה כהן"; }
    }
    verified "$signed_doc/מכתב.pdf.signed" 1
    verified "$signed_doc/a.pdf.signed.signed" 2
    verified "$signed_doc/חוזה.pdf.signed.signed" 1
    grep -qF '"signature_type":"on_top"' <("$linux_bin/brenvald-sign" verify --json "$signed_doc/חוזה.pdf.signed.signed" 2>/dev/null) ||
        fail "חוזה.pdf.signed.signed is not a signature on top"
    files=()
    for f in "מכתב.pdf.signed" "a.pdf.signed.signed" "חוזה.pdf.signed.signed"; do files+=("$(winepath -w "$signed_doc/$f")"); done
    (cd "$workdir" && wine "${target%\\*}\\brenvald-sign.exe" verify "${files[@]}" </dev/null >"$dir/own-verify.log" 2>&1) ||
        { tr -d '\r' <"$dir/own-verify.log" >&2; fail "the installed brenvald-sign.exe verify of what brenvald.exe signed"; }
    wineserver --wait
    echo "the installed brenvald.exe against PowerShell for Windows: a first signature, a parallel one and one on top in one run, chosen in Wine's chooser, verified by xmlsec1, the Linux verifier and brenvald-sign.exe, in $((SECONDS - started))s"
}
[ "$ps_status" -eq 0 ] && installed_desktop_against_powershell

# 4. Installing the same version again over itself.
run_installer
check_installed "the same version again"
[ "$(cat "$appdata/Brenvald/settings.json")" = '{"debug_mode": true}' ] || fail "installing again changed the settings"
echo "installed again over itself"

# 5. Silent uninstall: files, shortcut and entry gone, %APPDATA% kept, the
# program's scratch folder under %LOCALAPPDATA% gone.
mkdir -p "$localappdata/Brenvald/Temp"
echo left > "$localappdata/Brenvald/Temp/DataSigner-0123456789abcdef.ps1"
uninstall_silently "the silent uninstall"
[ ! -e "$localappdata/Brenvald" ] || fail "the uninstall left $localappdata/Brenvald"
[ ! -e "$install" ] || fail "the uninstall left $(find "$install" | head -5)"
[ ! -e "$shortcut" ] || fail "the uninstall left the shortcut"
if wine reg query "$key" </dev/null >/dev/null 2>&1; then fail "the uninstall left the uninstall entry"; fi
for k in 'Brenvald.SignedDocument' '.signed' 'Applications\brenvald.exe' '.pdf\OpenWithList\brenvald.exe'; do
    if wine reg query "HKCU\\Software\\Classes\\$k" </dev/null >/dev/null 2>&1; then
        fail "the uninstall left the file type's key $k"
    fi
done
[ -f "$appdata/Brenvald/settings.json" ] && [ -f "$appdata/Velmora/read_messages.json" ] ||
    fail "the uninstall removed the user's settings or notices"
echo "uninstalled: files, shortcut and entry gone, %APPDATA% kept"

# 6. Into a folder of the user's choosing, named in Hebrew: the shortcut and
# the entry follow it, and the programs work from there. (NSIS takes /D=
# unquoted, and Wine quotes an argument that holds a space: so none here.)
install=$(dirname "$localappdata")/תוכנות/Brenvald
wine "$(winepath -w "$installer")" /S "/D=$(winepath -w "$(dirname "$localappdata")")\תוכנות\Brenvald" \
    </dev/null >/dev/null 2>&1 || fail "the silent install into a folder of one's own ended with $?"
wineserver --wait
check_installed "install into a Hebrew folder"
mapfile -t link < <(python3 "$here/lnk_info.py" "$shortcut")
[ "$(winepath -u "${link[1]}")" = "$install" ] || fail "the shortcut's working folder is '${link[1]}'"
p=$doc/a.pdf.signed
wine "$install/brenvald-sign.exe" verify "Z:${p//\//\\}" </dev/null >"$work/verify.log" 2>&1 ||
    { cat "$work/verify.log" >&2; fail "verify from the Hebrew folder"; }
uninstall_silently "the second uninstall"
[ ! -e "$install" ] && [ ! -e "$shortcut" ] || fail "the uninstall from the Hebrew folder left files or the shortcut"
echo "installed into, run from and uninstalled from $install"
