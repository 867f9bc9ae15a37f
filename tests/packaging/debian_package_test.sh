#!/usr/bin/env bash
# debian_package_test.sh BUILD_DIR SAMPLE_PDF [MAN_PAGE.1.gz...]: makes the
# .deb of BUILD_DIR, checks it with lintian and dpkg (the manual pages named
# must be in it), then runs the unpacked programs.
set -euo pipefail
build=$1 sample=$2
shift 2
man_pages=("$@")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

(cd "$work" && cpack -G DEB --config "$build/CPackConfig.cmake" -B "$work/out" >"$work/cpack.log" 2>&1) ||
    { cat "$work/cpack.log" >&2; fail "cpack"; }
version=$(sed -n 's/^set(CPACK_PACKAGE_VERSION "\(.*\)")$/\1/p' "$build/CPackConfig.cmake")
deb=$work/out/brenvald_${version}_amd64.deb
[ -f "$deb" ] || fail "no $(basename "$deb") (found: $(ls "$work/out"))"

# lintian: no error (warnings are shown, not fatal).
[ -n "${LINTIAN:-}" ] || fail "lintian is not installed (scripts/deps.sh installs it)"
"$LINTIAN" --fail-on error --tag-display-limit 0 "$deb" >"$work/lintian.log" 2>&1 ||
    { cat "$work/lintian.log" >&2; fail "lintian reports errors"; }
sed 's/^/lintian: /' "$work/lintian.log"

dpkg-deb -c "$deb" | awk '{print $6}' | sed 's|^\./|/|' > "$work/files"
for f in /usr/bin/brenvald /usr/bin/brenvald-sign /usr/lib/brenvald/powershell.exe \
    /usr/share/applications/brenvald.desktop /usr/share/mime/packages/brenvald.xml \
    /usr/share/icons/hicolor/48x48/apps/brenvald.png /usr/share/icons/hicolor/256x256/apps/brenvald.png \
    /usr/share/doc/brenvald/copyright /usr/share/doc/brenvald/changelog.gz; do
    grep -qx "$f" "$work/files" || fail "the package lacks $f"
done
for m in "${man_pages[@]}"; do
    grep -qx "/usr/share/man/man1/$m" "$work/files" || fail "the package lacks the manual page $m"
done
# Nothing of the build or of the tests.
if grep -E '/test_|\.a$|/include/' "$work/files"; then fail "the package holds build or test files"; fi
depends=$(dpkg-deb -f "$deb" Depends)
for d in qttranslations5-l10n fonts-stix p11-kit-modules libqt5widgets5 libxml2 'libssl3'; do
    [[ $depends == *"$d"* ]] || fail "Depends lacks $d: $depends"
done
grep -q '^Name\[he\]=' <(dpkg-deb --fsys-tarfile "$deb" | tar -xO ./usr/share/applications/brenvald.desktop) ||
    fail "the menu entry has no Hebrew name"

# The unpacked programs, with nothing of the build folder on the search path.
root=$work/root
dpkg-deb -x "$deb" "$root"

# The menu entry opens files, and a signed document is of the type it names,
# as the desktop's own tools see it: the package's MIME type in a database of
# its own (the system's triggers build it on installation), read through
# GLib as GNOME's file manager reads it.
entry=$root/usr/share/applications/brenvald.desktop
desktop-file-validate "$entry" || fail "desktop-file-validate refuses the menu entry"
grep -qx 'Exec=brenvald %F' "$entry" || fail "the menu entry does not pass files: $(grep ^Exec= "$entry")"
mime_type=application/x-brenvald-signed
grep -q "^MimeType=.*$mime_type;" "$entry" || fail "the menu entry does not name $mime_type"
mkdir -p "$work/data/mime/packages" "$work/data/applications"
cp "$root/usr/share/mime/packages/brenvald.xml" "$work/data/mime/packages/"
cp "$entry" "$work/data/applications/"
update-mime-database "$work/data/mime" || fail "update-mime-database refuses the package's type"
printf '<?xml version="1.0"?>\n<sdoc:SignedRoot xmlns:sdoc="urn:brenvald:xmldigsig:signed-document:1.0"/>\n' \
    >"$work/plain.signed"
cp "$work/plain.signed" "$work/no-suffix"
query() {
    XDG_DATA_HOME=$work/data XDG_DATA_DIRS=/usr/share XDG_CURRENT_DESKTOP=GNOME \
        xdg-mime query "$@"
}
for f in plain.signed no-suffix; do
    got=$(query filetype "$work/$f")
    [ "$got" = "$mime_type" ] || fail "xdg-mime query filetype $f: '$got', not $mime_type"
done
got=$(query default "$mime_type" || true)
echo "xdg-mime: $mime_type, opened by '${got:-nothing yet}'"
export HOME=$work/home PATH=/usr/bin:/bin QT_QPA_PLATFORM=offscreen
mkdir -p "$HOME"
cd "$work"
cp "$sample" a.pdf
"$root/usr/bin/brenvald-sign" demo-cert --output cert.json >demo.log 2>&1 || { cat demo.log >&2; fail "demo-cert"; }
"$root/usr/bin/brenvald-sign" sign --cert-info cert.json a.pdf >sign.log 2>&1 || { cat sign.log >&2; fail "sign"; }
[ -s a.pdf.signed ] || fail "sign wrote no a.pdf.signed"
"$root/usr/bin/brenvald-sign" verify a.pdf.signed >verify.log 2>&1 || { cat verify.log >&2; fail "verify"; }
cat verify.log

# Started with a signed document, as the file manager starts it, the
# desktop program opens it (and keeps running until it is stopped).
set +e
timeout 5 "$root/usr/bin/brenvald" "$work/a.pdf.signed" >gui-file.log 2>&1
status=$?
set -e
[ "$status" -eq 124 ] || { cat gui-file.log >&2; fail "brenvald FILE ended with $status before it was stopped"; }

# The desktop program starts and keeps running until it is stopped.
set +e
timeout 5 "$root/usr/bin/brenvald" >gui.log 2>&1
status=$?
set -e
[ "$status" -eq 124 ] || { cat gui.log >&2; fail "brenvald ended with $status before it was stopped"; }
echo "debian package: $(basename "$deb"), $(stat -c %s "$deb") bytes"
