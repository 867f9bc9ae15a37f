#!/usr/bin/env bash
# windows_resources_test.sh PROGRAM.exe VERSION: the program carries our own
# version resource (and no other, such as winpthread's), the icon and the
# application manifest, and exports nothing (a static library built for a DLL
# would export its functions from the program).
set -euo pipefail
exe=$1 version=$2
fail() { echo "FAIL: $(basename "$exe"): $*" >&2; exit 1; }
rc=$(x86_64-w64-mingw32-windres -i "$exe" -O rc) || fail "no resources"
grep -q "WinThreads" <<<"$rc" && fail "it carries winpthread's version resource"
[ "$(grep -c 'VERSIONINFO' <<<"$rc")" -eq 1 ] || fail "not exactly one version resource"
grep -q "VALUE \"ProductVersion\", \"$version\"" <<<"$rc" || fail "no ProductVersion $version"
grep -q "VALUE \"OriginalFilename\", \"$(basename "$exe")\"" <<<"$rc" || fail "another OriginalFilename"
grep -q 'RT_GROUP_ICON' <<<"$rc" || fail "no icon"
manifest=$(sed -n '/RT_MANIFEST/,/^END/p' <<<"$rc")
for want in '<longPathAware[^>]*>true<' 'level=""asInvoker""' 'Microsoft.Windows.Common-Controls"" version=""6.0.0.0' \
    '<dpiAwareness[^>]*>PerMonitor<' '<dpiAware[^>]*>true/pm<'; do
    grep -q "$want" <<<"$manifest" || fail "the manifest lacks $want"
done
grep -q '^"IDI_ICON1" 14 /\* RT_GROUP_ICON' <<<"$rc" || fail "no icon named IDI_ICON1, which Qt gives every window"
exports=$(x86_64-w64-mingw32-objdump -p "$exe" | sed -n '/\[Ordinal\/Name Pointer\] Table/,/^$/p' | grep -c '^\s*\[' || true)
[ "$exports" -eq 0 ] || fail "it exports $exports functions ($(x86_64-w64-mingw32-objdump -p "$exe" | sed -n '/\[Ordinal\/Name Pointer\] Table/,/^$/p' | sed -n 2,4p | tr -s ' \t\n' ' ')...)"
echo "$(basename "$exe"): version $version, icon IDI_ICON1, manifest, no exports"
