#!/usr/bin/env bash
# Both packages into DIST_DIR (default: dist), with a short summary:
#   brenvald_<version>_amd64.deb   built in PACKAGE_BUILD_DIR (default:
#                                  build-package), Release, checked by lintian;
#   Brenvald-<version>-setup.exe   scripts/windows-package.sh, when the static
#                                  Qt of scripts/windows-qt.sh is in the cache
#                                  (the summary says so when it is not).
# BRENVALD_CODESIGN_PFX and BRENVALD_CODESIGN_PASSWORD_FILE sign the Windows
# programs and the installer (scripts/windows-package.sh).
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT=$PWD
start=$SECONDS
dir=${PACKAGE_BUILD_DIR:-build-package}
dist=${DIST_DIR:-dist}
case $dist in /*) ;; *) dist=$ROOT/$dist ;; esac
export DIST_DIR=$dist
jobs=${BRENVALD_JOBS:-$(($(nproc) < 8 ? $(nproc) : 8))}
mkdir -p "$dist"

bash scripts/deps.sh
# Only what the package holds is built: no tests, no benchmarks, and the
# install step does not build everything first.
cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Release -DBRENVALD_BUILD_TESTS=OFF \
    -DBRENVALD_BUILD_BENCH=OFF -DCMAKE_SKIP_INSTALL_ALL_DEPENDENCY=ON -DBRENVALD_VERSION_OVERRIDE= >/dev/null
cmake --build "$dir" -j"$jobs" --target brenvald brenvald-sign powershell_standin brenvald_package_files
(cd "$dir" && cpack -G DEB -B "$ROOT/$dir/package") > "$dir/cpack.log" 2>&1 ||
    { cat "$dir/cpack.log" >&2; exit 1; }
deb=$(ls "$dir"/package/brenvald_*_amd64.deb)
cp "$deb" "$dist/"
deb=$dist/$(basename "$deb")
lintian --fail-on error "$deb" > "$dir/lintian.log" 2>&1 || { cat "$dir/lintian.log" >&2; exit 1; }
lintian_note="lintian: no error, $(grep -c '^W:' "$dir/lintian.log" || true) warnings"
deb_done=$SECONDS

win_note=""
set +e
bash scripts/windows-package.sh > "$dir/windows-package.log" 2>&1
status=$?
set -e
case $status in
0) win_note=$(grep -E '^Code signing:' "$dir/windows-package.log" | sed 's/^/    /') ;;
77) win_note="    not built: $(tail -1 "$dir/windows-package.log")" ;;
*) cat "$dir/windows-package.log" >&2; exit 1 ;;
esac
end=$SECONDS

echo
echo "Packages in $dist:"
printf '  %-36s %10s bytes  (%ds; %s)\n' "$(basename "$deb")" "$(stat -c %s "$deb")" \
    $((deb_done - start)) "$lintian_note"
installer=$(ls "$dist"/Brenvald-*-setup.exe 2>/dev/null | head -1 || true)
if [ "$status" -eq 0 ] && [ -n "$installer" ]; then
    printf '  %-36s %10s bytes  (%ds)\n' "$(basename "$installer")" "$(stat -c %s "$installer")" \
        $((end - deb_done))
fi
echo "  Windows:"
echo "$win_note"
