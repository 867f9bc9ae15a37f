#!/usr/bin/env bash
# Builds Qt's base module for Windows, static and trimmed to what the programs
# use (Core, Gui, Widgets, Network with Schannel, Test for the tests; no SQL,
# XML, OpenGL, Vulkan, D-Bus or printing), from Debian's qtbase-opensource-src
# with the MinGW-w64 toolchain, into the same cache as scripts/windows-deps.sh.
# The windows and offscreen platform plugins, the windowsvista style and the
# ico image plugin are static libraries that CMake links into each program,
# so an installed program needs no Qt DLL and no plugins folder beside it.
# Skipped when that version is built already with these options. Takes long
# (see the README, "Build the packages"), so it is not part of the regular
# checks. WIN_JOBS sets the jobs (default: the cores, at most 8).
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT=$PWD
# shellcheck source=scripts/windows-common.sh
source scripts/windows-common.sh

win_lock qt

win_install_tools python3
win_ensure_deb_src
win_posix_bin

# TLS through Windows' own Schannel: no OpenSSL inside Qt, and the system's
# certificate store is the one Windows users manage. Debian's source has
# neither the bundled SQLite nor wintab; the other third-party libraries are
# Qt's own copies, never the host's through pkg-config.
qt_options=(
    -opensource -confirm-license -release -static -static-runtime -optimize-size
    -nomake examples -nomake tests -no-pkg-config -no-dbus -no-icu
    -no-opengl -no-feature-vulkan -no-feature-sql -no-sql-sqlite -no-feature-xml
    -no-feature-concurrent -no-feature-printer -no-feature-tabletevent
    -no-gif -no-libjpeg -qt-zlib -qt-libpng -qt-pcre -qt-harfbuzz -qt-freetype
    -no-openssl -schannel
)

build_qtbase() {
    # Schannel's libraries are named as on Windows' case-blind file system;
    # MinGW's import libraries are lower case.
    sed -i 's/"-lSecur32" "-lCrypt32"/"-lsecur32" "-lcrypt32"/' src/network/ssl/ssl.pri
    MAKEFLAGS=-j$WIN_JOBS ./configure -prefix "$PREFIX" \
        -xplatform win32-g++ -device-option CROSS_COMPILE="$WIN_HOST-" "${qt_options[@]}"
    grep -qs 'QT_FEATURE_schannel 1' src/network/qtnetwork-config*.h
    make -j"$WIN_JOBS"
    make install
}
# win_build writes them into the build's .options and keeps a build made
# with them.
WIN_OPTIONS[qtbase-opensource-src]="${qt_options[*]}"

# A build made with other options (such as an older shared one) is built again.
for built in "$WIN_CACHE"/qtbase-opensource-src-*/.built; do
    [ -e "$built" ] || continue
    [ "$(cat "${built%/.built}/.options" 2>/dev/null)" = "${qt_options[*]}" ] || rm -f "$built"
done
win_build qtbase-opensource-src build_qtbase
win_write_prefixes qt.cmake qtbase-opensource-src
win_report
