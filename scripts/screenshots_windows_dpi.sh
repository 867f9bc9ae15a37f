#!/usr/bin/env bash
# scripts/screenshots_windows_dpi.sh [DPI] [DIR]: the Windows build's pictures
# at a display scaling other than 100 % (DPI 144, the default, is 150 %), as
# Windows reports it to the program: a Wine prefix whose screen is set to DPI
# dots per inch (LogPixels), an X display of its own (Xvfb -displayfd) and
# Windows' own platform plugin. Into DIR (default: build-win/screenshots/
# dpi-DPI): window.png and screen.png from the window's check
# (tests/desktop/windows_high_dpi_test.sh, which also says whether the window
# is scaled throughout), and DIR/all/ with every picture of the screenshot
# program (tools/screenshots/gui_screenshots.cpp). The programs are built
# against the static Qt for Windows (scripts/windows-qt.sh, cached) into
# WIN_DESKTOP_BUILD_DIR (default: build-win-desktop), as
# scripts/windows-desktop.sh builds them. Also `scripts/screenshots.sh
# --windows-dpi DPI DIR`.
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT=$PWD
dpi=${1:-144}
out=${2:-}
out=$(realpath -m "${out:-build-win/screenshots/dpi-$dpi}")
case $dpi in *[!0-9]* | '') echo "usage: $0 [DPI] [DIR]" >&2; exit 2 ;; esac
command -v Xvfb >/dev/null || { echo "no Xvfb: the pictures need an X display" >&2; exit 1; }
dir=${WIN_DESKTOP_BUILD_DIR:-build-win-desktop}
case $dir in /*) ;; *) dir=$ROOT/$dir ;; esac
jobs=${BRENVALD_JOBS:-$(($(nproc) < 8 ? $(nproc) : 8))}

bash scripts/windows-qt.sh
cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=${BUILD_TYPE:-RelWithDebInfo} \
    -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake \
    -DBRENVALD_WITH_QT=ON -DBRENVALD_BUILD_BENCH=OFF >/dev/null
cmake --build "$dir" -j"$jobs" --target gui_screenshots window_dpi_check_win powershell_standin

mkdir -p "$out"
BRENVALD_TEST_DPI=$dpi bash tests/desktop/windows_high_dpi_test.sh \
    "$dir/bin/window_dpi_check_win.exe" "$ROOT" "$out"

# shellcheck source=tests/support/wine_prefix.sh
source "$ROOT/tests/support/wine_prefix.sh"
export WINEPREFIX=$prefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree=;mshtml="
unset WINEARCH
wineboot --init >"$work/wineboot.log" 2>&1 || { cat "$work/wineboot.log" >&2; exit 1; }
for key in 'HKCU\Control Panel\Desktop' \
    'HKLM\System\CurrentControlSet\Hardware Profiles\Current\Software\Fonts'; do
    wine reg add "$key" /v LogPixels /t REG_DWORD /d "$dpi" /f </dev/null >/dev/null 2>&1
done
# The flows sign through the PowerShell stand-in, at the system path.
ps_dir=$prefix/drive_c/windows/system32/WindowsPowerShell/v1.0
mkdir -p "$ps_dir"
cp "$dir/bin/powershell.exe" "$ps_dir/powershell.exe"
wineserver --wait
exec 8< <(Xvfb -displayfd 1 -screen 0 1920x1200x24 -nolisten tcp 2>/dev/null)
cleanup_pids+=($!)
read -r -t 30 display <&8 || { echo "Xvfb did not start" >&2; exit 1; }
# Qt's own texts (OK, Cancel) in Hebrew, from beside the program as installed.
if [ -f /usr/share/qt5/translations/qtbase_he.qm ]; then
    mkdir -p "$dir/bin/translations"
    cp /usr/share/qt5/translations/qtbase_he.qm "$dir/bin/translations/"
fi
# On a Wine desktop of the screen's size, as the check above: each window is
# grabbed by the program itself. The desktop keeps no exit code, so a batch
# file writes it.
rm -rf "$out/all"
printf '@echo off\r\n"%s" "%s" > "%s" 2>&1\r\necho %%errorlevel%% > "%s"\r\n' \
    "$(winepath -w "$dir/bin/gui_screenshots.exe")" "$(winepath -w "$out/all")" \
    "$(winepath -w "$work/shots.log")" "$(winepath -w "$work/status.txt")" >"$work/shots.bat"
(cd "$dir/bin" && DISPLAY=:$display wine explorer /desktop=Brenvald,1920x1200 cmd /c \
    "$(winepath -w "$work/shots.bat")" </dev/null >"$work/desktop.log" 2>&1 &)
for _ in $(seq 600); do [ -s "$work/status.txt" ] && break; sleep 0.5; done
if [ "$(tr -d '\r ' <"$work/status.txt" 2>/dev/null)" != 0 ]; then
    cat "$work/shots.log" "$work/desktop.log" >&2
    echo "the screenshot program failed" >&2
    exit 1
fi
echo "Pictures at $dpi dpi in $out ($(find "$out" -name '*.png' | wc -l) files)"
