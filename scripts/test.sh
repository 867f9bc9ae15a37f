#!/usr/bin/env bash
# Everything a fresh Debian 12 machine needs to run every test: packages,
# configure, build, ctest.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh
bash scripts/build.sh
ctest --test-dir "${BUILD_DIR:-build}" --output-on-failure -j"$(nproc)"
