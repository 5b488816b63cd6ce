#!/usr/bin/env bash
# Runs the demo budget with two builds of ppto and compares what each stored:
# every column of PTOM but the row key, the structure snapshot PTMC, the run
# log RRU but its id and time, and the report of both budgets. Prints the
# first differences and exits 1 when there are any.
# Usage: scripts/same_rows.sh BUILD_A BUILD_B [EMPLOYEES]   (default: 2000)
#   BUILD_A, BUILD_B: folders holding a ppto program (build dirs)
set -euo pipefail
source "$(dirname "$0")/same_rows_lib.sh"
same_rows_usage 7 2 $#
a="$1/ppto"
b="$2/ppto"
employees="${3:-2000}"
same_rows_programs "$a" "$b"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

"$a" demo --db "$work/a.db" --employees "$employees" > "$work/a.demo"
same_rows_dump "$a" "$work/a.db" "$work/a"
"$b" demo --db "$work/b.db" --employees "$employees" > "$work/b.demo"
same_rows_dump "$b" "$work/b.db" "$work/b"
same_rows_compare "$work/a" "$work/b" PTOM PTMC RRU report
