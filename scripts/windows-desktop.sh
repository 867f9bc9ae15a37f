#!/usr/bin/env bash
# The desktop program for Windows: Qt's base module (scripts/windows-qt.sh,
# cached; long the first time), then brenvald.exe and the screenshot program
# cross-built with MinGW-w64 into WIN_DESKTOP_BUILD_DIR (default:
# build-win-desktop), and one picture of the main window taken under Wine with
# Qt's offscreen platform: build-win/screenshots/main-window.png. Not part of
# the regular checks: the Qt build takes too long.
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT=$PWD
start=$SECONDS
dir=${WIN_DESKTOP_BUILD_DIR:-build-win-desktop}
case $dir in /*) ;; *) dir=$ROOT/$dir ;; esac
jobs=${BRENVALD_JOBS:-$(($(nproc) < 8 ? $(nproc) : 8))}

bash scripts/windows-qt.sh
qt_done=$SECONDS
cache=${BRENVALD_WIN_CACHE:-$HOME/.cache/brenvald-win}
qt=$(sed -n 's|^list(APPEND BRENVALD_WIN_PREFIXES "\(.*/qtbase-[^"]*\)")$|\1|p' "$cache/qt.cmake")
[ -d "$qt/bin" ] || { echo "No Qt for Windows in $cache" >&2; exit 1; }

cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=${BUILD_TYPE:-RelWithDebInfo} \
    -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake \
    -DBRENVALD_WITH_QT=ON -DBRENVALD_BUILD_BENCH=OFF >/dev/null
cmake --build "$dir" -j"$jobs" --target brenvald gui_screenshots powershell_standin
build_done=$SECONDS

# Wine passes no QT_* variable on to the program: the prefix's own
# environment (HKCU\Environment) carries them.
prefix=$dir/wine-prefix
# The offscreen platform takes the first font of its folder when the asked-for
# one is missing: a folder of Liberation Sans alone (it has Hebrew).
mkdir -p "$dir/fonts"
ln -sf /usr/share/fonts/truetype/liberation2/LiberationSans-*.ttf "$dir/fonts/"
fonts="Z:${dir//\//\\}\\fonts"
for kv in "QT_QPA_PLATFORM=offscreen" "QT_QPA_FONTDIR=$fonts"; do
    WINEPREFIX=$prefix WINEDEBUG=-all wine reg add 'HKCU\Environment' /v "${kv%%=*}" /d "${kv#*=}" /f >/dev/null 2>&1
done
WINEPREFIX=$prefix wineserver --wait 2>/dev/null || true

shots=$(mktemp -d)
trap 'rm -rf "$shots"' EXIT
scripts/wine-run.sh --prefix "$prefix" "$dir/bin/gui_screenshots.exe" "$shots"
mkdir -p build-win/screenshots
picture=$(ls "$shots"/*-main-empty.png | head -1)
cp "$picture" build-win/screenshots/main-window.png
end=$SECONDS
printf 'Windows desktop: Qt %ds, build %ds, picture %ds: %s\n' $((qt_done - start)) \
    $((build_done - qt_done)) $((end - build_done)) "$ROOT/build-win/screenshots/main-window.png"
