# Shared by the Windows build scripts (sourced, not run): the host tools, the
# deb-src entry, fetching a Debian source package and the versioned cache.
# shellcheck shell=bash

WIN_CACHE=${BRENVALD_WIN_CACHE:-$HOME/.cache/brenvald-win}
WIN_JOBS=${WIN_JOBS:-${BRENVALD_JOBS:-$(($(nproc) < 8 ? $(nproc) : 8))}}
WIN_HOST=x86_64-w64-mingw32
WIN_RELEASE=$(. /etc/os-release && echo "${VERSION_CODENAME:-bookworm}")
WIN_TOOLCHAIN=$ROOT/cmake/mingw-w64-x86_64.cmake
mkdir -p "$WIN_CACHE"
WIN_CACHE=$(cd "$WIN_CACHE" && pwd)

declare -A WIN_PREFIX=()
# Build options of a package beyond its version (a line of text): a cached
# build made with others is built again.
declare -A WIN_OPTIONS=()
WIN_SUMMARY=()
WIN_START=$SECONDS

# One run at a time builds into the cache (CI and a developer may share it).
win_lock() {
    exec 9>"$WIN_CACHE/.$1.lock"
    if ! flock -n 9; then
        echo "Waiting for another build into $WIN_CACHE ..."
        flock 9
    fi
}

win_sudo() {
    if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo "$@"; fi
}

win_apt_updated=0
win_apt_update() {
    if [ "$win_apt_updated" -eq 0 ]; then
        win_sudo apt-get update -qq
        win_apt_updated=1
    fi
}

