#!/usr/bin/env bash
# windows_high_dpi_test.sh CHECK.exe SOURCE_DIR [PICTURE_DIR]
# The main window of the Windows build at 150 % display scaling, as Windows
# reports it: a fresh Wine prefix whose screen is set to 144 dots per inch
# (LogPixels, where Windows keeps the scaling the user chose), a Wine desktop
# on an X display of its own, and Windows' own platform plugin, so the DPI
# reaches Qt as it does on Windows. CHECK.exe (window_dpi_check_win) checks
# the window is scaled by 1.5 throughout; its pictures go to PICTURE_DIR
# (window.png, screen.png) when named. Skipped without Xvfb.
set -euo pipefail
check=$(realpath "$1") src=$(realpath "$2") pictures=${3:+$(realpath -m "$3")}
dpi=${BRENVALD_TEST_DPI:-144}
scale=$(awk "BEGIN { print $dpi / 96 }")
command -v Xvfb >/dev/null || { echo "SKIPPED: no Xvfb"; exit 77; }
started=$SECONDS
# shellcheck source=tests/support/wine_prefix.sh
source "$src/tests/support/wine_prefix.sh"
fail() { echo "FAIL: $*" >&2; exit 1; }

export WINEPREFIX=$prefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree=;mshtml="
unset DISPLAY WINEARCH
wineboot --init >"$work/wineboot.log" 2>&1 || { cat "$work/wineboot.log" >&2; fail "wineboot"; }
# The user's setting, and the machine's for the current hardware profile,
# which Wine reads when the user has none.
for key in 'HKCU\Control Panel\Desktop' \
    'HKLM\System\CurrentControlSet\Hardware Profiles\Current\Software\Fonts'; do
    wine reg add "$key" /v LogPixels /t REG_DWORD /d "$dpi" /f </dev/null >/dev/null 2>&1 ||
        fail "reg add $key LogPixels"
done
wineserver --wait

exec 8< <(Xvfb -displayfd 1 -screen 0 1920x1200x24 -nolisten tcp 2>/dev/null)
cleanup_pids+=($!)
read -r -t 30 display <&8 || fail "Xvfb did not start"
# The program's folder as installed: its icon in resources\ beside it.
app=$work/app
mkdir -p "$app/resources" "$work/out"
cp "$check" "$app/"
cp "$src/resources/VelmoraLogo.ico" "$app/resources/"
setup_done=$SECONDS
(cd "$app" && DISPLAY=:$display wine explorer /desktop=Brenvald,1920x1200 "$(basename "$check")" \
    "$scale" "$(winepath -w "$work/out")" </dev/null >"$work/run.log" 2>&1 &)
for _ in $(seq 120); do
    grep -qs '^exit ' "$work/out/result.txt" && break
    sleep 0.5
done
wineserver -k 2>/dev/null || true
wineserver --wait 2>/dev/null || true
[ -f "$work/out/result.txt" ] || { cat "$work/run.log" >&2; fail "the check wrote no result"; }
tr -d '\r' <"$work/out/result.txt"
if [ -n "$pictures" ]; then
    mkdir -p "$pictures"
    cp "$work/out/"*.png "$pictures/" 2>/dev/null || true
    echo "pictures: $pictures/window.png, $pictures/screen.png"
fi
echo "setup $((setup_done - started))s, the window at $dpi dpi $((SECONDS - setup_done))s"
grep -q '^exit 0' "$work/out/result.txt" || fail "the window is not scaled to $dpi dpi throughout"
