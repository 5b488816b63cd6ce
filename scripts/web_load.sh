#!/usr/bin/env bash
# A bounded load on the web workspace, on the loopback address: CLIENTS
# clients (default 32) read the budget's pivots (by concept, month and cost
# centre, value and hours) for SECONDS_OF_LOAD seconds (default 20) with no
# run going on, then as long again while runs of the budget go on one after
# the other. For each phase it prints requests per second, p50 and p99
# latency and errors, then how much a run in progress slows the reads (the
# ratio of the two p50s and p99s), and the runs completed meanwhile. With
# ROUNDS=N (default 1) both phases are measured N times over, one after the
# other on the same server, and the spread of each figure is printed last.
# Before each round's first phase every pivot is asked for once, one after
# the other, and the time that takes is printed: after a run has stored the
# budget it is the time the kept answers take to be built again.
#
#   scripts/web_load.sh [BUILD_DIR]      (default: build-web; ppto built there)
#   EMPLOYEES=100000 DB=postgresql://... ROUNDS=3 scripts/web_load.sh build-rel
#
# DB: a PostgreSQL database to make the demo company in (default: a SQLite
# file in a scratch folder); with MAKE_DEMO=0 the demo company already in DB
# is used as it is (after `ppto init`, which adds what a newer ppto needs).
# Not a test: it times a machine, and its figures depend on that machine.
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
build="${1:-$here/build-web}"
ppto="$build/ppto"
clients="${CLIENTS:-32}"
seconds="${SECONDS_OF_LOAD:-20}"
employees="${EMPLOYEES:-2000}"
rounds="${ROUNDS:-1}"
[ -x "$ppto" ] || { echo "web_load: no ppto in $build (build it first)" >&2; exit 2; }

