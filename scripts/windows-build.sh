#!/usr/bin/env bash
# The Windows suite: the libraries (scripts/windows-deps.sh, cached), the cross
# build of the engine, the console program, the PowerShell stand-in and their
# tests with MinGW-w64 into WIN_BUILD_DIR (default: build-win), then ctest,
# which runs each test program under Wine in the build's own prefix.
# Without Qt: the desktop program is scripts/windows-desktop.sh.
# Extra arguments go to cmake.
set -euo pipefail
cd "$(dirname "$0")/.."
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
end=$SECONDS
printf 'Windows suite: libraries %ds, build %ds, tests under Wine %ds, in all %ds\n' \
    $((deps_done - start)) $((build_done - deps_done)) $((end - build_done)) $((end - start))
