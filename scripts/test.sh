#!/usr/bin/env bash
# Builds everything with warnings as errors and runs every test.
# Exits non-zero when the build or a test fails.
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
source "$here/scripts/install-deps.sh"
ppto_install_missing

build="${PPTO_TEST_BUILD_DIR:-$here/build-test}"
cmake -S "$here" -B "$build" -DPPTO_WERROR=ON >/dev/null
cmake --build "$build" -j"$(nproc)"
cd "$build"
ctest --output-on-failure -j"$(nproc)"
