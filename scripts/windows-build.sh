#!/usr/bin/env bash
# The Windows suite: the libraries (scripts/windows-deps.sh, cached), the cross
# build of the engine, the console program, the PowerShell stand-in and their
# tests with MinGW-w64 into WIN_BUILD_DIR (default: build-win), then ctest,
# which runs each test program under Wine in the build's own prefix.
# Without Qt: the desktop program is scripts/windows-desktop.sh. When the
# static Qt of scripts/windows-qt.sh is in the cache, the Qt tests that
# matter on Windows follow, from WIN_QT_BUILD_DIR (default: build-win-qt):
# the remote client's files under Hebrew names, the desktop start-up and the
# desktop program signing against PowerShell for Windows, offscreen, and the
# main window at 150 % under Windows' own platform on a display of its own.
# Extra arguments go to cmake.
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT=$PWD
# shellcheck source=scripts/windows-common.sh
source scripts/windows-common.sh
start=$SECONDS
WIN_BUILD_DIR=${WIN_BUILD_DIR:-build-win}
jobs=${BRENVALD_JOBS:-$(($(nproc) < 8 ? $(nproc) : 8))}

bash scripts/windows-deps.sh
deps_done=$SECONDS

cmake -S . -B "$WIN_BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=${BUILD_TYPE:-RelWithDebInfo} \
    -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake \
    -DBRENVALD_WITH_QT=OFF -DBRENVALD_BUILD_BENCH=OFF "$@" >/dev/null
cmake --build "$WIN_BUILD_DIR" -j"$jobs"
build_done=$SECONDS

ctest --test-dir "$WIN_BUILD_DIR" --output-on-failure -j"$jobs"
tests_done=$SECONDS

# Only the Qt tests that run under Wine are built: each links the whole
# static Qt. ctest takes them by their label, windows_qt (the others are not
# built).
if win_static_qt >/dev/null; then
    WIN_QT_BUILD_DIR=${WIN_QT_BUILD_DIR:-build-win-qt}
    cmake -S . -B "$WIN_QT_BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=${BUILD_TYPE:-RelWithDebInfo} \
        -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake \
        -DBRENVALD_WITH_QT=ON -DBRENVALD_BUILD_BENCH=OFF "$@" >/dev/null
    cmake --build "$WIN_QT_BUILD_DIR" -j"$jobs" --target test_remote_folders test_startup_installed \
        desktop_signing_driver window_dpi_check_win
    ctest --test-dir "$WIN_QT_BUILD_DIR" --output-on-failure -j"$jobs" -L windows_qt
    qt_note="Qt tests $((SECONDS - tests_done))s"
else
    qt_note="Qt tests skipped: no static Qt for Windows in $WIN_CACHE (scripts/windows-qt.sh)"
fi
end=$SECONDS
printf 'Windows suite: libraries %ds, build %ds, tests under Wine %ds, %s, in all %ds\n' \
    $((deps_done - start)) $((build_done - deps_done)) $((tests_done - build_done)) "$qt_note" \
    $((end - start))
