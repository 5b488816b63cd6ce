#!/usr/bin/env bash
# Builds the libFuzzer targets with clang and runs each for a bounded time.
# Usage: scripts/fuzz.sh [SECONDS_PER_TARGET]   (default 30)
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
source "$here/scripts/build-jobs.sh"
seconds="${1:-30}"
if ! command -v clang++ >/dev/null || ! dpkg -s libclang-rt-14-dev >/dev/null 2>&1; then
  if [ "$(id -u)" = 0 ]; then
    apt-get install -y clang libclang-rt-14-dev >/dev/null || { apt-get update >/dev/null && apt-get install -y clang libclang-rt-14-dev >/dev/null; }
  else
    echo "fuzz: clang and libclang-rt-14-dev are needed; skipped" >&2
    exit 0
  fi
fi
build="${PPTO_FUZZ_BUILD:-$here/build-fuzz}"
CC=clang CXX=clang++ cmake -S "$here" -B "$build" -DPPTO_FUZZ=ON -DPPTO_BUILD_TESTS=OFF \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" -j"$(ppto_build_jobs 1800)" --target fuzz_targets >/dev/null
status=0
for target in "$build"/fuzz/fuzz_*; do
  [ -x "$target" ] || continue
  name="$(basename "$target")"
  corpus="$here/fuzz/corpus/${name#fuzz_}"
  mkdir -p "$build/corpus/$name"
  dirs=("$build/corpus/$name")
  [ -d "$corpus" ] && dirs+=("$corpus")
  if "$target" -max_total_time="$seconds" -max_len=4096 -timeout=10 "${dirs[@]}" \
      >"$build/$name.log" 2>&1; then
    echo "fuzz: $name ran ${seconds}s with no crash"
  else
    echo "fuzz: $name FAILED (see $build/$name.log)" >&2
    tail -n 30 "$build/$name.log" >&2
    status=1
  fi
done
exit $status
