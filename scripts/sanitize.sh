#!/usr/bin/env bash
# Builds everything with AddressSanitizer and UndefinedBehaviorSanitizer and
# runs the tests on SQLite under them. Exits non-zero on any finding.
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
source "$here/scripts/build-jobs.sh"
source "$here/scripts/install-deps.sh"
ppto_install_missing

build="${PPTO_SANITIZE_BUILD_DIR:-$here/build-sanitize}"
cmake -S "$here" -B "$build" -DPPTO_WERROR=ON -DPPTO_SANITIZE=ON -DCMAKE_BUILD_TYPE=Debug >/dev/null
cmake --build "$build" -j"$(ppto_build_jobs 1800)"
cd "$build"
export ASAN_OPTIONS="detect_leaks=1:abort_on_error=0:halt_on_error=1"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
# The PostgreSQL registrations need the cluster of scripts/test.sh; here they
# would only be skipped.
ctest --output-on-failure -j"$(nproc)" -LE postgresql
