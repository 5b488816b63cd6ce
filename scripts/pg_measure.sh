#!/usr/bin/env bash
# Times complete runs of the demo budget on a PostgreSQL server against the
# COPY floor of the same rows, and dumps what the run stored for comparing two
# builds.
#
#   scripts/pg_measure.sh PPTO URI EMPLOYEES OUT [REPEATS]
#
# PPTO is the ppto program to measure, URI a postgresql:// URI of a server
# (scripts/pg_cluster.sh starts a throwaway one), OUT a folder for the
# results. In a new schema of its own, the demo company of EMPLOYEES employees
# is written and its budget generated once (not timed); then, REPEATS times
# (default 3), the budget's stored rows are emptied and the budget is run
# again under /usr/bin/time -v, and the rows it stored are copied with COPY
# into a new table LIKE PTOM INCLUDING ALL (same columns and indexes), in one
# transaction. Prints one line per repeat: run seconds, floor seconds, their
# ratio, microseconds per row and the run's peak resident memory. OUT gets
# the rows of PTOM (every column but the row key CONSECUTIVO), of PTMC and the
# run log's messages, sorted, for `diff -r` between the OUTs of two builds.
# PPTO_MEASURE_TRACE=1 runs with --trace, so that the run log holds every
# trace line (for comparing, not for timing).
set -euo pipefail
ppto="$1"
uri="$2"
employees="$3"
out="$4"
repeats="${5:-3}"
budget=PPTO2027
schema="ppto_measure_$$"
trace=${PPTO_MEASURE_TRACE:+--trace}
mkdir -p "$out"

sql() { psql -X -q -v ON_ERROR_STOP=1 "$uri" "$@"; }
sep=$([[ "$uri" == *\?* ]] && echo '&' || echo '?')
db="${uri}${sep}options=-csearch_path%3D${schema}"

sql -c "DROP SCHEMA IF EXISTS $schema CASCADE; CREATE SCHEMA $schema"
trap 'sql -c "DROP SCHEMA IF EXISTS $schema CASCADE" >/dev/null 2>&1 || true' EXIT
"$ppto" demo --db "$db" --employees "$employees" >"$out/demo.txt"

in_schema() { psql -X -q -v ON_ERROR_STOP=1 "$db" "$@"; }
columns=$(in_schema -At -c "SELECT string_agg(column_name, ',' ORDER BY ordinal_position)
  FROM information_schema.columns WHERE table_schema = '$schema' AND table_name = 'ptom'
  AND column_name <> 'consecutivo'")

for i in $(seq 1 "$repeats"); do
  in_schema -c "TRUNCATE PTOM, PTMC, RRU"
  /usr/bin/time -v "$ppto" run --db "$db" --budget "$budget" --yes --quiet $trace \
    2>"$out/time-$i.txt" >/dev/null
  run=$(awk -F': ' '/Elapsed \(wall clock\)/ {
    n = split($2, p, ":"); s = 0; for (k = 1; k <= n; ++k) s = s * 60 + p[k]; print s }' \
    "$out/time-$i.txt")
  peak=$(awk -F': ' '/Maximum resident set size/ { printf "%.1f", $2 / 1024 }' "$out/time-$i.txt")
  rows=$(in_schema -At -c "SELECT COUNT(*) FROM PTOM")
  in_schema -c "\\copy PTOM TO '$out/ptom.copy'"
  in_schema -c "SET client_min_messages = warning; DROP TABLE IF EXISTS floor_ptom; CREATE TABLE floor_ptom (LIKE PTOM INCLUDING ALL)"
  start=$(date +%s.%N)
  in_schema -1 -c "\\copy floor_ptom FROM '$out/ptom.copy'"
  end=$(date +%s.%N)
  floor=$(echo "$end - $start" | bc -l)
  in_schema -c "DROP TABLE floor_ptom"
  awk -v r="$run" -v f="$floor" -v n="$rows" -v p="$peak" -v i="$i" 'BEGIN {
    printf "repeat %d: run %.2f s, floor %.2f s, run/floor %.2f, %.1f us/row (floor %.1f), %d rows, peak %s MiB\n",
      i, r, f, r / f, r * 1e6 / n, f * 1e6 / n, n, p }'
done
rm -f "$out/ptom.copy"

in_schema -c "\\copy (SELECT $columns FROM PTOM ORDER BY $columns) TO '$out/ptom.rows'"
in_schema -c "\\copy (SELECT * FROM PTMC ORDER BY 1, 2) TO '$out/ptmc.rows'"
in_schema -c "\\copy (SELECT PROCESO, MENSAJE FROM RRU ORDER BY ID) TO '$out/rru.rows'"
