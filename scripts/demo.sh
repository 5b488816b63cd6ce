#!/usr/bin/env bash
# Builds ppto when needed, writes the demo company into an SQLite database
# (once: a second call reuses it), generates its budget and prints a summary
# by concept and month and where the database and the report page are.
# Usage: scripts/demo.sh [DATABASE [EMPLOYEES]]   (default: build/demo.db, 200)
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
source "$here/scripts/build-jobs.sh"
source "$here/scripts/install-deps.sh"
ppto_install_missing

build="${PPTO_BUILD_DIR:-$here/build}"
cmake -S "$here" -B "$build" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" -j"$(ppto_build_jobs)" --target ppto_cli >/dev/null

db="${1:-$build/demo.db}"
employees="${2:-200}"
mkdir -p "$(dirname "$db")"
"$build/ppto" demo --db "$db" --employees "$employees"
echo "run log:  $build/ppto log --db $db --budget PPTO2027 --tail 20"
