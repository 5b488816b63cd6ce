# What a database stores after the demo budgets, as files that compare byte
# for byte between two databases. Sourced by the same-rows scripts.
#
#   same_rows_dump PPTO DB OUT [RUN ARGS ...]
#     writes OUT.PTOM (every column but the row key), OUT.PTMC, OUT.RRU (but
#     its id and time) and OUT.report (both budgets by employee); with RUN
#     ARGS, both budgets are run again with them (`ppto run ARGS`) first,
#     their output in OUT.runs.
#   same_rows_compare A B PART ...
#     prints "same" or "DIFFERS" (and the first differences) for each part;
#     returns 1 when any differs.

same_rows_budgets=(PPTO2027 PPTO2027P)

# Prints the calling script's opening comment, up to its line LAST, and exits
# 2 unless it was given at least MIN arguments.
#   same_rows_usage LAST MIN "$#"
same_rows_usage() {
  if [ "$3" -lt "$2" ]; then
    sed -n "2,$1p" "$0" | sed 's/^# \{0,1\}//'
    exit 2
  fi
}

# Exits 2 unless every one of the programs named can be run.
same_rows_programs() {
  local p
  for p in "$@"; do
    [ -x "$p" ] || { echo "$(basename "$0" .sh): $p is not a program" >&2; exit 2; }
  done
}

# CSV on standard input without the named columns, on standard output, the
# rows sorted (the export's order is that of the row keys, which depend on
# the time each row was stored).
same_rows_drop_columns() {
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

same_rows_dump() {
  local ppto="$1" db="$2" out="$3"
  shift 3
  local budget
  if [ $# -gt 0 ]; then
    for budget in "${same_rows_budgets[@]}"; do
      "$ppto" run --db "$db" --budget "$budget" --yes --quiet "$@" >> "$out.runs" 2>&1 ||
        { cat "$out.runs" >&2; return 1; }
    done
  fi
  "$ppto" export --db "$db" --table PTOM | same_rows_drop_columns CONSECUTIVO > "$out.PTOM"
  "$ppto" export --db "$db" --table PTMC | same_rows_drop_columns > "$out.PTMC"
  "$ppto" export --db "$db" --table RRU | same_rows_drop_columns ID FECHA > "$out.RRU"
  : > "$out.report"
  for budget in "${same_rows_budgets[@]}"; do
    "$ppto" report --db "$db" --budget "$budget" --by employee --format csv >> "$out.report"
  done
}

same_rows_compare() {
  local a="$1" b="$2" part status=0
  shift 2
  for part in "$@"; do
    if cmp -s "$a.$part" "$b.$part"; then
      echo "same    $part ($(($(wc -l < "$a.$part") - 1)) rows)"
    else
      echo "DIFFERS $part"
      diff "$a.$part" "$b.$part" | head -20
      status=1
    fi
  done
  return $status
}
