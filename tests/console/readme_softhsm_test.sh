#!/usr/bin/env bash
# The README's SoftHSM2 trial, taken from the README and run as it is written:
# in a fresh home, from a folder that looks like the top of the repository
# (its build/bin is this build's), with nothing of the caller's environment
# that the steps do not set themselves. Fails when a step fails, when the
# document is not signed, or when `verify` does not call it valid.
# Usage: readme_softhsm_test.sh SOURCE_DIR BIN_DIR
set -euo pipefail
src=$1
bin=$2

if ! command -v softhsm2-util >/dev/null || ! command -v pkcs11-tool >/dev/null ||
    [ ! -e /usr/lib/softhsm/libsofthsm2.so ]; then
    echo "SKIPPED: SoftHSM2 or OpenSC's pkcs11-tool is not installed"
    exit 0
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/home" "$work/top/build" "$work/tmp"
ln -s "$bin" "$work/top/build/bin"
ln -s "$src/resources" "$work/top/resources"

# The steps: the first sh block after the section's heading.
awk '/^### Trying it without a card: SoftHSM2/ { in_section = 1; next }
     in_section && /^```sh$/ { in_block = 1; next }
     in_block && /^```$/ { exit }
     in_block { print }' "$src/README.md" >"$work/steps.sh"
if ! grep -q 'brenvald-sign verify' "$work/steps.sh"; then
    echo "the README's SoftHSM2 steps were not found" >&2
    exit 1
fi

# A fresh login: HOME, PATH and a locale, a temporary folder of its own, no
# setting of the program's or of the desktop's.
cd "$work/top"
set +e
env -i HOME="$work/home" PATH="$PATH" LANG=C.UTF-8 TMPDIR="$work/tmp" \
    bash -e "$work/steps.sh" >"$work/out" 2>&1
rc=$?
set -e
cat "$work/out"
if [ "$rc" -ne 0 ]; then
    echo "the README's SoftHSM2 steps failed (exit status $rc)" >&2
    exit 1
fi
grep -q '^Signed: .*sample.pdf -> .*sample.pdf.signed$' "$work/out" || {
    echo "no Signed: line" >&2
    exit 1
}
grep -q 'valid' "$work/out" || {
    echo "verify did not call the document valid" >&2
    exit 1
}
[ -s "$work/home/softhsm/sample.pdf.signed" ] || {
    echo "no signed document in ~/softhsm" >&2
    exit 1
}
echo "the README's SoftHSM2 steps work as written"
