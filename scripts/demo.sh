#!/usr/bin/env bash
# Builds ppto when needed, writes the sample company into a fresh SQLite
# database and generates its budget.
# Usage: scripts/demo.sh [DATABASE]   (default: build/sample.db)
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
source "$here/scripts/install-deps.sh"
ppto_install_missing

build="${PPTO_BUILD_DIR:-$here/build}"
cmake -S "$here" -B "$build" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" -j"$(nproc)" --target ppto_cli >/dev/null

db="${1:-$build/sample.db}"
mkdir -p "$(dirname "$db")"
rm -f "$db" "$db-wal" "$db-shm" "$db.clipboard.txt"
"$build/ppto" sample --db "$db" >/dev/null
"$build/ppto" run --db "$db" --budget MUESTRA2025 --yes

echo
echo "database: $db"
echo "run log:  $build/ppto log --db $db --budget MUESTRA2025"
