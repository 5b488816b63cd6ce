#!/usr/bin/env bash
# Kills budget runs with SIGKILL at random moments and checks after every kill
# that the database is sound and that budget PPTO2027 is whole: exactly the
# earlier budget (the kill came before the commit) or exactly the new one (the
# same rows under new keys), never missing, doubled or mixed rows.
#
# Builds ppto when needed (as scripts/demo.sh does), writes the demo company
# with EMPLOYEES employees into a temporary SQLite file (`ppto demo` also runs
# both demo budgets) and keeps PPTO2027's PTOM rows (every column but the row
# key CONSECUTIVO) and its PTMC snapshot as the reference. One clean run is
# timed; each kill then comes after a delay drawn uniformly from 0 to 1.1
# times that duration, so some kills land after the run has ended. Every 10
# kills, and at the end, one run goes to completion and is checked as well.
#
# Usage: scripts/kill_campaign.sh N [EMPLOYEES]      (EMPLOYEES: 2000)
# Environment:
#   PPTO_BUILD_DIR  build folder (default: build)
#   KILL_SEED       seed of the delays, to repeat a campaign (default: random)
#   KILL_KEEP=1     keep the temporary folder after a campaign that passed
#   TMPDIR          where the temporary folder goes
# On a failure the temporary folder is kept with the database exactly as the
# kill left it (the checks open it read-only), the dumps and the run's output.
set -euo pipefail

usage="usage: scripts/kill_campaign.sh N [EMPLOYEES]"
if [ "$#" -lt 1 ] || [ "$#" -gt 2 ]; then echo "$usage" >&2; exit 2; fi
kills="$1"
employees="${2:-2000}"
[[ "$kills" =~ ^[1-9][0-9]*$ ]] || { echo "kill campaign: N must be a positive number ($usage)" >&2; exit 2; }
[[ "$employees" =~ ^[1-9][0-9]*$ ]] || { echo "kill campaign: EMPLOYEES must be a positive number ($usage)" >&2; exit 2; }

here="$(cd "$(dirname "$0")/.." && pwd)"
source "$here/scripts/install-deps.sh"

if ! command -v sqlite3 >/dev/null; then
  if [ "$(id -u)" = 0 ]; then
    ppto_install_missing sqlite3
  fi
  if ! command -v sqlite3 >/dev/null; then
    echo "kill campaign: the sqlite3 command-line tool is missing (Debian package sqlite3); install it, or run this as root to have it installed" >&2
    exit 2
  fi
fi

ppto_install_missing
build="${PPTO_BUILD_DIR:-$here/build}"
cmake -S "$here" -B "$build" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" -j"$(nproc)" --target ppto_cli >/dev/null
ppto="$build/ppto"

budget=PPTO2027
work="$(mktemp -d "${TMPDIR:-/tmp}/ppto-kills.XXXXXX")"
db="$work/budget.db"
run_pid=""
passed=0

finish() {
  if [ -n "$run_pid" ]; then
    kill -KILL "$run_pid" 2>/dev/null || true
    wait "$run_pid" 2>/dev/null || true
  fi
  if [ "$passed" = 1 ] && [ "${KILL_KEEP:-0}" != 1 ]; then
    rm -rf "$work"
  else
    echo "kill campaign: files kept in $work" >&2
  fi
}
trap finish EXIT
trap 'echo "kill campaign: interrupted" >&2; exit 130' INT TERM

if [ -n "${KILL_SEED:-}" ]; then
  [[ "$KILL_SEED" =~ ^[0-9]+$ ]] || { echo "kill campaign: KILL_SEED must be a number" >&2; exit 2; }
  seed="$KILL_SEED"
else
  seed=$(((RANDOM << 15) | RANDOM))
fi
RANDOM=$seed

now_ms() { date +%s%3N; }
started_ms=$(now_ms)

# The checks open the database read-only: they read a killed run's
# write-ahead log but never checkpoint it, so a failure leaves the files as
# the kill left them.
sql() { sqlite3 -readonly -batch -bail "$db" "$@"; }

echo "kill campaign: $kills kills, $employees employees, seed $seed, in $work"
"$ppto" demo --db "$db" --employees "$employees" >"$work/demo.log" 2>&1 ||
  { echo "kill campaign: ppto demo failed (see $work/demo.log)" >&2; exit 1; }

ptom_columns=$(sql "SELECT group_concat(name, ',') FROM pragma_table_info('PTOM') WHERE name <> 'CONSECUTIVO'")
ptom_order=$(seq -s, 1 "$(sql "SELECT count(*) FROM pragma_table_info('PTOM') WHERE name <> 'CONSECUTIVO'")")
ptmc_order=$(seq -s, 1 "$(sql "SELECT count(*) FROM pragma_table_info('PTMC')")")
[ -n "$ptom_columns" ] || { echo "kill campaign: no PTOM table in $db" >&2; exit 1; }

# dump NAME: the budget's rows without their keys, its snapshot and its keys
# into NAME.rows, NAME.ptmc and NAME.keys.
dump() {
  sql "SELECT $ptom_columns FROM PTOM WHERE PRESUPUESTO = '$budget' ORDER BY $ptom_order" >"$work/$1.rows"
  sql "SELECT * FROM PTMC WHERE PRESUPUESTO = '$budget' ORDER BY $ptmc_order" >"$work/$1.ptmc"
  sql "SELECT CONSECUTIVO FROM PTOM WHERE PRESUPUESTO = '$budget' ORDER BY 1" >"$work/$1.keys"
}

