#!/usr/bin/env bash
# A bounded load on the web workspace, on the loopback address: CLIENTS
# clients (default 32) read the budget list, the budget's pivot and employee
# pages for SECONDS seconds (default 30) while runs of a 2,000-employee budget
# go on one after the other, then the figures are printed: requests per
# second, p50 and p99 latency, errors, and the runs completed meanwhile.
#
#   scripts/web_load.sh [BUILD_DIR]      (default: build-web; ppto built there)
#
# Not a test: it times a machine, and its figures depend on that machine.
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
build="${1:-$here/build-web}"
ppto="$build/ppto"
clients="${CLIENTS:-32}"
seconds="${SECONDS_OF_LOAD:-30}"
employees="${EMPLOYEES:-2000}"
[ -x "$ppto" ] || { echo "web_load: no ppto in $build (build it first)" >&2; exit 2; }

work="$(mktemp -d)"
server_pid=""
cleanup() {
  [ -n "$server_pid" ] && kill "$server_pid" 2>/dev/null && wait "$server_pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

echo "web_load: demo company of $employees employees..." >&2
"$ppto" demo --db "$work/load.db" --employees "$employees" >/dev/null
"$ppto" serve --db "$work/load.db" --listen 127.0.0.1:0 >"$work/serve.out" 2>"$work/serve.err" &
server_pid=$!
for _ in $(seq 300); do
  grep -q 'token=' "$work/serve.out" 2>/dev/null && break
  kill -0 "$server_pid" 2>/dev/null || { cat "$work/serve.err" >&2; exit 2; }
  sleep 0.1
done
url="$(grep 'token=' "$work/serve.out" | tr -d ' ')"
[ -n "$url" ] || { echo "web_load: the server printed no address" >&2; exit 2; }

python3 - "$url" "$clients" "$seconds" <<'PY'
import http.client, json, sys, threading, time, urllib.parse

url, clients, seconds = sys.argv[1], int(sys.argv[2]), float(sys.argv[3])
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
        data = json.loads(resp.fp.readline()[len(b"data: "):])
        runs_done.append((data["state"], data["progress"]["elapsed"]))
        conn.close()

paths = ["/api/budgets", "/api/budgets/PPTO2027/pivot", "/api/budgets/PPTO2027/pivot?by=employee",
         "/api/budgets/PPTO2027/employees/E%06d" % 6]
latencies, errors = [], [0]
lock = threading.Lock()
def reader(n):
    conn = connection()
    i = n
    mine = []
    bad = 0
    while not stop.is_set():
        path = paths[i % len(paths)] if i % 4 != 3 else "/api/budgets/PPTO2027/employees/E%06d" % (1 + i % 2000)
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

run_thread = threading.Thread(target=runner); run_thread.start()
time.sleep(0.5)  # the first run has started
threads = [threading.Thread(target=reader, args=(n,)) for n in range(clients)]
start = time.perf_counter()
for t in threads: t.start()
time.sleep(seconds)
stop.set()
for t in threads: t.join()
elapsed = time.perf_counter() - start
run_thread.join()
latencies.sort()
def pct(p): return latencies[min(len(latencies) - 1, int(p * len(latencies)))] * 1000
print(f"clients {clients}, {elapsed:.1f} s: {len(latencies)} requests, "
      f"{len(latencies) / elapsed:.0f} requests/s, p50 {pct(0.50):.1f} ms, p99 {pct(0.99):.1f} ms, "
      f"errors {errors[0]}")
stored = [e for s, e in runs_done if s == "stored"]
print(f"runs of PPTO2027 meanwhile: {len(runs_done)} ended, {len(stored)} stored"
      + (f", {sum(stored) / len(stored):.1f} s each" if stored else ""))
sys.exit(1 if errors[0] else 0)
PY
