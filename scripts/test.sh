#!/usr/bin/env bash
# Builds everything with warnings as errors and runs every test: once on
# SQLite and once on a throwaway PostgreSQL cluster (reported as skipped when
# no PostgreSQL server can be had). Exits non-zero when the build or a test
# fails.
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
source "$here/scripts/build-jobs.sh"
source "$here/scripts/install-deps.sh"
ppto_install_missing
# The server only runs the tests; without it they are skipped, not failed.
ppto_install_missing postgresql ||
  echo "test: the postgresql package could not be installed; its tests will be skipped" >&2
ppto_install_missing nginx ||
  echo "test: the nginx package could not be installed; the tests through it will be skipped" >&2
ppto_install_missing "${ppto_browser_packages[@]}" ||
  echo "test: chromium, chromium-driver or python3-selenium could not be installed; the browser test will be skipped" >&2

build="${PPTO_TEST_BUILD_DIR:-$here/build-test}"
cmake -S "$here" -B "$build" -DPPTO_WERROR=ON >/dev/null
cmake --build "$build" -j"$(ppto_build_jobs)"

source "$here/scripts/pg_cluster.sh"
trap pg_cluster_stop EXIT
pg_cluster_start || true
cd "$build"
ctest --output-on-failure -j"$(nproc)"
if [ -n "${PPTO_TEST_PG_URI:-}" ]; then
  # SQLite and every way of running on PostgreSQL store the same rows.
  "$here/scripts/same_rows_stores.sh" "$build"
  # The server is stopped and started again by this one: alone, after the rest.
  PPTO_TEST_SERVER_STOP=1 ctest --output-on-failure -R '^pg\.ServerStopped\.'
fi
