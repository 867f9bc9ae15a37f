#!/usr/bin/env bash
# The Windows installer, Brenvald-<version>-setup.exe, into DIST_DIR (default:
# dist): brenvald.exe and brenvald-sign.exe cross-built in Release with the
# static Qt of scripts/windows-qt.sh (which must have been run: it takes long)
# into WIN_PACKAGE_BUILD_DIR (default: build-win-package), checked to import
# only Windows' own DLLs, then packed by CPack's NSIS generator.
# Authenticode: with BRENVALD_CODESIGN_PFX (a PKCS#12 file) and
# BRENVALD_CODESIGN_PASSWORD_FILE (a file holding its password) set, both
# programs, the uninstaller and the installer are signed with osslsigncode;
# otherwise the output says that they are not.
# BRENVALD_VERSION_OVERRIDE (the upgrade test's, with a build folder of its
# own) makes an installer of another version; unset, the project's.
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT=$PWD
# shellcheck source=scripts/windows-common.sh
source scripts/windows-common.sh
start=$SECONDS
dir=${WIN_PACKAGE_BUILD_DIR:-build-win-package}
dist=${DIST_DIR:-dist}
case $dir in /*) ;; *) dir=$ROOT/$dir ;; esac
case $dist in /*) ;; *) dist=$ROOT/$dist ;; esac

if ! win_static_qt >/dev/null; then
    echo "No static Qt for Windows in $WIN_CACHE: run scripts/windows-qt.sh first" >&2
    exit 77
fi
win_install_tools nsis osslsigncode qttranslations5-l10n
bash scripts/windows-deps.sh >/dev/null

cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake -DBRENVALD_WINE_INIT=OFF \
    -DBRENVALD_WITH_QT=ON -DBRENVALD_BUILD_TESTS=OFF -DBRENVALD_BUILD_BENCH=OFF \
    -DBRENVALD_VERSION_OVERRIDE="${BRENVALD_VERSION_OVERRIDE:-}" >/dev/null
cmake --build "$dir" -j"$WIN_JOBS" --target brenvald brenvald-sign
build_done=$SECONDS

# Only Windows' own DLLs: each import must be one that Windows (and Wine,
# whose builtin DLLs mirror them) provides, none of Qt, GCC or the libraries.
wine_dlls=$(ls /usr/lib/x86_64-linux-gnu/wine/x86_64-windows/ | tr 'A-Z' 'a-z')
for exe in brenvald brenvald-sign; do
    imports=$(x86_64-w64-mingw32-objdump -p "$dir/bin/$exe.exe" | sed -n 's/^\s*DLL Name: //p')
    for dll in $imports; do
        lower=$(echo "$dll" | tr 'A-Z' 'a-z')
        case $lower in qt5*|lib*|*gcc*|*stdc++*|*pthread*|*ssl*|*crypto-*|*xml*|zlib*)
            echo "$exe.exe imports $dll, which Windows does not provide" >&2; exit 1 ;;
        esac
        grep -qx "$lower" <<<"$wine_dlls" || { echo "$exe.exe imports $dll, which is not one of Windows' own" >&2; exit 1; }
    done
    echo "$exe.exe imports only Windows' own DLLs: $(echo $imports)"
done

if [ -n "${BRENVALD_CODESIGN_PFX:-}" ]; then
    [ -r "${BRENVALD_CODESIGN_PASSWORD_FILE:-}" ] ||
        { echo "BRENVALD_CODESIGN_PFX is set but BRENVALD_CODESIGN_PASSWORD_FILE names no readable file" >&2; exit 1; }
fi
rm -rf "$dir/package"
(cd "$dir" && cpack -G NSIS -B "$dir/package") > "$dir/cpack.log" 2>&1 ||
    { cat "$dir/cpack.log" >&2; exit 1; }
sed -n 's/^-- \(Code signing: .*\)$/\1/p' "$dir/cpack.log"
# The uninstaller's, which makensis signs as it writes it.
find "$dir/package" -name uninstaller-signing.log -exec cat {} + 2>/dev/null
installer=$(ls "$dir"/package/Brenvald-*-setup.exe)
name=$(basename "$installer")
if [ -n "${BRENVALD_CODESIGN_PFX:-}" ]; then
    osslsigncode sign -pkcs12 "$BRENVALD_CODESIGN_PFX" -readpass "$BRENVALD_CODESIGN_PASSWORD_FILE" \
        -h sha256 -n "Brenvald" -in "$installer" -out "$installer.signed" >/dev/null
    mv "$installer.signed" "$installer"
    echo "Code signing: signed $name"
else
    echo "Code signing: no BRENVALD_CODESIGN_PFX, the installer is NOT signed"
fi
mkdir -p "$dist"
cp "$installer" "$dist/$name"
end=$SECONDS
printf 'Windows installer: %s, %s bytes (build %ds, package %ds)\n' "$dist/$name" \
    "$(stat -c %s "$dist/$name")" $((build_done - start)) $((end - build_done))
