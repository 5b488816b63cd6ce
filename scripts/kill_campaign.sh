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
#   DB              a PostgreSQL URI (postgresql://... or postgres://...): run
#                   the campaign there instead of in a temporary SQLite file
#   JOBS            runs use `ppto run --jobs JOBS` (default 1; above 1 needs DB)
#   KILL_LOCK_WAIT  PostgreSQL: seconds the server gets to end a killed
#                   client's sessions and free its lock (default 10)
# On a failure the temporary folder is kept with the database exactly as the
# kill left it (the checks open it read-only), the dumps and the run's output.
#
# On PostgreSQL (DB=...) the demo company is written into that database (use
# one nobody else uses: every client session in it other than the checks' own
# counts as the killed run's), the reference is read with psql, and after
# every kill the campaign first waits, at most KILL_LOCK_WAIT seconds, for the
# server to end the killed client's sessions and free the budget's advisory
# lock, then checks: the budget's PTOM rows (without CONSECUTIVO) and PTMC
# rows equal the reference, under the earlier keys or all-new ones; the rows
# of every other budget are unchanged (keys included); no prepared
# transaction is left; at most one load table is left (its name ends in
# `_load`, and it is the budget's), no part of a load is left on its own, and
# no load at all after a run that completed. Just before each kill the
# sessions of the run are looked at in pg_stat_activity and the kill is
# counted in the phase they show (most advanced first): switch (ALTER TABLE
# ... ATTACH PARTITION), commit, index (CREATE INDEX), load (COPY), start (the
# load being made or the statistics gathered), compute (a session in a
# transaction, none in one of those), outside (the process is there but none
# of its sessions is in a transaction: not yet connected or begun, or past
# its commit), finished (the process had ended).
# The look costs one psql start (some 20 ms) ahead of the kill. The database
# is left as the campaign ends; a failure leaves it as the kill left it.
#
#   source scripts/pg_cluster.sh && PPTO_PG_DURABLE=1 pg_cluster_start
#   DB=$PPTO_TEST_PG_URI JOBS=8 scripts/kill_campaign.sh 40 2000
#   pg_cluster_stop
# (docs/promises.md has the figures of such campaigns.)
set -euo pipefail

usage="usage: scripts/kill_campaign.sh N [EMPLOYEES]"
if [ "$#" -lt 1 ] || [ "$#" -gt 2 ]; then echo "$usage" >&2; exit 2; fi
kills="$1"
employees="${2:-2000}"
[[ "$kills" =~ ^[1-9][0-9]*$ ]] || { echo "kill campaign: N must be a positive number ($usage)" >&2; exit 2; }
[[ "$employees" =~ ^[1-9][0-9]*$ ]] || { echo "kill campaign: EMPLOYEES must be a positive number ($usage)" >&2; exit 2; }
uri="${DB:-}"
jobs="${JOBS:-1}"
lock_wait="${KILL_LOCK_WAIT:-10}"
[[ "$jobs" =~ ^[1-9][0-9]*$ ]] || { echo "kill campaign: JOBS must be a positive number" >&2; exit 2; }
[[ "$lock_wait" =~ ^[1-9][0-9]*$ ]] || { echo "kill campaign: KILL_LOCK_WAIT must be a positive number of seconds" >&2; exit 2; }
case "$uri" in
  "") [ "$jobs" = 1 ] || { echo "kill campaign: JOBS above 1 needs a PostgreSQL database (DB=postgresql://...)" >&2; exit 2; } ;;
  postgresql://* | postgres://*) ;;
  *) echo "kill campaign: DB must be a PostgreSQL URI (postgresql://...)" >&2; exit 2 ;;
esac

here="$(cd "$(dirname "$0")/.." && pwd)"
source "$here/scripts/install-deps.sh"

if [ -n "$uri" ]; then
  command -v psql >/dev/null || {
    echo "kill campaign: the psql command-line tool is missing (Debian package postgresql-client)" >&2
    exit 2
  }
elif ! command -v sqlite3 >/dev/null; then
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
if [ -n "$uri" ]; then db="$uri"; else db="$work/budget.db"; fi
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

run_args=(--db "$db" --budget "$budget" --yes --quiet)
[ "$jobs" = 1 ] || run_args+=(--jobs "$jobs")

