# Sourced by the tests and scripts that run Windows programs in a Wine prefix
# of their own: sets work (a temporary folder) and prefix (in it). At exit the
# prefix's Wine processes end, the processes named in cleanup_pids are
# killed and the folder goes.
# shellcheck source=tests/support/wine_tools.sh
source "$(dirname "${BASH_SOURCE[0]}")/wine_tools.sh"
work=$(mktemp -d)
prefix=$work/prefix
cleanup_pids=()
wine_prefix_cleanup() {
    WINEPREFIX=$prefix wineserver -k 2>/dev/null || true
    WINEPREFIX=$prefix wineserver --wait 2>/dev/null || true
    if [ "${#cleanup_pids[@]}" -gt 0 ]; then kill "${cleanup_pids[@]}" 2>/dev/null || true; fi
    rm -rf "$work"
}
trap wine_prefix_cleanup EXIT
