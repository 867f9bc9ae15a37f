# Shared by the remote configuration benchmarks (sourced from the repository's
# top): a work folder WORK with state/ and cache/, removed at exit with the
# processes in `pids`, and the tests' stand-in of the service on 127.0.0.1
# with a CA of its own (WORK/ca.pem). It answers with WORK/state/response.json
# (tests/remote/remote_config_server.py) on the port in `port`.
WORK=$(mktemp -d)
pids=()
cleanup() {
    for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
    rm -rf "$WORK"
}
trap cleanup EXIT
mkdir -p "$WORK/state" "$WORK/cache"
(
    cd "$WORK"
    openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes \
        -keyout ca.key -out ca.pem -days 2 -subj '/CN=Bench CA' 2>/dev/null
    openssl req -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes \
        -keyout server.key -out server.csr -subj '/CN=127.0.0.1' 2>/dev/null
    printf 'subjectAltName=IP:127.0.0.1\nbasicConstraints=CA:FALSE\n' >ext.cnf
    openssl x509 -req -in server.csr -CA ca.pem -CAkey ca.key -CAcreateserial \
        -out server.pem -days 2 -extfile ext.cnf 2>/dev/null
    cp server.pem expired.pem
)
coproc SERVER { exec python3 tests/remote/remote_config_server.py --cert "$WORK/server.pem" \
    --key "$WORK/server.key" --state "$WORK/state" --expired-cert "$WORK/expired.pem"; }
pids+=("$SERVER_PID")
read -r ports <&"${SERVER[0]}"
port=$(python3 -c 'import json, sys; print(json.loads(sys.argv[1])["https"])' "$ports")