if [ -n "$uri" ]; then
  # Every statement of the checks in one psql session of its own, unaligned,
  # tab-separated, without headers; the first error stops it.
  sql() { PGAPPNAME=ppto-kill-check psql -X -q -A -t -F $'\t' -v ON_ERROR_STOP=1 -d "$uri" -c "$@"; }
  # The URI as it may be shown: without its password.
  shown=$(printf '%s' "$uri" | sed -E 's#(://[^:/@]*):[^@]*@#\1:***@#; s#(password=)[^&]*#\1***#g')
  echo "kill campaign: $kills kills, $employees employees, seed $seed, on PostgreSQL $shown, --jobs $jobs, in $work"
else
  # The checks open the database read-only: they read a killed run's
  # write-ahead log but never checkpoint it, so a failure leaves the files as
  # the kill left them.
  sql() { sqlite3 -readonly -batch -bail "$db" "$@"; }
  echo "kill campaign: $kills kills, $employees employees, seed $seed, in $work"
fi
"$ppto" demo --db "$db" --employees "$employees" >"$work/demo.log" 2>&1 ||
  { echo "kill campaign: ppto demo failed (see $work/demo.log)" >&2; exit 1; }

if [ -n "$uri" ]; then
  # Column names as the server folds them; `ptom` is the partitioned ledger.
  columns_of() {
    sql "SELECT string_agg(column_name, ',' ORDER BY ordinal_position), count(*) FROM information_schema.columns WHERE table_schema = current_schema() AND table_name = '$1' AND column_name <> '${2:-}'"
  }
  IFS=$'\t' read -r ptom_columns ptom_count < <(columns_of ptom consecutivo)
  IFS=$'\t' read -r _ ptmc_count < <(columns_of ptmc)
  [ "$ptom_count" -gt 0 ] || { echo "kill campaign: no PTOM table in $shown" >&2; exit 1; }
  ptom_order=$(seq -s, 1 "$ptom_count")
  ptmc_order=$(seq -s, 1 "$ptmc_count")
  # The budget's partition of PTOM, as the engine names it (its code in hex),
  # and the load a run of it fills.
  part=$(sql "SELECT 'ptom_v' || encode(convert_to(upper('$budget'), 'UTF8'), 'hex')")
  load="${part}_load"
  key_order='CONSECUTIVO COLLATE "C"'
else
  ptom_columns=$(sql "SELECT group_concat(name, ',') FROM pragma_table_info('PTOM') WHERE name <> 'CONSECUTIVO'")
  ptom_order=$(seq -s, 1 "$(sql "SELECT count(*) FROM pragma_table_info('PTOM') WHERE name <> 'CONSECUTIVO'")")
  ptmc_order=$(seq -s, 1 "$(sql "SELECT count(*) FROM pragma_table_info('PTMC')")")
  [ -n "$ptom_columns" ] || { echo "kill campaign: no PTOM table in $db" >&2; exit 1; }
  key_order=1
fi

