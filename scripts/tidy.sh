#!/usr/bin/env bash
# Runs clang-tidy with the checks of .clang-tidy over every source file of
# src/; exits non-zero on any finding.
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
source "$here/scripts/build-jobs.sh"
source "$here/scripts/install-deps.sh"
ppto_install_missing
ppto_install_missing clang-tidy
build="${PPTO_TIDY_BUILD:-$here/build-tidy}"
cmake -S "$here" -B "$build" -DCMAKE_EXPORT_COMPILE_COMMANDS=ON -DPPTO_BUILD_TESTS=OFF >/dev/null
# Generated sources must exist before they are read.
cmake --build "$build" -j"$(ppto_build_jobs)" >/dev/null
run-clang-tidy -p "$build" -j"$(nproc)" -quiet "$here/src/" >"$build/tidy.log" 2>&1 || {
  grep -E 'warning:|error:' "$build/tidy.log" | sed 's/\x1b\[[0-9;]*m//g' | sort -u >&2
  echo "tidy: findings above (full output in $build/tidy.log)" >&2
  exit 1
}
echo "tidy: no findings"