work="$(mktemp -d)"
server_pid=""
cleanup() {
  [ -n "$server_pid" ] && kill "$server_pid" 2>/dev/null && wait "$server_pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

[ "${MAKE_DEMO:-1}" != 0 ] && echo "web_load: demo company of $employees employees..." >&2
db="${DB:-$work/load.db}"
if [ "${MAKE_DEMO:-1}" != 0 ]; then
  "$ppto" demo --db "$db" --employees "$employees" >/dev/null
else
  "$ppto" init --db "$db" >/dev/null
fi
"$ppto" serve --db "$db" --listen 127.0.0.1:0 >"$work/serve.out" 2>"$work/serve.err" &
server_pid=$!
for _ in $(seq 300); do
  grep -q 'token=' "$work/serve.out" 2>/dev/null && break
  kill -0 "$server_pid" 2>/dev/null || { cat "$work/serve.err" >&2; exit 2; }
  sleep 0.1
done
url="$(grep 'token=' "$work/serve.out" | tr -d ' ')"
[ -n "$url" ] || { echo "web_load: the server printed no address" >&2; exit 2; }

python3 - "$url" "$clients" "$seconds" "$rounds" <<'PY'
import http.client, json, sys, threading, time, urllib.parse

url, clients, seconds, rounds = sys.argv[1], int(sys.argv[2]), float(sys.argv[3]), int(sys.argv[4])
parts = urllib.parse.urlsplit(url)
host, port = parts.hostname, parts.port

def connection():
    return http.client.HTTPConnection(host, port, timeout=120)

# The session of the token address, shared by every client as tabs of one
# browser share it.
c = connection()
c.request("GET", parts.path + "?" + parts.query)
r = c.getresponse(); r.read()
cookie = r.getheader("Set-Cookie").split(";")[0]
c.request("GET", "/api/session", headers={"Cookie": cookie})
r = c.getresponse()
csrf = json.loads(r.read())["csrf"]

def start_run():
    conn = connection()
    conn.request("POST", "/api/runs", body=json.dumps({"budget": "PPTO2027"}),
                 headers={"Cookie": cookie, "X-CSRF-Token": csrf, "Content-Type": "application/json"})
    resp = conn.getresponse()
    body = json.loads(resp.read())
    return body.get("id") if resp.status == 202 else None

stop = threading.Event()
runs_done = []
def runner():
    # One run after the other of the same budget while the load lasts.
    while not stop.is_set():
        job = start_run()
        if not job:
            time.sleep(0.05); continue
        conn = connection()
        conn.request("GET", "/api/runs/" + job + "/events", headers={"Cookie": cookie})
        resp = conn.getresponse()
        while True:
            line = resp.fp.readline()
            if not line or line.startswith(b"event: end"):
                break
        conn.close()
        # A stream may end at its deadline before the run does: its state is
        # then asked for until it has ended.
        while True:
            conn = connection()
            conn.request("GET", "/api/runs/" + job, headers={"Cookie": cookie})
            data = json.loads(conn.getresponse().read())
            conn.close()
            if data["state"] not in ("queued", "running"):
                break
            time.sleep(0.5)
        runs_done.append((data["state"], data["progress"]["elapsed"]))

paths = ["/api/budgets/PPTO2027/pivot?by=" + by + "&measure=" + m
         for by in ("concept", "month", "cost-center") for m in ("value", "hours")]

def phase(name, with_runs):
    stop.clear()
    latencies, errors = [], [0]
    lock = threading.Lock()
    def reader(n):
        conn = connection()
        i = n
        mine, bad = [], 0
        while not stop.is_set():
            path = paths[i % len(paths)]
            i += 1
            t = time.perf_counter()
            try:
                conn.request("GET", path, headers={"Cookie": cookie})
                resp = conn.getresponse(); resp.read()
                if resp.status != 200: bad += 1
                if resp.getheader("Connection", "").lower() == "close":
                    conn.close(); conn = connection()
            except Exception:
                bad += 1
                conn.close(); conn = connection()
            mine.append(time.perf_counter() - t)
        with lock:
            latencies.extend(mine); errors[0] += bad
    run_thread = threading.Thread(target=runner) if with_runs else None
    if run_thread:
        run_thread.start()
        time.sleep(0.5)  # the first run has started
    threads = [threading.Thread(target=reader, args=(n,)) for n in range(clients)]
    start = time.perf_counter()
    for t in threads: t.start()
    time.sleep(seconds)
    stop.set()
    for t in threads: t.join()
    elapsed = time.perf_counter() - start
    if run_thread: run_thread.join()
    latencies.sort()
    def pct(p): return latencies[min(len(latencies) - 1, int(p * len(latencies)))] * 1000
    figures = (pct(0.50), pct(0.99), len(latencies) / elapsed)
    print(f"{name}: clients {clients}, {elapsed:.1f} s: {len(latencies)} requests, "
          f"{figures[2]:.0f} requests/s, p50 {figures[0]:.1f} ms, "
          f"p99 {figures[1]:.1f} ms, errors {errors[0]}", flush=True)
    return figures, errors[0]

def build_pivots():
    # A first request of each pivot, as a page opened once would make it:
    # the answers are built once, before the phase that reads them kept.
    t = time.perf_counter()
    for p in paths:
        c = connection(); c.request("GET", p, headers={"Cookie": cookie}); c.getresponse().read()
    return time.perf_counter() - t

measured, failed = [], 0
for r in range(rounds):
    label = f" (round {r + 1} of {rounds})" if rounds > 1 else ""
    built = build_pivots()
    print(f"the {len(paths)} pivots built one after the other"
          + (" (after the last round's runs)" if r > 0 else "") + f": {built:.1f} s", flush=True)
    runs_done.clear()
    quiet, quiet_errors = phase("pivot, no run" + label, False)
    busy, busy_errors = phase("pivot, runs going on" + label, True)
    failed += quiet_errors + busy_errors
    print(f"a run in progress slows the pivots: p50 x {busy[0] / quiet[0]:.2f}, "
          f"p99 x {busy[1] / quiet[1]:.2f}")
    stored = [e for s, e in runs_done if s == "stored"]
    print(f"runs of PPTO2027 meanwhile: {len(runs_done)} ended, {len(stored)} stored"
          + (f", {sum(stored) / len(stored):.1f} s each" if stored else ""), flush=True)
    measured.append((quiet, busy))
if rounds > 1:
    def spread(name, values, unit, digits=1):
        low, high, mid = min(values), max(values), sorted(values)[len(values) // 2]
        print(f"  {name}: {low:.{digits}f} - {high:.{digits}f} {unit} (median {mid:.{digits}f})")
    print(f"spread over {rounds} rounds:")
    for i, phase_name in ((0, "no run"), (1, "runs going on")):
        spread(phase_name + ", requests/s", [m[i][2] for m in measured], "")
        spread(phase_name + ", p50", [m[i][0] for m in measured], "ms")
        spread(phase_name + ", p99", [m[i][1] for m in measured], "ms")
    spread("slowing of p50", [m[1][0] / m[0][0] for m in measured], "x", 2)
    spread("slowing of p99", [m[1][1] / m[0][1] for m in measured], "x", 2)
sys.exit(1 if failed else 0)
PY
