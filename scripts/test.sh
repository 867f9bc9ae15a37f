#!/usr/bin/env bash
# Everything a fresh Debian 12 machine needs to run every test: packages,
# then
#   1. the GCC build (BUILD_DIR, default build), warnings as errors, and its
#      ctest;
#   2. the clang build (CLANG_BUILD_DIR, default build-clang), warnings as
#      errors, with AddressSanitizer, UndefinedBehaviorSanitizer and the
#      fuzzers' coverage: its ctest is the sanitizer suite, and each fuzz
#      target runs FUZZ_SECONDS (20) on it;
#   3. the Windows suite (scripts/windows-build.sh: MinGW-w64 cross build,
#      tests under Wine).
# BRENVALD_SKIP_WINDOWS=1 leaves the Windows suite out and BRENVALD_SKIP_CLANG=1
# the clang build, for a quick local run. Each part's time is printed at the
# end.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=${BRENVALD_JOBS:-$(nproc)}
export BRENVALD_JOBS=$jobs
BUILD_DIR=${BUILD_DIR:-build}
CLANG_BUILD_DIR=${CLANG_BUILD_DIR:-build-clang}
FUZZ_SECONDS=${FUZZ_SECONDS:-20}
times=()
part() {  # part NAME COMMAND...: runs it and keeps its time
    local name=$1 start=$SECONDS
    shift
    "$@"
    times+=("$name $((SECONDS - start)) s")
}

part packages bash scripts/deps.sh
part "gcc build" env BUILD_DIR="$BUILD_DIR" bash scripts/build.sh -DBRENVALD_WERROR=ON
part "gcc tests" ctest --test-dir "$BUILD_DIR" --output-on-failure -j"$jobs"

if [ "${BRENVALD_SKIP_CLANG:-0}" != 1 ]; then
    # BRENVALD_FUZZ turns the sanitizers on and instruments every target, so
    # that one clang build serves the sanitizer suite and the fuzzers. The
    # benchmarks are left out: they time the GCC build.
    part "clang build" env CC=clang CXX=clang++ BUILD_DIR="$CLANG_BUILD_DIR" bash scripts/build.sh \
        -DBRENVALD_WERROR=ON -DBRENVALD_FUZZ=ON -DBRENVALD_BUILD_BENCH=OFF
    part "sanitizer tests" ctest --test-dir "$CLANG_BUILD_DIR" --output-on-failure -j"$jobs"
    for target in verify stream remote_config; do
        part "fuzz $target" env BRENVALD_SEED_BUILD="$BUILD_DIR" \
            bash scripts/fuzz.sh "$FUZZ_SECONDS" "$CLANG_BUILD_DIR" "$target"
    done
fi

if [ "${BRENVALD_SKIP_WINDOWS:-0}" != 1 ]; then
    part windows bash scripts/windows-build.sh
fi
printf 'Times: %s\n' "$(IFS=';'; echo "${times[*]}" | sed 's/;/; /g')"
