#!/usr/bin/env bash
# Fuzzes with libFuzzer (clang, AddressSanitizer, UndefinedBehaviorSanitizer)
# recognition, loading and verification of signed documents (verify), the
# parse of a document as it is read against the parse of the whole (stream),
# or the remote configuration's answer and cache (remote_config).
#   scripts/fuzz.sh [SECONDS] [BUILD_DIR] [TARGET]   (600 s, build-fuzz, verify)
# (scripts/test.sh runs every target a short while in its clang build.)
# The corpus grows in BUILD_DIR/fuzz/corpus (corpus-remote_config) across
# runs; crash inputs land in BUILD_DIR/fuzz/artifacts. Exits 1 when the
# fuzzer found a crash.
set -euo pipefail
cd "$(dirname "$0")/.."
SECONDS_TO_RUN=${1:-600}
BUILD_DIR=${2:-build-fuzz}
TARGET=${3:-verify}
case "$BUILD_DIR" in /*) ;; *) BUILD_DIR="$PWD/$BUILD_DIR" ;; esac
OUT="$BUILD_DIR/fuzz"
case "$TARGET" in verify | stream | remote_config) ;; *) echo "unknown target $TARGET" >&2; exit 2 ;; esac

# clang and its sanitizer runtimes, when missing.
if ! command -v clang++ >/dev/null || ! dpkg-query -W -f='${Status}' libclang-rt-14-dev 2>/dev/null | grep -q "ok installed"; then
    SUDO=""
    [ "$(id -u)" -ne 0 ] && SUDO="sudo"
    DEBIAN_FRONTEND=noninteractive $SUDO apt-get -o DPkg::Lock::Timeout=600 install -y -qq \
        --no-install-recommends clang libclang-rt-14-dev
fi

# A build folder that is configured for fuzzing already (the test command's
# clang build, tests included) is kept as it is.
if ! grep -q '^BRENVALD_FUZZ:BOOL=ON' "$BUILD_DIR/CMakeCache.txt" 2>/dev/null; then
    CC=clang CXX=clang++ cmake -S . -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
        -DBRENVALD_FUZZ=ON -DBRENVALD_BUILD_TESTS=OFF -DBRENVALD_BUILD_BENCH=OFF >/dev/null
fi
cmake --build "$BUILD_DIR" -j"${BRENVALD_JOBS:-$(nproc)}" --target "${TARGET}_fuzzer"
FUZZER="$OUT/${TARGET}_fuzzer"
WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT

if [ "$TARGET" = remote_config ]; then
    SEEDS="$OUT/seeds-remote_config"
    CORPUS="$OUT/corpus-remote_config"
    rm -rf "$SEEDS"
    mkdir -p "$SEEDS" "$CORPUS" "$OUT/artifacts"
    cat >"$SEEDS/full.json" <<'JSON'
{"success": true, "config": {"global_active": true, "disable_message": "off", "min_version": "1.0",
 "latest_version": "2.0.1", "update_url": "https://example.org/d", "expires_at": "2030-01-01T00:00:00",
 "updates": [{"version": "2.0.1", "active": true, "becomes_required_date": "2030-01-01",
   "grace_period_days": 3, "download_url": "https://example.org/d"}, {"version": "x", "active": false}],
 "messages": [{"id": "m1", "title": "\u05e9\u05dc\u05d5\u05dd", "message": "<b>hi</b>", "type": "warning",
   "blocking": false, "action_text": "go", "action_url": "https://example.org", "expires_at": "2030-01-01T00:00:00"}]}}
JSON
    printf '{"success": "yes", "config": {}}' >"$SEEDS/success-text.json"
    printf '{"success": 1, "config": {"updates": [1]}}' >"$SEEDS/update-not-object.json"
    python3 -c 'print("{\"success\": true, \"config\": {\"pad\": " + "[" * 70 + "]" * 70 + "}}")' \
        >"$SEEDS/deep.json"
    DICT="$PWD/fuzz/remote_config.dict"
elif [ "$TARGET" = stream ]; then
    # "@@" stands for a long run of base64 text.
    SEEDS="$OUT/seeds-stream"
    CORPUS="$OUT/corpus-stream"
    DICT="$PWD/fuzz/verify.dict"
    rm -rf "$SEEDS"
    mkdir -p "$SEEDS" "$CORPUS" "$OUT/artifacts"
    printf '<?xml version="1.0"?>\n<r xmlns="urn:a" xmlns:p="urn:p"><p:i a="1"><d>@@</d><o>x</o></p:i></r>' \
        >"$SEEDS/one-run.xml"
    printf '<r><!-- @@ --><a b="@@">@@</a><![CDATA[@@]]><?pi @@?><i><d>@@&amp;@@</d>@@</i></r>' \
        >"$SEEDS/runs-everywhere.xml"
    printf '<r>\n <i>\n  <d>@@\n@@</d>\n </i>\n</r>\n' >"$SEEDS/lines.xml"
else
# The seeds are signed with the normal build's program (BRENVALD_SEED_BUILD,
# default build).
SEED_BUILD=${BRENVALD_SEED_BUILD:-build}
SIGN="$PWD/$SEED_BUILD/bin/brenvald-sign"
case "$SEED_BUILD" in /*) SIGN="$SEED_BUILD/bin/brenvald-sign" ;; esac
[ -x "$SIGN" ] || BUILD_DIR="$SEED_BUILD" bash scripts/build.sh
SEEDS="$OUT/seeds"
CORPUS="$OUT/corpus"
DICT="$PWD/fuzz/verify.dict"
rm -rf "$SEEDS"
mkdir -p "$SEEDS" "$CORPUS" "$OUT/artifacts"
export BRENVALD_CERT_STORE="$WORK/store"
"$SIGN" demo-cert --output "$WORK/cert.json" >/dev/null 2>"$WORK/sign.log"
# A parallel signature is another signer's: one certificate signs a document once.
"$SIGN" demo-cert --output "$WORK/cert2.json" >/dev/null 2>>"$WORK/sign.log"
sign() { "$SIGN" sign --cert-info "$WORK/cert.json" "$@" >/dev/null 2>>"$WORK/sign.log"; }
sign2() { "$SIGN" sign --cert-info "$WORK/cert2.json" "$@" >/dev/null 2>>"$WORK/sign.log"; }

printf '%%PDF-1.4\n1 0 obj << >> endobj\n%%%%EOF\n' >"$WORK/small.pdf"
cp resources/sample.pdf "$WORK/sample.pdf"
sign "$WORK/small.pdf" "$WORK/sample.pdf"
cp "$WORK/small.pdf.signed" "$SEEDS/single.xml"
cp "$WORK/sample.pdf.signed" "$SEEDS/single-sample.xml"
# --parallel and --on-top both write FILE.signed.signed.
sign2 --parallel "$WORK/small.pdf.signed"
mv "$WORK/small.pdf.signed.signed" "$SEEDS/parallel.xml"
sign --on-top "$WORK/small.pdf.signed"
mv "$WORK/small.pdf.signed.signed" "$SEEDS/on-top.xml"
cp "$SEEDS/parallel.xml" "$WORK/parallel.signed"
sign --on-top "$WORK/parallel.signed"
mv "$WORK/parallel.signed.signed" "$SEEDS/on-top-of-parallel.xml"

# Hostile inputs.
single="$SEEDS/single.xml"
head -c $(($(wc -c <"$single") / 2)) "$single" >"$SEEDS/truncated.xml"
sed '1a <!DOCTYPE sdoc:SignedRoot [<!ENTITY a "AAAA"><!ENTITY b "&a;&a;&a;&a;&a;&a;&a;&a;"><!ENTITY c "&b;&b;&b;&b;&b;&b;&b;&b;"><!ENTITY d "&c;&c;&c;&c;&c;&c;&c;&c;">]>' \
    "$single" | sed 's#<sdoc:FileName>[^<]*<#<sdoc:FileName>\&d;<#' >"$SEEDS/entities.xml"
sed '1a <!DOCTYPE sdoc:SignedRoot [<!ENTITY x SYSTEM "file:///etc/passwd">]>' "$single" |
    sed 's#<sdoc:FileName>[^<]*<#<sdoc:FileName>\&x;<#' >"$SEEDS/external-entity.xml"
# A second element carrying the referenced Id, ahead of the signed one.
id=$(grep -o '<sdoc:SignedInfo Id="[^"]*"' "$single" | head -1 | sed 's/.*Id="//; s/"$//')
sed "s#<sdoc:SigningAppInfo>#<sdoc:SignedInfo Id=\"$id\"><sdoc:Data>JVBERg==</sdoc:Data></sdoc:SignedInfo>&#" \
    "$single" >"$SEEDS/duplicate-id.xml"
cat >"$SEEDS/minimal.xml" <<'XML'
<?xml version="1.0"?>
<sdoc:SignedRoot xmlns:sdoc="urn:brenvald:xmldigsig:signed-document:1.0"><Signature xmlns="http://www.w3.org/2000/09/xmldsig#" Id="il-1"><SignedInfo><Reference URI="#il-2"/></SignedInfo></Signature></sdoc:SignedRoot>
XML
cp "$WORK/small.pdf" "$SEEDS/plain.pdf"
head -c 4096 /dev/urandom >"$SEEDS/binary"
printf '\xef\xbb\xbf<?xml version="1.0" encoding="UTF-16"?><sdoc:SignedRoot' >"$SEEDS/wrong-encoding.xml"
fi

# Undefined behaviour counts as a crash.
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-halt_on_error=1:print_stacktrace=1}
LOG="$OUT/fuzz-$TARGET.log"
set +e
"$FUZZER" -max_total_time="$SECONDS_TO_RUN" -timeout=10 -rss_limit_mb=2048 \
    -dict="$DICT" -artifact_prefix="$OUT/artifacts/" -print_final_stats=1 \
    "$CORPUS" "$SEEDS" 2>&1 | tee "$LOG"
rc=${PIPESTATUS[0]}
set -e

echo
grep -E '^#[0-9]+' "$LOG" | tail -1 || true
if [ "$rc" -ne 0 ]; then
    input=$(grep -o "Test unit written to .*" "$LOG" | tail -1 | sed 's/Test unit written to //')
    echo "The fuzzer stopped with status $rc; the input is ${input:-in $OUT/artifacts/}"
    echo "Reproduce: $FUZZER ${input:-$OUT/artifacts/FILE}"
    exit 1
fi
echo "No crash in $SECONDS_TO_RUN s; log in $LOG"
