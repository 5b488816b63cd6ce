#!/usr/bin/env bash
# Stores the demo budgets in each configuration below with one build of ppto
# and compares what each stored with what the first stored: every column of
# PTOM but the row key, the structure snapshot PTMC, the run log RRU but its
# id and time, and the report of both budgets. Each configuration gets a new
# database: `ppto demo` writes the company and runs both budgets, then both
# are run again with the configuration's arguments, so that what is compared
# is what those runs stored over an earlier budget. Prints the first
# differences and exits 1 when there are any.
# Usage: scripts/same_rows_stores.sh BUILD [EMPLOYEES]   (default: 60)
#   BUILD: a folder holding a ppto program; the PostgreSQL configurations use
#   the server of PPTO_TEST_PG_URI (scripts/pg_cluster.sh), and are skipped
#   with a note when it is not set.
set -euo pipefail
source "$(dirname "$0")/same_rows_lib.sh"
same_rows_usage 13 1 $#
ppto="$1/ppto"
employees="${2:-60}"
same_rows_programs "$ppto"

# One configuration a line: its name, its backend (sqlite: a new file;
# postgresql: a new database on the server of PPTO_TEST_PG_URI) and the
# arguments of `ppto run` for the second runs. The first is the one the
# others are compared with.
configurations=(
  "sqlite           sqlite     --jobs 1"
  "postgresql-jobs1 postgresql --jobs 1"
  "postgresql-jobs4 postgresql --jobs 4"
  "postgresql-jobs8 postgresql --jobs 8"
)

work="$(mktemp -d)"
databases=()
cleanup() {
  local name
  for name in "${databases[@]}"; do
    psql "$PPTO_TEST_PG_URI" -qXc "DROP DATABASE IF EXISTS $name" >/dev/null 2>&1 || true
  done
  rm -rf "$work"
}
trap cleanup EXIT

# A new database of `backend` for the configuration `name`; its name or URI.
new_database() {
  local name="$1" backend="$2" db
  case "$backend" in
    sqlite) echo "$work/$name.db" ;;
    postgresql)
      db="ppto_same_rows_$$_${name//-/_}"
      psql "$PPTO_TEST_PG_URI" -qXc "CREATE DATABASE $db" >/dev/null
      databases+=("$db")
      # The URI with the new database in place of the one it names.
      echo "$PPTO_TEST_PG_URI" | sed -E "s#^([a-z]+://[^/?]*)/[^?]*#\1/$db#"
      ;;
    *) echo "same_rows_stores: unknown backend $backend" >&2; return 2 ;;
  esac
}

status=0
first=""
for line in "${configurations[@]}"; do
  read -r name backend args <<< "$line"
  if [ "$backend" = postgresql ] && [ -z "${PPTO_TEST_PG_URI:-}" ]; then
    echo "skipped $name: PPTO_TEST_PG_URI is not set"
    continue
  fi
  new_database "$name" "$backend" > "$work/$name.where"
  db="$(cat "$work/$name.where")"
  "$ppto" demo --db "$db" --employees "$employees" > "$work/$name.demo"
  # shellcheck disable=SC2086  # the arguments are words of the line
  same_rows_dump "$ppto" "$db" "$work/$name" $args
  if [ -z "$first" ]; then
    first="$name"
    continue
  fi
  echo "$name against $first:"
  same_rows_compare "$work/$first" "$work/$name" PTOM PTMC RRU report || status=1
done
[ -n "$first" ] || { echo "same_rows_stores: no configuration could be run" >&2; exit 2; }
exit $status