# dump NAME: the budget's rows without their keys, its snapshot and its keys
# into NAME.rows, NAME.ptmc and NAME.keys; on PostgreSQL also a digest of
# every other budget's rows (keys included) into NAME.others.
dump() {
  sql "SELECT $ptom_columns FROM PTOM WHERE PRESUPUESTO = '$budget' ORDER BY $ptom_order" >"$work/$1.rows"
  sql "SELECT * FROM PTMC WHERE PRESUPUESTO = '$budget' ORDER BY $ptmc_order" >"$work/$1.ptmc"
  sql "SELECT CONSECUTIVO FROM PTOM WHERE PRESUPUESTO = '$budget' ORDER BY $key_order" >"$work/$1.keys"
  if [ -n "$uri" ]; then
    local t
    for t in PTOM PTMC; do
      sql "SELECT '$t', count(*), md5(coalesce(string_agg(r::text, E'\n' ORDER BY r::text COLLATE \"C\"), '')) FROM $t r WHERE PRESUPUESTO IS DISTINCT FROM '$budget'"
    done >"$work/$1.others"
  fi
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

# PostgreSQL: the client sessions in the database other than the checks' own
# (pid, state, the start of the statement), and the advisory locks held in it.
pg_sessions() {
  sql "SELECT pid, state, left(regexp_replace(query, '\s+', ' ', 'g'), 160) FROM pg_stat_activity WHERE datname = current_database() AND backend_type = 'client backend' AND pid <> pg_backend_pid() ORDER BY pid"
}
pg_advisory_locks() {
  sql "SELECT l.pid, a.state, left(regexp_replace(a.query, '\s+', ' ', 'g'), 160) FROM pg_locks l LEFT JOIN pg_stat_activity a ON a.pid = l.pid WHERE l.locktype = 'advisory' AND l.granted AND l.database = (SELECT oid FROM pg_database WHERE datname = current_database()) ORDER BY 1"
}

# PostgreSQL, after a run has ended or been killed: waits, at most
# KILL_LOCK_WAIT seconds, for the server to end the run's sessions (it
# notices a dead client within a few seconds) and free the budget's advisory
# lock; sets settled_ms.
pg_settle() {
  local where="$1" t0 deadline locks sessions
  t0=$(now_ms)
  deadline=$((t0 + lock_wait * 1000))
  while :; do
    locks=$(pg_advisory_locks)
    sessions=$(pg_sessions)
    [ -z "$locks" ] && [ -z "$sessions" ] && break
    if [ "$(now_ms)" -ge "$deadline" ]; then
      [ -z "$locks" ] ||
        fail "$where" "$lock_wait s after the run ended a server process still holds an advisory lock: $(echo "$locks" | head -3 | tr '\t\n' ' ;')"
      fail "$where" "$lock_wait s after the run ended its server processes are still there: $(echo "$sessions" | head -3 | tr '\t\n' ' ;')"
    fi
    sleep 0.2
  done
  settled_ms=$(($(now_ms) - t0))
}

# PostgreSQL: what a run may leave besides the budget: no prepared
# transaction, no part of a load on its own, and at most the budget's load
# (none when `loads` is 0); sets left_load=1 when the load is there.
pg_leftovers() {
  local where="$1" loads="$2" found
  found=$(sql "SELECT gid FROM pg_prepared_xacts WHERE database = current_database()")
  [ -z "$found" ] || fail "$where" "prepared transactions are left: $(echo "$found" | tr '\n' ' ')"
  found=$(sql "SELECT relname FROM pg_class WHERE relnamespace = current_schema()::regnamespace AND relkind IN ('r', 'p') AND relname LIKE '%\_load\_%' AND NOT relispartition")
  [ -z "$found" ] || fail "$where" "parts of a load are left on their own: $(echo "$found" | head -3 | tr '\n' ' ')"
  found=$(sql "SELECT relname FROM pg_class WHERE relnamespace = current_schema()::regnamespace AND relkind IN ('r', 'p') AND relname LIKE '%\_load' ORDER BY 1")
  left_load=0
  [ -z "$found" ] && return 0
  [ "$loads" = 1 ] || fail "$where" "the completed run left load tables: $(echo "$found" | tr '\n' ' ')"
  [ "$found" = "$load" ] || fail "$where" "the load tables left are not one load of the budget ($load): $(echo "$found" | tr '\n' ' ')"
  left_load=1
}

# check WHERE [LOADS]: the database passes its integrity check (SQLite) or
# has nothing of the run left but at most LOADS (0 or 1, default 1) loads of
# the budget (PostgreSQL), every other budget is as it was, and the budget is
# the reference, under the earlier keys (state=kept) or under all-new keys
# (state=replaced); anything else ends the campaign.
state=""
check() {
  local where="$1" integrity common
  if [ -n "$uri" ]; then
    pg_settle "$where"
    pg_leftovers "$where" "${2:-1}"
  else
    integrity=$(sql "PRAGMA integrity_check" 2>&1) || true
    [ "$integrity" = ok ] || fail "$where" "PRAGMA integrity_check says: $(echo "$integrity" | head -3 | tr '\n' ' ')"
  fi
  dump now
  cmp -s "$work/now.rows" "$work/reference.rows" ||
    fail "$where" "the budget is neither the earlier one nor the new one: $(describe_rows now)"
  cmp -s "$work/now.ptmc" "$work/reference.ptmc" ||
    fail "$where" "the PTMC snapshot is not the budget's: $(wc -l <"$work/now.ptmc") rows where it has $(wc -l <"$work/reference.ptmc")"
  if [ -n "$uri" ]; then
    cmp -s "$work/now.others" "$work/reference.others" ||
      fail "$where" "the rows of other budgets changed: $(tr '\t\n' ' ;' <"$work/now.others") where they were $(tr '\t\n' ' ;' <"$work/reference.others")"
  fi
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

# PostgreSQL: the phase a run is in, from what its sessions are doing (the
# most advanced of them), read from each statement's whole text: a statement
# may begin with a savepoint and end with the step that tells the phase, and
# the server keeps only its first 1 kB (the switch begins by dropping the
# budget's partition).
phase_of_run() {
  kill -0 "$run_pid" 2>/dev/null || { echo finished; return; }
  sql "SELECT coalesce((array['outside', 'compute', 'start', 'load', 'index', 'commit', 'switch'])[max(CASE
         WHEN state = 'idle' THEN 1
         WHEN state <> 'active' THEN 2
         WHEN query ~* 'ATTACH PARTITION' OR query ~* '^\s*DROP TABLE IF EXISTS \w+_v[0-9a-f]+\s*;' THEN 7
         WHEN query ~* '^\s*COMMIT' THEN 6
         WHEN query ~* 'CREATE (UNIQUE )?INDEX' THEN 5
         WHEN query ~* '(^|;)\s*COPY\M' THEN 4
         WHEN query ~* '_load \(LIKE' OR query ~* '^\s*ANALYZE' THEN 3
         ELSE 2 END)], 'outside')
       FROM pg_stat_activity WHERE datname = current_database() AND backend_type = 'client backend' AND pid <> pg_backend_pid()" 2>/dev/null || echo unknown
}

