#!/usr/bin/env bash
# Everything a fresh Debian 12 machine needs to run every test: packages,
# configure, build, ctest; then the Windows suite (scripts/windows-build.sh:
# MinGW-w64 cross build, tests under Wine). BRENVALD_SKIP_WINDOWS=1 leaves the
# Windows suite out, for a quick local run.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh
bash scripts/build.sh
ctest --test-dir "${BUILD_DIR:-build}" --output-on-failure -j"${BRENVALD_JOBS:-$(nproc)}"
if [ "${BRENVALD_SKIP_WINDOWS:-0}" != 1 ]; then
    bash scripts/windows-build.sh
fi
