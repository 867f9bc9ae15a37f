#!/usr/bin/env bash
# The Debian package in a clean Debian 12 root, as a user installs it:
#   scripts/deb-install-test.sh [PACKAGE.deb]   (default: dist/brenvald_*_amd64.deb)
# debootstrap makes a minimal bookworm root from the machine's own Debian
# archive (kept as a tarball in DEB_TEST_CACHE, default
# ~/.cache/brenvald-deb-root, and unpacked afresh for each run); there
# "apt-get install ./brenvald_*.deb" installs the package with its
# dependencies, then brenvald-sign demo-cert, sign and verify run and brenvald
# starts on Qt's offscreen platform. Needs root (chroot). Not part of ctest:
# it downloads a base system and the package's dependencies.
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT=$PWD
start=$SECONDS
deb=${1:-$(ls dist/brenvald_*_amd64.deb 2>/dev/null | head -1 || true)}
[ -f "$deb" ] || { echo "No package: run scripts/package.sh or name the .deb" >&2; exit 1; }
deb=$(cd "$(dirname "$deb")" && pwd)/$(basename "$deb")
[ "$(id -u)" -eq 0 ] || { echo "Needs root (debootstrap, chroot)" >&2; exit 1; }
cache=${DEB_TEST_CACHE:-$HOME/.cache/brenvald-deb-root}
mkdir -p "$cache"

if ! command -v debootstrap >/dev/null; then
    apt-get update -qq
    DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends debootstrap >/dev/null
fi
# The archive this machine's apt uses for Debian itself.
mirror=$(sed -n -E 's|^URIs:[[:space:]]*([^[:space:]]*/debian)/?$|\1|p' /etc/apt/sources.list.d/*.sources 2>/dev/null | head -1)
[ -n "$mirror" ] || mirror=$(sed -n -E 's|^deb[[:space:]]+([^[:space:]]*/debian)/?[[:space:]]+bookworm[[:space:]].*|\1|p' /etc/apt/sources.list 2>/dev/null | head -1)
[ -n "$mirror" ] || { echo "No Debian archive in the apt sources" >&2; exit 1; }

base=$cache/bookworm-minbase.tar
if [ ! -f "$base" ]; then
    echo "Making the base system (debootstrap, once) ..."
    tmp=$(mktemp -d)
    debootstrap --variant=minbase bookworm "$tmp" "$mirror" > "$cache/debootstrap.log" 2>&1 ||
        { tail -20 "$cache/debootstrap.log" >&2; rm -rf "$tmp"; exit 1; }
    tar -C "$tmp" -cf "$base.part" .
    mv "$base.part" "$base"
    rm -rf "$tmp"
fi
base_done=$SECONDS

root=$(mktemp -d /var/tmp/brenvald-deb-root.XXXXXX)
cleanup() {
    umount "$root/proc" 2>/dev/null || true
    rm -rf "$root"
}
trap cleanup EXIT
tar -C "$root" -xf "$base"
cp /etc/resolv.conf "$root/etc/resolv.conf"
mount -t proc proc "$root/proc" 2>/dev/null || true
cp "$deb" "$root/tmp/"
cp resources/sample.pdf "$root/tmp/a.pdf"

in_root() { chroot "$root" env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME=/root LANG=C.UTF-8 "$@"; }
in_root apt-get update -qq
DEBIAN_FRONTEND=noninteractive in_root apt-get install -y -qq "/tmp/$(basename "$deb")" > "$cache/install.log" 2>&1 ||
    { tail -30 "$cache/install.log" >&2; exit 1; }
install_done=$SECONDS
echo "Installed $(basename "$deb") with $(grep -c '^Setting up' "$cache/install.log") packages"

in_root sh -euc '
    cd /tmp
    brenvald-sign demo-cert --output cert.json
    brenvald-sign sign --cert-info cert.json a.pdf
    brenvald-sign verify a.pdf.signed
    set +e
    QT_QPA_PLATFORM=offscreen timeout 5 brenvald > gui.log 2>&1
    status=$?
    set -e
    if [ "$status" -ne 124 ]; then cat gui.log; echo "brenvald ended with $status"; exit 1; fi
    echo "brenvald ran offscreen until it was stopped"
'
end=$SECONDS
printf 'Debian package in a clean root: base system %ds, install %ds, programs %ds, in all %ds\n' \
    $((base_done - start)) $((install_done - base_done)) $((end - install_done)) $((end - start))