clean_runs=0
# clean_run WHERE: one run to completion, checked; sets run_ms.
clean_run() {
  local t0 status=0
  t0=$(now_ms)
  "$ppto" run "${run_args[@]}" >"$work/run.log" 2>&1 || status=$?
  run_ms=$(($(now_ms) - t0))
  [ "$status" -eq 0 ] || fail "$1" "the run ended with status $status: $(tail -1 "$work/run.log")"
  check "$1" 0
  [ "$state" = replaced ] || fail "$1" "the run ended normally but the budget still has its earlier rows"
  clean_runs=$((clean_runs + 1))
}

clean_run "the timed clean run"
max_delay_ms=$((run_ms * 11 / 10))
echo "clean run: $run_ms ms, $ref_rows PTOM rows; delays from 0 to $max_delay_ms ms"

during=0
after_commit=0
loads_left=0
slowest_settle_ms=0
declare -A phases=()
for ((i = 1; i <= kills; i++)); do
  delay_ms=$((((RANDOM << 15) | RANDOM) % (max_delay_ms + 1)))
  delay=$(printf '%d.%03d' $((delay_ms / 1000)) $((delay_ms % 1000)))
  where="kill $i/$kills (delay $delay s)"
  "$ppto" run "${run_args[@]}" >"$work/run.log" 2>&1 &
  run_pid=$!
  sleep "$delay"
  phase=""
  [ -z "$uri" ] || phase=$(phase_of_run)
  kill -KILL "$run_pid" 2>/dev/null || true
  status=0
  { wait "$run_pid"; } 2>/dev/null || status=$?
  run_pid=""
  [ -z "$phase" ] || where="$where in the $phase phase"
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
  if [ -n "$uri" ]; then
    phases[$phase]=$((${phases[$phase]:-0} + 1))
    loads_left=$((loads_left + left_load))
    ((settled_ms <= slowest_settle_ms)) || slowest_settle_ms=$settled_ms
    [ "$left_load" = 0 ] || outcome="$outcome, its load left"
    echo "kill $i/$kills  delay $delay s  phase $phase  $outcome"
  else
    echo "kill $i/$kills  delay $delay s  $outcome"
  fi
  if ((i % 10 == 0 || i == kills)); then
    clean_run "the clean run after kill $i"
    echo "clean run after kill $i: $run_ms ms, budget whole"
  fi
done

elapsed_s=$((($(now_ms) - started_ms) / 1000))
passed=1
echo "kill campaign: $kills kills, $during during a run ($after_commit of them after its commit), all left the budget whole; $clean_runs clean runs; $((elapsed_s / 60)) min $((elapsed_s % 60)) s"
if [ -n "$uri" ]; then
  counts=""
  for phase in outside start compute load index commit switch finished unknown; do
    counts="$counts ${phase} ${phases[$phase]:-0},"
  done
  echo "kill campaign: kills by phase:${counts%,}; $loads_left left a load that the next run dropped; the server ended a killed run's sessions within $slowest_settle_ms ms"
fi
