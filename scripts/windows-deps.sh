#!/usr/bin/env bash
# Builds the libraries of the Windows cross build from Debian's own source
# packages with the MinGW-w64 toolchain, static, one folder per version:
#   ${BRENVALD_WIN_CACHE:-~/.cache/brenvald-win}/<package>-<version>
# zlib, libxml2 (no iconv, ICU, lzma, HTTP or FTP), OpenSSL (the legacy
# provider built in) and GoogleTest with GoogleMock; nlohmann-json's headers
# are copied from the Debian package. A version already in the cache is not
# built again. Installs the Debian packages it needs, and a deb-src entry,
# when missing; asks nothing. WIN_JOBS sets the parallel jobs (default: the cores, at most 8).
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT=$PWD
# shellcheck source=scripts/windows-common.sh
source scripts/windows-common.sh
win_lock deps

win_install_tools nlohmann-json3-dev
win_ensure_deb_src
win_posix_bin

cmake_win() {
    cmake -S . -B _build -G Ninja -DCMAKE_TOOLCHAIN_FILE="$WIN_TOOLCHAIN" -DBRENVALD_WINE_INIT=OFF \
        -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$PREFIX" "$@"
    cmake --build _build -j"$WIN_JOBS"
    cmake --install _build
}

build_zlib() {
    # Debian's source has no win32/ folder (the DLL's resources): the static
    # library alone, under the name every consumer links (-lz).
    cmake -S . -B _build -G Ninja -DCMAKE_TOOLCHAIN_FILE="$WIN_TOOLCHAIN" -DBRENVALD_WINE_INIT=OFF \
        -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$PREFIX"
    cmake --build _build -j"$WIN_JOBS" --target zlibstatic
    mkdir -p "$PREFIX/include" "$PREFIX/lib/pkgconfig"
    cp zlib.h _build/zconf.h "$PREFIX/include/"
    cp _build/libzlibstatic.a "$PREFIX/lib/libz.a"
    cp _build/zlib.pc "$PREFIX/lib/pkgconfig/"
}

# LIBXML_STATIC for the library's own objects too: without it every libxml2
# function is marked for export, and each program linking it exports them.
WIN_OPTIONS[libxml2]="static: -DLIBXML_STATIC"
build_libxml2() {
    local z=${WIN_PREFIX[zlib]}
    cmake_win -DBUILD_SHARED_LIBS=OFF -DCMAKE_C_FLAGS="-DLIBXML_STATIC" \
        -DLIBXML2_WITH_PYTHON=OFF -DLIBXML2_WITH_ICONV=OFF -DLIBXML2_WITH_ICU=OFF \
        -DLIBXML2_WITH_LZMA=OFF -DLIBXML2_WITH_HTTP=OFF -DLIBXML2_WITH_FTP=OFF \
        -DLIBXML2_WITH_MODULES=OFF -DLIBXML2_WITH_PROGRAMS=OFF -DLIBXML2_WITH_TESTS=OFF \
        -DLIBXML2_WITH_ZLIB=ON -DZLIB_INCLUDE_DIR="$z/include" -DZLIB_LIBRARY="$z/lib/libz.a"
    # A static library's own dependencies have to be on every link line, also
    # for consumers that don't ask pkg-config for --static.
    local pc=$PREFIX/lib/pkgconfig/libxml-2.0.pc
    sed -i -e "s|^Libs: .*|& -L$z/lib -lz -lws2_32|" -e 's|^Libs.private:.*|Libs.private:|' "$pc"
    grep -q -- '-DLIBXML_STATIC' "$pc"
}

build_openssl() {
    ./Configure mingw64 --cross-compile-prefix="$WIN_HOST-" \
        --prefix="$PREFIX" --libdir=lib --openssldir="$PREFIX/ssl" \
        no-shared no-module no-tests
    make -j"$WIN_JOBS" build_libs
    make install_dev
}

build_googletest() {
    cmake_win -DBUILD_SHARED_LIBS=OFF -DBUILD_GMOCK=ON -DINSTALL_GTEST=ON
}

# Header-only: the Debian package's headers and CMake files, which find
# their headers relative to themselves.
win_copy_nlohmann() {
    local ver dir
    ver=$(dpkg-query -W -f='${Version}' nlohmann-json3-dev)
    dir=$WIN_CACHE/nlohmann-json-$ver
    WIN_PREFIX[nlohmann-json]=$dir
    if [ -e "$dir/.built" ]; then
        WIN_SUMMARY+=("nlohmann-json $ver: cached")
        return
    fi
    rm -rf "$dir"
    mkdir -p "$dir/include" "$dir/share/cmake"
    cp -r /usr/include/nlohmann "$dir/include/"
    cp -r /usr/share/cmake/nlohmann_json "$dir/share/cmake/"
    touch "$dir/.built"
    WIN_SUMMARY+=("nlohmann-json $ver: copied")
}

# OpenSSL, much the longest, builds beside the other three, the jobs shared.
ssl_jobs=$((WIN_JOBS * 5 / 8))
[ "$ssl_jobs" -ge 1 ] || ssl_jobs=1
other_jobs=$((WIN_JOBS - ssl_jobs))
[ "$other_jobs" -ge 1 ] || other_jobs=1
(WIN_JOBS=$ssl_jobs; win_build openssl build_openssl; win_result_save openssl) &
ssl_pid=$!
WIN_JOBS=$other_jobs
win_build zlib build_zlib
win_build libxml2 build_libxml2
win_build googletest build_googletest
wait "$ssl_pid" || exit 1
win_result_load openssl
win_copy_nlohmann
win_write_prefixes deps.cmake zlib libxml2 openssl googletest nlohmann-json
win_report