# Installs the Debian packages named that are missing.
win_install() {
    local missing=() p
    for p in "$@"; do
        dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep "install ok installed" >/dev/null || missing+=("$p")
    done
    if [ ${#missing[@]} -gt 0 ]; then
        echo "Installing: ${missing[*]}"
        win_apt_update
        DEBIAN_FRONTEND=noninteractive win_sudo apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
    fi
}

win_install_tools() {
    win_install gcc-mingw-w64-x86-64-posix g++-mingw-w64-x86-64-posix \
        mingw-w64-x86-64-dev binutils-mingw-w64-x86-64 wine64 wine \
        dpkg-dev xz-utils cmake ninja-build make perl pkg-config "$@"
}

# The lines or stanzas of the enabled Debian "deb" sources, as "deb-src".
win_deb_src_entries() {
    local f
    for f in /etc/apt/sources.list /etc/apt/sources.list.d/*.list; do
        [ -f "$f" ] || continue
        sed -n -E 's/^[[:space:]]*deb[[:space:]]+(.*\/debian(-security)?\/?[[:space:]].*)$/deb-src \1/p' "$f"
    done > "$1.list"
    for f in /etc/apt/sources.list.d/*.sources; do
        [ -f "$f" ] || continue
        awk '
            function flush() {
                if (types ~ /(^|[[:space:]])deb([[:space:]]|$)/ && uris ~ /\/debian(-security)?\/?([[:space:]]|$)/ && enabled !~ /^[[:space:]]*no/) {
                    print "Types: deb-src"; printf "%s", body; print ""
                }
                types = ""; uris = ""; enabled = ""; body = ""
            }
            /^[[:space:]]*$/ { flush(); next }
            /^#/ { next }
            /^Types:/ { types = substr($0, 7); next }
            /^URIs:/ { uris = substr($0, 6) }
            /^Enabled:/ { enabled = substr($0, 9) }
            { body = body $0 "\n" }
            END { flush() }
        ' "$f"
    done > "$1.sources"
}

# apt-get source needs the Sources indexes: adds deb-src entries matching the
# Debian deb entries when there are none.
win_ensure_deb_src() {
    if apt-cache showsrc zlib 2>/dev/null | grep '^Package:' >/dev/null; then
        return
    fi
    if ! grep -qsE '^[[:space:]]*deb-src[[:space:]]|^Types:.*deb-src' /etc/apt/sources.list /etc/apt/sources.list.d/*.list /etc/apt/sources.list.d/*.sources; then
        local tmp
        tmp=$(mktemp)
        win_deb_src_entries "$tmp"
        if [ -s "$tmp.sources" ]; then
            win_sudo cp "$tmp.sources" /etc/apt/sources.list.d/brenvald-deb-src.sources
            win_sudo chmod 644 /etc/apt/sources.list.d/brenvald-deb-src.sources
        fi
        if [ -s "$tmp.list" ]; then
            win_sudo cp "$tmp.list" /etc/apt/sources.list.d/brenvald-deb-src.list
            win_sudo chmod 644 /etc/apt/sources.list.d/brenvald-deb-src.list
        fi
        rm -f "$tmp" "$tmp.sources" "$tmp.list"
        echo "Added deb-src entries for Debian's sources"
    fi
    win_apt_updated=0
    win_apt_update
    if ! apt-cache showsrc zlib 2>/dev/null | grep '^Package:' >/dev/null; then
        echo "No Debian source packages can be found: add a deb-src entry" >&2
        exit 1
    fi
}

# The version (without epoch) that "apt-get source SPEC" would fetch.
win_source_version() {
    local pkg=${1%%/*} dsc
    dsc=$(apt-get source --print-uris -qq "$1" 2>/dev/null | awk '$2 ~ /\.dsc$/ && !n++ {print $2}')
    [ -n "$dsc" ] || return 1
    dsc=${dsc%.dsc}
    echo "${dsc#"${pkg}"_}"
}

# Build systems that call x86_64-w64-mingw32-gcc/g++ by name get the posix
# thread model ones from this folder, whichever the system's default is.
win_posix_bin() {
    local d=$WIN_CACHE/bin t
    mkdir -p "$d"
    for t in gcc g++ c++ cpp gcc-ar gcc-nm gcc-ranlib; do
        ln -sf "/usr/bin/$WIN_HOST-$t-posix" "$d/$WIN_HOST-$t"
    done
    PATH=$d:$PATH
}

win_fmt_time() {
    printf '%dm%02ds' $(($1 / 60)) $(($1 % 60))
}

# win_cached PACKAGE VERSION: that version is built, with the options asked.
win_cached() {
    local dir=$WIN_CACHE/$1-$2
    [ -e "$dir/.built" ] && [ "$(cat "$dir/.options" 2>/dev/null)" = "${WIN_OPTIONS[$1]-}" ]
}

# Fetches PACKAGE's source into the empty folder $work: the newest version
# (the security suite's), else the release's. Sets ver to the version taken;
# returns 1 when that version is built already.
win_fetch() {
    local pkg=$1 rel=$WIN_RELEASE log=$2 spec
    ver=$(win_source_version "$pkg") || { echo "$pkg: no source package found" >&2; exit 1; }
    spec="$pkg=$ver"
    # The security archive can list a version it no longer serves; known ones
    # are not asked for again.
    if [ -e "$WIN_CACHE/unfetchable/$pkg-$ver" ]; then
        ver=$(win_source_version "$pkg/$rel") || { echo "$pkg: no $rel source package" >&2; exit 1; }
        spec="$pkg/$rel"
    fi
    win_cached "$pkg" "$ver" && return 1
    echo "$pkg $ver: fetching the source"
    (cd "$work" && apt-get source -qq "$spec") >"$log" 2>&1 && return 0
    if [ "$spec" = "$pkg/$rel" ]; then
        cat "$log" >&2
        exit 1
    fi
    mkdir -p "$WIN_CACHE/unfetchable"
    touch "$WIN_CACHE/unfetchable/$pkg-$ver"
    ver=$(win_source_version "$pkg/$rel") || { cat "$log" >&2; exit 1; }
    spec="$pkg/$rel"
    echo "$pkg: that version cannot be fetched; taking $rel's $ver"
    win_cached "$pkg" "$ver" && return 1
    rm -rf "$work"
    mkdir -p "$work"
    (cd "$work" && apt-get source -qq "$spec") >"$log" 2>&1 || { cat "$log" >&2; exit 1; }
}

# win_build PACKAGE FUNCTION: unless PACKAGE's version is in the cache, fetches
# its source and calls FUNCTION in the source folder with PREFIX set to the
# install folder.
win_build() {
    local pkg=$1 fn=$2 ver work started log
    started=$SECONDS
    work=$WIN_CACHE/work/$pkg
    log=$WIN_CACHE/$pkg.log
    rm -rf "$work"
    mkdir -p "$work"
    if ! win_fetch "$pkg" "$log"; then
        rm -rf "$work"
        WIN_PREFIX[$pkg]=$WIN_CACHE/$pkg-$ver
        WIN_SUMMARY+=("$pkg $ver: cached")
        return
    fi
    local src
    src=$(find "$work" -mindepth 1 -maxdepth 1 -type d)
    PREFIX=$WIN_CACHE/$pkg-$ver
    rm -rf "$PREFIX"
    mkdir -p "$PREFIX"
    echo "$pkg $ver: building (log: $log)"
    # Not in an "if": the build function stops at its first failing step.
    local status=0
    set +e
    (set -e; cd "$src"; "$fn") >>"$log" 2>&1
    status=$?
    set -e
    if [ "$status" -ne 0 ]; then
        echo "$pkg $ver: the build failed; the end of $log:" >&2
        tail -n 40 "$log" >&2
        exit 1
    fi
    printf '%s' "${WIN_OPTIONS[$pkg]-}" > "$PREFIX/.options"
    touch "$PREFIX/.built"
    rm -rf "$work"
    rmdir "$WIN_CACHE/work" 2>/dev/null || true
    WIN_PREFIX[$pkg]=$PREFIX
    WIN_SUMMARY+=("$pkg $ver: built in $(win_fmt_time $((SECONDS - started)))")
}

# A build run in a subshell hands its install folder and summary line back.
win_result_save() {
    printf '%s\n%s\n' "${WIN_PREFIX[$1]}" "${WIN_SUMMARY[-1]}" > "$WIN_CACHE/.result-$1"
}
win_result_load() {
    local prefix summary
    { read -r prefix; read -r summary; } < "$WIN_CACHE/.result-$1"
    rm -f "$WIN_CACHE/.result-$1"
    WIN_PREFIX[$1]=$prefix
    WIN_SUMMARY+=("$summary")
}

# win_write_prefixes FILE PACKAGE...: the install folders of this run, for the
# toolchain file.
win_write_prefixes() {
    local file=$1 p
    shift
    {
        echo "# Written by scripts/$(basename "$0"); the install folders of the versions built."
        for p in "$@"; do
            echo "list(APPEND BRENVALD_WIN_PREFIXES \"${WIN_PREFIX[$p]}\")"
        done
    } > "$WIN_CACHE/$file.tmp"
    mv "$WIN_CACHE/$file.tmp" "$WIN_CACHE/$file"
}

win_report() {
    local line
    for line in "${WIN_SUMMARY[@]}"; do
        echo "  $line"
    done
    echo "Windows libraries ready in $WIN_CACHE ($(win_fmt_time $((SECONDS - WIN_START))))"
}

# The static Qt of scripts/windows-qt.sh in the cache: prints its folder, or
# fails when there is none.
win_static_qt() {
    local qt
    qt=$(sed -n 's|^list(APPEND BRENVALD_WIN_PREFIXES "\(.*/qtbase-[^"]*\)")$|\1|p' "$WIN_CACHE/qt.cmake" 2>/dev/null || true)
    [ -n "$qt" ] && [ -e "$qt/.built" ] && grep -q -- '-static' "$qt/.options" 2>/dev/null || return 1
    echo "$qt"
}
