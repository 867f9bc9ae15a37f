#!/usr/bin/env bash
# What one poll of the remote configuration client does with hostile answers
# of a service on 127.0.0.1 (the tests' stand-in): answers nested 60,000 and
# 40,000 deep, one 64 levels deep whose indented cache would pass the cap, and
# an answer dripped an octet a second. Each row: the poll's time, the cache's
# size after it (the good one of the poll before is 156 octets), the client's
# peak memory and its line. The drip takes the whole deadline (30 s); leave it
# out with NO_DRIP=1.
#   bench/bench_remote_hostile.sh [BUILD_DIR]
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD_DIR=${1:-build}
BIN="$PWD/$BUILD_DIR/bin"
[ -x "$BIN/remote_hostile_bench" ] || { echo "remote_hostile_bench is not built" >&2; exit 1; }
command -v /usr/bin/time >/dev/null || { apt-get install -y -qq time >/dev/null; }

source bench/remote_service.sh
url="https://127.0.0.1:$port/api.php"

# answer NAME: writes the stand-in's answer for the case NAME.
answer() {
    python3 - "$1" "$WORK/state/response.json" <<'PY'
import json, sys
name, out = sys.argv[1], sys.argv[2]
def ok(config):
    return json.dumps({"success": True, "config": config})
good = {"global_active": True, "min_version": "1.0.0", "latest_version": "1.0.0",
        "expires_at": "2099-01-01T00:00:00", "messages": [], "updates": []}
response = {"status": 200}
if name == "good":
    response["body"] = ok(good)
elif name.startswith("deep"):
    n = int(name[4:])
    response["body"] = '{"success": true, "config": {"pad": ' + "[" * n + "]" * n + "}}"
elif name == "wide64":
    inner = "[" + ",".join(["0"] * 70000) + "]"
    response["body"] = '{"success": true, "config": {"pad": ' + "[" * 61 + inner + "]" * 61 + "}}"
elif name == "drip":
    response["body"] = ok({"global_active": True, "pad": "x" * 40})
    response["drip"] = 1
open(out, "w").write(json.dumps(response))
print(len(response["body"]))
PY
}

printf "%-38s | %9s | %12s | %7s | %s\n" "answer" "poll" "cache after" "peak" "line"
cases="deep60000 deep40000 deep10000 wide64"
[ "${NO_DRIP:-0}" = 1 ] || cases="$cases drip"
for name in $cases; do
    answer good >/dev/null
    "$BIN/remote_hostile_bench" "$url" "$WORK/ca.pem" "$WORK/cache" >/dev/null
    bytes=$(answer "$name")
    /usr/bin/time -f "%M" -o "$WORK/time" \
        "$BIN/remote_hostile_bench" "$url" "$WORK/ca.pem" "$WORK/cache" >"$WORK/out"
    read -r ms size line <"$WORK/out"
    kb=$(tail -n 1 "$WORK/time")
    printf "%-38s | %6s ms | %8s B | %4s MB | %s\n" "$name ($bytes octets)" "$ms" "$size" \
        "$((kb / 1024))" "$line"
done
