# Sourced: start_x_desktop WIDTHxHEIGHT starts Xvfb on a free display
# (-displayfd: several runs share the machine) with openbox over it, exports
# DISPLAY, and appends both processes to the caller's pids array, which the
# caller's EXIT trap kills.
start_x_desktop() {
    local fd display
    exec {fd}<> <(:)
    Xvfb -displayfd "$fd" -screen 0 "${1}x24" -nolisten tcp -nolisten unix >/dev/null 2>&1 &
    pids+=("$!")
    read -r -t 30 -u "$fd" display || { echo "Xvfb did not start" >&2; return 1; }
    export DISPLAY=":$display"
    openbox --sm-disable >/dev/null 2>&1 &
    pids+=("$!")
    sleep 1
}
