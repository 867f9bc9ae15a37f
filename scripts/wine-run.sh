#!/usr/bin/env bash
# Runs a Windows program under Wine, for ctest (CMake's cross-compiling
# emulator) and by hand:
#   scripts/wine-run.sh [--prefix DIR] PROGRAM.exe [ARGS...]
#   scripts/wine-run.sh [--prefix DIR] --init      (only sets the prefix up)
# The Wine prefix is private (DIR, else $WINEPREFIX, else one in the cache
# folder) and is set up once, quietly, the first time. The program's exit code
# is passed through.
set -euo pipefail

prefix=${WINEPREFIX:-${BRENVALD_WIN_CACHE:-$HOME/.cache/brenvald-win}/wine-prefix}
if [ "${1-}" = "--prefix" ]; then
    prefix=$2
    shift 2
fi
if [ $# -eq 0 ]; then
    echo "usage: $0 [--prefix DIR] PROGRAM.exe [ARGS...] | --init" >&2
    exit 2
fi

mkdir -p "$prefix"
export WINEPREFIX
WINEPREFIX=$(cd "$prefix" && pwd)
export WINEDEBUG=-all
# No Mono or Gecko installer prompts, and no window for a missing display.
export WINEDLLOVERRIDES="mscoree=;mshtml=;${WINEDLLOVERRIDES-}"
unset WINEARCH

# ctest starts many programs at once: one of them sets the prefix up, the
# others wait for it.
if [ ! -e "$WINEPREFIX/.brenvald-ready" ]; then
    (
        flock 9
        if [ ! -e "$WINEPREFIX/.brenvald-ready" ]; then
            if ! wineboot --init >"$WINEPREFIX/.wineboot.log" 2>&1; then
                echo "wine-run: setting up the Wine prefix $WINEPREFIX failed:" >&2
                cat "$WINEPREFIX/.wineboot.log" >&2
                exit 1
            fi
            wineserver --wait
            touch "$WINEPREFIX/.brenvald-ready"
        fi
    ) 9>"$WINEPREFIX/.brenvald-lock"
fi

[ "$1" = "--init" ] && exit 0

# Wine's own service processes start with the first program and outlive it by
# a few seconds; started here, detached from our output, they don't keep
# ctest waiting on the program's pipes after it has ended.
wine cmd.exe /c exit </dev/null >/dev/null 2>&1 || true

exec wine "$@"
