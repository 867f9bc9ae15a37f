#!/usr/bin/env bash
# Builds Qt's base module (Core, Gui, Widgets, Network, with the windows and
# offscreen platform plugins) for Windows from Debian's qtbase-opensource-src
# with the MinGW-w64 toolchain, into the same cache as scripts/windows-deps.sh
# (whose OpenSSL it links), skipped when that version is built already.
# Qt's DLLs carry the GCC runtime and winpthread linked in, like the
# programs that the toolchain file links. The programs need its bin/ folder on WINEPATH and its
# plugins/ folder as QT_PLUGIN_PATH. Takes long (about half an hour with 8
# jobs), so it is not part of the regular checks. WIN_JOBS sets the jobs.
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT=$PWD
# shellcheck source=scripts/windows-common.sh
source scripts/windows-common.sh

bash scripts/windows-deps.sh
win_lock qt
ssl=$(sed -n 's|^list(APPEND BRENVALD_WIN_PREFIXES "\(.*/openssl-[^"]*\)")$|\1|p' "$WIN_CACHE/deps.cmake")
[ -e "$ssl/lib/libcrypto.a" ] || { echo "No OpenSSL in $WIN_CACHE: scripts/windows-deps.sh failed" >&2; exit 1; }

win_install_tools python3
win_ensure_deb_src
win_posix_bin

build_qtbase() {
    # Debian's source has neither the bundled SQLite nor wintab; the other
    # third-party libraries are Qt's own copies, never the host's through
    # pkg-config.
    MAKEFLAGS=-j$WIN_JOBS ./configure -prefix "$PREFIX" \
        -xplatform win32-g++ -device-option CROSS_COMPILE="$WIN_HOST-" \
        -opensource -confirm-license -release -shared \
        -nomake examples -nomake tests -no-pkg-config -no-dbus -no-icu \
        -no-opengl -no-sql-sqlite -no-feature-tabletevent \
        -qt-zlib -qt-libpng -qt-libjpeg -qt-pcre -qt-harfbuzz -qt-freetype \
        -openssl-linked OPENSSL_INCDIR="$ssl/include" OPENSSL_LIBDIR="$ssl/lib" \
        OPENSSL_LIBS="-lssl -lcrypto -lws2_32 -lgdi32 -lcrypt32 -ladvapi32 -luser32" \
        QMAKE_LFLAGS+=-static
    make -j"$WIN_JOBS"
    make install
    echo "$ssl" > "$PREFIX/.openssl"
}

# Qt carries the OpenSSL it was linked with: another OpenSSL build means
# building Qt again.
for built in "$WIN_CACHE"/qtbase-opensource-src-*/.built; do
    [ -e "$built" ] || continue
    [ "$(cat "${built%/.built}/.openssl" 2>/dev/null)" = "$ssl" ] || rm -f "$built"
done
win_build qtbase-opensource-src build_qtbase
win_write_prefixes qt.cmake qtbase-opensource-src
win_report
