#!/usr/bin/env bash
# windows_remote_poll_test.sh STARTUP_DRIVER.exe SERVER.py LOCALE_DIR
# The desktop start-up of the Windows build (Qt's TLS there is Windows' own,
# Schannel, as Wine implements it) polls the test service on 127.0.0.1 for
# real, its authority named only in deployment.json's remote_config_ca_bundle
# and in no store of the system: the poll completes and the configuration is
# cached under %APPDATA%; with another authority in the bundle, or the
# service's certificate expired, it is refused and nothing is cached, the
# reason in the log file beside the cache.
set -euo pipefail
driver=$(realpath "$1") server=$(realpath "$2") locale_dir=${3:+$(realpath "$3")}
started=$SECONDS
# shellcheck source=tests/support/wine_prefix.sh
source "$(dirname "$0")/../support/wine_prefix.sh"
fail() { echo "FAIL: $*" >&2; exit 1; }
command -v python3 >/dev/null || { echo "SKIPPED: no python3 for the test service"; exit 77; }

# The service's authority and certificates, and another authority.
(cd "$work" && set -e
    openssl req -x509 -newkey rsa:2048 -nodes -keyout ca.key -out ca.pem -days 2 \
        -subj "/CN=Brenvald Test Service CA" -addext basicConstraints=critical,CA:TRUE
    openssl req -x509 -newkey rsa:2048 -nodes -keyout other.key -out other.pem -days 2 \
        -subj "/CN=Another CA" -addext basicConstraints=critical,CA:TRUE
    openssl req -newkey rsa:2048 -nodes -keyout server.key -out server.csr -subj /CN=127.0.0.1
    printf 'subjectAltName=IP:127.0.0.1\nbasicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n' > ext.cnf
    openssl x509 -req -in server.csr -CA ca.pem -CAkey ca.key -CAcreateserial -days 2 -extfile ext.cnf -out server.pem
    openssl x509 -req -in server.csr -CA ca.pem -CAkey ca.key -CAcreateserial -days -1 -extfile ext.cnf -out expired.pem
) >"$work/openssl.log" 2>&1 || { cat "$work/openssl.log" >&2; fail "openssl"; }
mkdir -p "$work/state"
printf '%s' '{"status": 200, "body": "{\"success\": true, \"config\": {\"global_active\": true, \"latest_version\": \"1.0.0\", \"expires_at\": \"2099-01-01T00:00:00\"}}"}' \
    >"$work/state/response.json"
python3 "$server" --cert "$work/server.pem" --key "$work/server.key" --state "$work/state" \
    --expired-cert "$work/expired.pem" >"$work/ports" 2>"$work/server.log" &
server_pid=$!
cleanup_pids+=("$server_pid")
for _ in $(seq 1 100); do [ -s "$work/ports" ] && break; sleep 0.1; done
[ -s "$work/ports" ] || { cat "$work/server.log" >&2; fail "the test service did not start"; }
port() { python3 -c "import json,sys; print(json.load(open(sys.argv[1]))[sys.argv[2]])" "$work/ports" "$1"; }
https=$(port https) expired=$(port https_expired)

export WINEPREFIX=$prefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree=;mshtml=" USER=משה LANG=he_IL.UTF-8
[ -n "$locale_dir" ] && [ -d "$locale_dir/he_IL.UTF-8" ] && export LOCPATH=$locale_dir
unset DISPLAY WINEARCH
unset https_proxy http_proxy all_proxy HTTPS_PROXY HTTP_PROXY BRENVALD_REMOTE_CONFIG_URL \
    BRENVALD_REMOTE_CONFIG_TOKEN BRENVALD_REMOTE_CONFIG_CA_BUNDLE
wineboot --init >"$work/wineboot.log" 2>&1 || { cat "$work/wineboot.log" >&2; fail "wineboot"; }
wine reg add 'HKCU\Environment' /v QT_QPA_PLATFORM /d offscreen /f </dev/null >/dev/null 2>&1
wineserver --wait
velmora=$prefix/drive_c/users/$USER/AppData/Roaming/Velmora
setup_done=$SECONDS

failures=0
# poll NAME PORT BUNDLE: the start-up from a program folder with that deployment.
poll() {
    local dir=$work/$1 status=0
    mkdir -p "$dir"
    cp "$driver" "$dir/startup_driver.exe"
    cp "$work/$3" "$dir/config-ca.pem"
    printf '{"remote_config_url": "https://127.0.0.1:%s/api.php", "remote_config_token": "test_token_abcdefghij_123", "remote_config_ca_bundle": "config-ca.pem"}\n' \
        "$2" >"$dir/deployment.json"
    rm -rf "$velmora"
    (cd "$dir" && timeout 120 wine "$dir/startup_driver.exe" </dev/null >"$dir/out" 2>&1) || status=$?
    tr -d '\r' <"$dir/out" >"$dir/out.txt"
    echo "$status" >"$dir/status"
}
check() {
    if [ "$2" -ne 0 ]; then echo "FAIL: $1" >&2; failures=$((failures + 1)); else echo "ok: $1"; fi
}

poll bundle "$https" ca.pem
r=0; [ "$(cat "$work/bundle/status")" -eq 0 ] && grep -q '2099-01-01' "$velmora/remote_config_cache.json" &&
    [ "$(wc -l <"$work/state/requests.jsonl")" -eq 1 ] && grep -q 'driver: window shown' "$work/bundle/out.txt" &&
    ! grep -qs 'שגיאה' "$velmora/remote_config.log" || r=1
check "a poll through Windows' TLS with the authority only in the bundle completes and is cached" $r
cp "$velmora/remote_config.log" "$work/bundle/log" 2>/dev/null || true

poll other "$https" other.pem
r=0; [ "$(cat "$work/other/status")" -eq 0 ] && [ ! -e "$velmora/remote_config_cache.json" ] &&
    grep -q 'שגיאה בבדיקת תצורה מרוחקת' "$velmora/remote_config.log" || r=1
check "another authority in the bundle: refused, nothing cached, the reason in the log file" $r
cp "$velmora/remote_config.log" "$work/other/log" 2>/dev/null || true

poll expired "$expired" ca.pem
r=0; [ "$(cat "$work/expired/status")" -eq 0 ] && [ ! -e "$velmora/remote_config_cache.json" ] &&
    grep -q 'שגיאה בבדיקת תצורה מרוחקת' "$velmora/remote_config.log" || r=1
check "the service's certificate expired: refused, nothing cached" $r
cp "$velmora/remote_config.log" "$work/expired/log" 2>/dev/null || true

if [ "$failures" -ne 0 ]; then
    for n in bundle other expired; do
        echo "--- $n: status $(cat "$work/$n/status")"
        grep -v '^wine: Read access' "$work/$n/out.txt" | head -n 15
        echo "--- $n: log file"; cat "$work/$n/log" 2>/dev/null | head -n 5
    done >&2
    fail "$failures checks failed"
fi
echo "the refused poll's line in the log file: $(tr '\n' ' ' <"$work/other/log" | cut -c1-300)"
echo "times: the prefix $((setup_done - started))s, three polls $((SECONDS - setup_done))s"
