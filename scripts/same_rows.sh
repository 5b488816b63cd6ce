#!/usr/bin/env bash
# Runs the demo budget with two builds of ppto and compares what each stored:
# every column of PTOM but the row key, the structure snapshot PTMC, the run
# log RRU but its id and time, and the report of both budgets. Prints the
# first differences and exits 1 when there are any.
# Usage: scripts/same_rows.sh BUILD_A BUILD_B [EMPLOYEES]   (default: 2000)
#   BUILD_A, BUILD_B: folders holding a ppto program (build dirs)
set -euo pipefail
if [ $# -lt 2 ]; then
  sed -n '2,8p' "$0" | sed 's/^# \{0,1\}//'
  exit 2
fi
a="$1/ppto"
b="$2/ppto"
employees="${3:-2000}"
for p in "$a" "$b"; do
  [ -x "$p" ] || { echo "same_rows: $p is not a program" >&2; exit 2; }
done
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

# CSV on standard input without the named columns, on standard output, the
# rows sorted (the export's order is that of the row keys, which depend on
# the time each row was stored).
drop_columns() {
  python3 -c '
import csv, sys
drop = {c.upper() for c in sys.argv[1:]}
r = csv.reader(sys.stdin)
w = csv.writer(sys.stdout, lineterminator="\n")
head = next(r, None)
if head is None:
    sys.exit(0)
keep = [i for i, c in enumerate(head) if c.upper() not in drop]
w.writerow([head[i] for i in keep])
for row in sorted([row[i] for i in keep] for row in r):
    w.writerow(row)
' "$@"
}

dump() {
  local ppto="$1" db="$2" out="$3"
  "$ppto" demo --db "$db" --employees "$employees" > "$out.demo"
  "$ppto" export --db "$db" --table PTOM | drop_columns CONSECUTIVO > "$out.PTOM"
  "$ppto" export --db "$db" --table PTMC > "$out.PTMC"
  "$ppto" export --db "$db" --table RRU | drop_columns ID FECHA > "$out.RRU"
  for budget in PPTO2027 PPTO2027P; do
    "$ppto" report --db "$db" --budget "$budget" --by employee --format csv >> "$out.report"
  done
}

dump "$a" "$work/a.db" "$work/a"
dump "$b" "$work/b.db" "$work/b"
status=0
for part in PTOM PTMC RRU report; do
  if cmp -s "$work/a.$part" "$work/b.$part"; then
    echo "same    $part ($(($(wc -l < "$work/a.$part") - 1)) rows)"
  else
    echo "DIFFERS $part"
    diff "$work/a.$part" "$work/b.$part" | head -20
    status=1
  fi
done
exit $status