dump reference
ref_rows=$(wc -l <"$work/reference.rows")
[ "$ref_rows" -gt 0 ] || { echo "kill campaign: the demo left $budget without rows" >&2; exit 1; }
cp "$work/reference.keys" "$work/earlier.keys"

fail() {
  echo "kill campaign: FAILED at $1: $2" >&2
  exit 1
}

# Why the rows in NAME.rows are not the reference's: counts, rows missing and
# rows extra (compared as plain sorted lines).
describe_rows() {
  local missing extra
  missing=$(LC_ALL=C comm -23 <(LC_ALL=C sort "$work/reference.rows") <(LC_ALL=C sort "$work/$1.rows") | wc -l)
  extra=$(LC_ALL=C comm -13 <(LC_ALL=C sort "$work/reference.rows") <(LC_ALL=C sort "$work/$1.rows") | wc -l)
  echo "$(wc -l <"$work/$1.rows") PTOM rows where the budget has $ref_rows; $missing missing, $extra extra (doubled or foreign)"
}

# check WHERE: the database passes its integrity check and the budget is the
# reference, under the earlier keys (state=kept) or under all-new keys
# (state=replaced); anything else ends the campaign.
state=""
check() {
  local where="$1" integrity common
  integrity=$(sql "PRAGMA integrity_check" 2>&1) || true
  [ "$integrity" = ok ] || fail "$where" "PRAGMA integrity_check says: $(echo "$integrity" | head -3 | tr '\n' ' ')"
  dump now
  cmp -s "$work/now.rows" "$work/reference.rows" ||
    fail "$where" "the budget is neither the earlier one nor the new one: $(describe_rows now)"
  cmp -s "$work/now.ptmc" "$work/reference.ptmc" ||
    fail "$where" "the PTMC snapshot is not the budget's: $(wc -l <"$work/now.ptmc") rows where it has $(wc -l <"$work/reference.ptmc")"
  if cmp -s "$work/now.keys" "$work/earlier.keys"; then
    state=kept
  else
    common=$(LC_ALL=C comm -12 "$work/earlier.keys" "$work/now.keys" | wc -l)
    [ "$common" -eq 0 ] ||
      fail "$where" "the rows mix the earlier run's keys and new ones ($common of $(wc -l <"$work/now.keys") keys from before)"
    state=replaced
    cp "$work/now.keys" "$work/earlier.keys"
  fi
}

clean_runs=0
# clean_run WHERE: one run to completion, checked; sets run_ms.
clean_run() {
  local t0 status=0
  t0=$(now_ms)
  "$ppto" run --db "$db" --budget "$budget" --yes --quiet >"$work/run.log" 2>&1 || status=$?
  run_ms=$(($(now_ms) - t0))
  [ "$status" -eq 0 ] || fail "$1" "the run ended with status $status: $(tail -1 "$work/run.log")"
  check "$1"
  [ "$state" = replaced ] || fail "$1" "the run ended normally but the budget still has its earlier rows"
  clean_runs=$((clean_runs + 1))
}

clean_run "the timed clean run"
max_delay_ms=$((run_ms * 11 / 10))
echo "clean run: $run_ms ms, $ref_rows PTOM rows; delays from 0 to $max_delay_ms ms"

during=0
after_commit=0
for ((i = 1; i <= kills; i++)); do
  delay_ms=$((((RANDOM << 15) | RANDOM) % (max_delay_ms + 1)))
  delay=$(printf '%d.%03d' $((delay_ms / 1000)) $((delay_ms % 1000)))
  where="kill $i/$kills (delay $delay s)"
  "$ppto" run --db "$db" --budget "$budget" --yes --quiet >"$work/run.log" 2>&1 &
  run_pid=$!
  sleep "$delay"
  kill -KILL "$run_pid" 2>/dev/null || true
  status=0
  { wait "$run_pid"; } 2>/dev/null || status=$?
  run_pid=""
  check "$where"
  case "$status:$state" in
    137:kept)
      during=$((during + 1))
      outcome="killed mid-run, earlier budget kept" ;;
    137:replaced)
      during=$((during + 1))
      after_commit=$((after_commit + 1))
      outcome="killed after its commit, new budget whole" ;;
    0:replaced)
      outcome="had finished, new budget whole" ;;
    0:kept)
      fail "$where" "the run ended normally but the budget still has its earlier rows" ;;
    *)
      fail "$where" "the run ended with status $status: $(tail -1 "$work/run.log")" ;;
  esac
  echo "kill $i/$kills  delay $delay s  $outcome"
  if ((i % 10 == 0 || i == kills)); then
    clean_run "the clean run after kill $i"
    echo "clean run after kill $i: $run_ms ms, budget whole"
  fi
done

elapsed_s=$((($(now_ms) - started_ms) / 1000))
passed=1
echo "kill campaign: $kills kills, $during during a run ($after_commit of them after its commit), all left the budget whole; $clean_runs clean runs; $((elapsed_s / 60)) min $((elapsed_s % 60)) s"
