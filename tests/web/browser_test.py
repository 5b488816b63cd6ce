#!/usr/bin/python3
"""The analyst's path through the web workspace in a real browser.

Starts `ppto serve` on a demo database (any free loopback port), opens the
token address in headless Chromium and clicks through: the budget and its
total (against `ppto report --format json`), concept 0010, employee E000006
and the trace of the recomputation, a run until its end, a scenario with a
7 % raise compared as `ppto compare` computes it, the bridge from last
year's pay with the employees behind a step. The pages and the HTML
report are checked at 1920 and 420 px (no horizontal page scroll, the chart
as wide as its box) and saved as screenshots in the output folder.

With --backend postgresql the same path runs on a schema of its own in the
PostgreSQL server PPTO_TEST_PG_URI names (skipped without one).

With --measure DB it clicks nothing: it times the first render of every page
of an existing database's budget (from the navigation's start until the
page's table is drawn, by the Navigation Timing clock) and prints a table.

Every wait is on the state of the page. Exits 77 (reported as skipped) when
Chromium, its driver or Selenium cannot be had.
"""
import argparse
import csv
import json
import os
import shutil
import contextlib
import sqlite3
import statistics
import subprocess
import sys
import tempfile
import zipfile

SKIPPED = 77

try:
    from selenium import webdriver
    from selenium.webdriver.chrome.service import Service
    from selenium.webdriver.common.by import By
    from selenium.webdriver.support import expected_conditions as EC
    from selenium.webdriver.support.ui import WebDriverWait
except ImportError:
    print("skipped: python3-selenium is not installed")
    sys.exit(SKIPPED)

WAIT_S = 60


def find_browser():
    for name in ("chromium", "chromium-browser"):
        path = shutil.which(name) or ("/usr/bin/" + name if os.path.exists("/usr/bin/" + name) else None)
        if path:
            driver = shutil.which("chromedriver") or "/usr/bin/chromedriver"
            if os.path.exists(driver):
                return path, driver
    return None, None


def cli_json(ppto, *args):
    out = subprocess.run([ppto, *args, "--format", "json"], check=True, capture_output=True, text=True)
    return json.loads(out.stdout)


def with_parameter(uri, parameter):
    return uri + ("&" if "?" in uri else "?") + parameter


def psql(uri, statement):
    subprocess.run(["psql", uri, "-X", "-q", "-v", "ON_ERROR_STOP=1", "-c", statement],
                   check=True, capture_output=True, text=True)


@contextlib.contextmanager
def writer_held(db, postgresql):
    """Holds what a run of PPTO2027 waits for at its start, on a connection
    of its own: on SQLite the database's one writer, on PostgreSQL the
    budget's turn."""
    if not postgresql:
        holder = sqlite3.connect(db, isolation_level=None)
        holder.execute("BEGIN IMMEDIATE")
        try:
            yield
        finally:
            holder.rollback()
            holder.close()
        return
    holder = subprocess.Popen(["psql", db, "-X", "-q", "-t", "-A", "-v", "ON_ERROR_STOP=1"],
                              stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
    holder.stdin.write("SELECT pg_advisory_lock(20740, hashtext(current_schema() || ' ' || "
                       "'ppto budget PPTO2027'));\n\\echo held\n")
    holder.stdin.flush()
    try:
        for line in holder.stdout:
            if line.strip() == "held":
                break
        else:
            raise RuntimeError("psql could not hold the budget's turn")
        yield
    finally:
        holder.stdin.close()  # the session ends, and its lock with it
        holder.wait(timeout=60)


class Server:
    def __init__(self, ppto, db):
        self.proc = subprocess.Popen([ppto, "serve", "--db", db, "--listen", "127.0.0.1:0"],
                                     stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
        self.url = None
        for line in self.proc.stdout:
            if "/login?token=" in line:
                self.url = line.strip()
                break
        if not self.url:
            raise RuntimeError("ppto serve printed no token address")

    def stop(self):
        self.proc.terminate()
        try:
            self.proc.wait(timeout=60)
        except subprocess.TimeoutExpired:
            self.proc.kill()


def check_layout(driver, chart_css, what):
    """No horizontal page scroll, and the chart takes the width of its box."""
    page = driver.execute_script(
        "return [document.documentElement.scrollWidth, document.documentElement.clientWidth];")
    if page[0] > page[1]:
        wide = driver.execute_script(
            "return [...document.querySelectorAll('body *')]"
            ".filter(e => e.getBoundingClientRect().right > document.documentElement.clientWidth + 1)"
            ".filter(e => !e.closest('.scroll')).slice(0, 5)"
            ".map(e => e.tagName + (e.id ? '#' + e.id : '') + '.' + e.className);")
        raise AssertionError(f"{what}: the page scrolls sideways ({page[0]} > {page[1]} px): {wide}")
    sizes = driver.execute_script(
        "const svg = document.querySelector(arguments[0]);"
        "if (!svg) return null;"
        "const box = svg.parentElement.getBoundingClientRect();"
        "return [svg.getBoundingClientRect().width, box.width];", chart_css)
    assert sizes, f"{what}: no chart ({chart_css})"
    assert sizes[0] >= 0.9 * sizes[1] - 2, f"{what}: the chart is {sizes[0]} px wide in a {sizes[1]} px box"


def step(text):
    print("browser test:", text, flush=True)


def wait_for(driver, css, timeout=WAIT_S):
    return WebDriverWait(driver, timeout).until(EC.visibility_of_element_located((By.CSS_SELECTOR, css)))


def wait_state(driver, css, attribute, value, timeout=WAIT_S):
    WebDriverWait(driver, timeout).until(
        lambda d: d.find_element(By.CSS_SELECTOR, css).get_attribute(attribute) == value)


def click(driver, css):
    element = wait_for(driver, css)
    driver.execute_script("arguments[0].scrollIntoView({block: 'center'});", element)
    element.click()


def resize(driver, width):
    driver.set_window_size(width, 1100)
    WebDriverWait(driver, WAIT_S).until(
        lambda d: abs(d.execute_script("return window.innerWidth;") - width) <= 20)


def new_driver(browser, driver_path, work):
    options = webdriver.ChromeOptions()
    options.binary_location = browser
    for flag in ("--headless=new", "--no-sandbox", "--disable-dev-shm-usage", "--disable-gpu",
                 "--window-size=1920,1100", "--hide-scrollbars",
                 f"--user-data-dir={os.path.join(work, 'profile')}"):
        options.add_argument(flag)
    options.set_capability("goog:loggingPrefs", {"browser": "ALL"})
    return webdriver.Chrome(service=Service(driver_path), options=options)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--ppto", required=True)
    parser.add_argument("--out", help="the folder of the screenshots")
    parser.add_argument("--backend", choices=("sqlite", "postgresql"), default="sqlite")
    parser.add_argument("--measure", metavar="DB", help="time the pages of this database instead")
    parser.add_argument("--rounds", type=int, default=3, help="with --measure: visits of each page")
    parser.add_argument("--only", default="", help="with --measure: the pages whose name holds this")
    args = parser.parse_args()
    browser, driver_path = find_browser()
    if not browser:
        print("skipped: chromium and chromium-driver are not installed")
        return SKIPPED
    pg_uri = os.environ.get("PPTO_TEST_PG_URI", "")
    if args.backend == "postgresql" and not args.measure:
        if not pg_uri:
            print("skipped: PPTO_TEST_PG_URI names no PostgreSQL server")
            return SKIPPED
        if not shutil.which("psql"):
            print("skipped: psql is not installed")
            return SKIPPED
    work = tempfile.mkdtemp(prefix="ppto-browser-")
    schema = None
    if args.measure:
        db = args.measure
    elif args.backend == "postgresql":
        # A schema of its own, dropped at the end, as the other PostgreSQL
        # tests have.
        schema = "ppto_browser_%d" % os.getpid()
        psql(pg_uri, f"DROP SCHEMA IF EXISTS {schema} CASCADE; CREATE SCHEMA {schema}")
        db = with_parameter(pg_uri, "options=-c%20search_path%3D" + schema)
    else:
        db = os.path.join(work, "demo.db")
    if not args.measure:
        os.makedirs(args.out, exist_ok=True)
        subprocess.run([args.ppto, "demo", "--db", db, "--employees", "60"], check=True,
                       capture_output=True)
    server = Server(args.ppto, db)
    driver = new_driver(browser, driver_path, work)
    try:
        if args.measure:
            measure_pages(driver, server, args.rounds, args.only)
        else:
            run_path(driver, server, args, db, work)
    except Exception:
        # What the page showed when the path broke off.
        if args.out:
            driver.save_screenshot(os.path.join(args.out, "failure.png"))
        print("browser test: broke off at", driver.current_url)
        print(driver.find_element(By.TAG_NAME, "main").text[:3000])
        raise
    finally:
        driver.quit()
        server.stop()
        shutil.rmtree(work, ignore_errors=True)
        if schema:
            psql(pg_uri, f"DROP SCHEMA IF EXISTS {schema} CASCADE")
    if not args.measure:
        print("the analyst's path passed on", args.backend + "; screenshots in", args.out)
    return 0


# The pages of a budget, each with what is drawn last when it has rendered.
PAGES = [
    ("budget list", "#/", 'tr[data-budget="PPTO2027"] td'),
    ("budget: pivot by concept", "#/budget/PPTO2027", "#pivot tbody tr"),
    ("grid: concept by cost centre", "#/budget/PPTO2027?rows=concept&cols=cost-center", "#pivot tbody tr"),
    ("grid: employee by month", "#/budget/PPTO2027?rows=employee&cols=month", "#pivot tbody tr"),
    ("concept 0010's employees", "#/budget/PPTO2027/concept/0010", "tr[data-employee]"),
    ("employee E000006", "#/budget/PPTO2027/employee/E000006", "#employee-rows tbody tr"),
    ("compare PPTO2027 with PPTO2027P", "#/compare?a=PPTO2027&b=PPTO2027P", "#compare tbody tr"),
    ("compare PPTO2027 with last year", "#/compare?a=PPTO2027&actual=1", "#compare tbody tr"),
    ("bridge from last year", "#/bridge?budget=PPTO2027", "#bridge-steps tbody tr"),
]

# Resolves with the Navigation Timing clock's reading (ms from the start of
# the navigation) at the first frame that shows the selector's element.
DRAWN = """
const [css, done] = arguments;
const look = () => document.querySelector(css) ? done(performance.now()) : requestAnimationFrame(look);
look();
"""


def measure_pages(driver, server, rounds, only):
    """Each page's first render: a fresh load of its address, timed from the
    navigation's start until its table is drawn; the first visit apart (it
    may compute what later visits find kept), then the median of the rest."""
    base = server.url.split("/login")[0]
    driver.get(server.url)
    wait_for(driver, "tr[data-budget]")
    driver.set_script_timeout(300)
    print("| Page | first visit (ms) | median of %d more (ms) |" % rounds)
    print("|---|---|---|")
    for name, address, css in PAGES:
        if only not in name:
            continue
        times = []
        for _ in range(rounds + 1):
            driver.get("about:blank")
            driver.get(base + "/" + address)
            times.append(driver.execute_async_script(DRAWN, css))
        print("| %s | %.0f | %.0f |" % (name, times[0], statistics.median(times[1:])), flush=True)


def grid_cells(driver, column):
    """The data-value of every body cell of the grid's `column`, top to bottom."""
    return driver.execute_script(
        "return [...document.querySelectorAll('#pivot tbody tr')].map(tr => {"
        "  const i = [...document.querySelectorAll('#pivot thead th')].findIndex(th => th.dataset.column === arguments[0]);"
        "  return Number(tr.children[i].dataset.value); });", column)


def grid_keys(driver):
    return [tr.get_attribute("data-key") for tr in driver.find_elements(By.CSS_SELECTOR, "#pivot tbody tr")]


def near(a, b):
    return abs(a - b) < 0.5


def wait_url(driver, part):
    WebDriverWait(driver, WAIT_S).until(lambda d: part in d.current_url)


def wait_download(folder, name):
    path = os.path.join(folder, name)
    WebDriverWait(None, WAIT_S, ignored_exceptions=()).until(
        lambda _: os.path.exists(path) and not os.path.exists(path + ".crdownload"))
    return path


def grid_path(driver, base, args, db, report, downloads):
    """Two dimensions, sorting, share, filters, drill-down, the frozen parts
    and the downloads of the grid, against the command line's reports."""
    by_concept = {r["key"]: r["total"] for r in report["rows"]}
    by_center = {r["key"]: r["total"] for r in
                 cli_json(args.ppto, "report", "--db", db, "--budget", "PPTO2027", "--by", "cost-center")["rows"]}

    step("grid: concept by cost centre")
    driver.find_element(By.CSS_SELECTOR, '#cols option[value="cost-center"]').click()
    wait_for(driver, 'table#pivot[data-columns="cost-center"]')
    wait_url(driver, "cols=cost-center")
    keys, totals = grid_keys(driver), grid_cells(driver, "total")
    assert set(keys) == set(by_concept), keys
    assert all(near(t, by_concept[k]) for k, t in zip(keys, totals)), list(zip(keys, totals))
    foot = driver.execute_script(
        "const heads = [...document.querySelectorAll('#pivot thead th')];"
        "const foot = [...document.querySelectorAll('#pivot tfoot tr > *')];"
        "return heads.map((th, i) => [th.textContent, Number(foot[i].dataset.value)])"
        ".filter(([, v]) => !isNaN(v));")
    columns = {k: v for k, v in foot if k not in ("Total", "Share")}
    assert set(columns) == set(by_center), columns
    assert all(near(v, by_center[k]) for k, v in columns.items()), columns

    step("grid: sort, share")
    click(driver, 'th[data-column="total"] button')
    wait_url(driver, "sort=total")
    wait_state(driver, 'th[data-column="total"]', "aria-sort", "descending")
    totals = grid_cells(driver, "total")
    assert totals == sorted(totals, reverse=True), totals
    click(driver, 'th[data-column="key"] button')
    wait_state(driver, 'th[data-column="key"]', "aria-sort", "ascending")
    assert grid_keys(driver) == sorted(by_concept), grid_keys(driver)
    click(driver, "#share")
    wait_for(driver, 'th[data-column="share"]')
    assert abs(sum(grid_cells(driver, "share")) - 1) < 1e-9

    step("grid: filters and drill-down")
    driver.find_element(By.CSS_SELECTOR, '#filter-dim option[value="concept"]').click()
    for concept in ("0010", "0050"):
        click(driver, f'#filter-values input[value="{concept}"]')
    click(driver, "#filter-apply")
    wait_url(driver, "where.concept=0010%2C0050")
    WebDriverWait(driver, WAIT_S).until(lambda d: grid_keys(d) == ["0010", "0050"])
    click(driver, '.chip[data-filter="concept"] button')
    WebDriverWait(driver, WAIT_S).until(lambda d: len(grid_keys(d)) == len(by_concept))

    step("grid: a filter's values searched on the server")
    # The employees whose name holds "lopez", accents aside, are those of the
    # report; one of them kept, the grid is that employee's report row.
    people = cli_json(args.ppto, "report", "--db", db, "--budget", "PPTO2027", "--by", "employee")["rows"]
    lopez = {r["key"]: r["total"] for r in people if "López" in r["label"]}
    assert 0 < len(lopez) < len(people), lopez
    driver.find_element(By.CSS_SELECTOR, '#filter-dim option[value="employee"]').click()
    WebDriverWait(driver, WAIT_S).until(
        lambda d: d.find_element(By.ID, "filter-count").text == f"{len(people):,} of {len(people):,} values shown")
    wait_for(driver, "#filter-search").send_keys("lopez")
    WebDriverWait(driver, WAIT_S).until(
        lambda d: d.find_element(By.ID, "filter-count").text == f"{len(lopez):,} of {len(lopez):,} values shown")
    found = [i.get_attribute("value") for i in driver.find_elements(By.CSS_SELECTOR, "#filter-list input")]
    assert sorted(found) == sorted(lopez), (found, lopez)
    click(driver, f'#filter-list input[value="{found[0]}"]')
    click(driver, "#filter-apply")
    wait_url(driver, "where.employee=" + found[0])
    WebDriverWait(driver, WAIT_S).until(lambda d: near(
        float(d.find_element(By.CSS_SELECTOR, "#pivot tfoot .total-col").get_attribute("data-value")),
        lopez[found[0]]))
    click(driver, '.chip[data-filter="employee"] button')
    WebDriverWait(driver, WAIT_S).until(
        lambda d: not d.find_elements(By.CSS_SELECTOR, ".chip") and len(grid_keys(d)) == len(by_concept))
    # A cost centre's row opens its employees, adding up to its report row.
    driver.find_element(By.CSS_SELECTOR, '#by option[value="cost-center"]').click()
    wait_for(driver, 'table#pivot[data-rows="cost-center"]')
    center = sorted(by_center)[0]
    click(driver, f'#pivot tbody tr[data-key="{center}"] th a')
    wait_for(driver, 'table#pivot[data-rows="employee"]')
    total = float(wait_for(driver, "#pivot tfoot .total-col").get_attribute("data-value"))
    assert near(total, by_center[center]), (total, by_center[center])

    step("grid: frozen key column, header and totals in view")
    driver.get(base + "/#/budget/PPTO2027?rows=employee&cols=month")
    wait_for(driver, 'table#pivot[data-rows="employee"] tbody tr')
    inside = driver.execute_script(
        "const box = document.getElementById('grid-box').getBoundingClientRect();"
        "const t = document.querySelector('#pivot thead .total-col').getBoundingClientRect();"
        "return t.left >= box.left - 1 && t.right <= box.right + 1;")
    assert inside, "the total column is out of view at 1920 px"
    moved = driver.execute_script(
        "const box = document.getElementById('grid-box');"
        "box.scrollTop = box.scrollHeight; box.scrollLeft = box.scrollWidth;"
        "return new Promise(r => requestAnimationFrame(() => {"
        "  const b = box.getBoundingClientRect();"
        "  const head = document.querySelector('#pivot thead th').getBoundingClientRect();"
        "  const key = document.querySelector('#pivot tbody .key-col').getBoundingClientRect();"
        "  r([box.scrollTop, head.top - b.top, key.left - b.left]); }));")
    assert moved[0] > 0, "the grid did not scroll: " + str(moved)
    assert abs(moved[1]) <= 2 and abs(moved[2]) <= 2, moved
    driver.save_screenshot(os.path.join(args.out, "grid-employees-1920.png"))

    step("grid: downloads of the table as shown")
    driver.execute_cdp_cmd("Browser.setDownloadBehavior", {"behavior": "allow", "downloadPath": downloads})
    driver.get(base + "/#/budget/PPTO2027?rows=concept&cols=month&sort=total&dir=desc")
    wait_for(driver, "#pivot tbody tr")
    shown = grid_keys(driver)
    click(driver, ".table-csv")
    with open(wait_download(downloads, "PPTO2027-concept-by-month.csv"), encoding="utf-8-sig") as f:
        rows = list(csv.reader(f))
    assert rows[0][0] == "Concept" and rows[0][-1] == "Total", rows[0]
    assert [r[0] for r in rows[1:-1]] == shown and rows[-1][0] == "Total", [r[0] for r in rows]
    assert all(near(float(r[-1]), by_concept[r[0]]) for r in rows[1:-1])
    click(driver, ".table-xlsx")
    with zipfile.ZipFile(wait_download(downloads, "PPTO2027-concept-by-month.xlsx")) as book:
        assert book.testzip() is None
        sheet = book.read("xl/worksheets/sheet1.xml").decode()
    assert sheet.count("<row ") == len(rows), sheet[:300]
    first = next(r for r in report["rows"] if r["key"] == shown[0])
    assert f"<v>{first['total']:g}</v>" in sheet or f"<v>{int(first['total'])}</v>" in sheet, first

    # The report's own file, fetched by the page, is the command line's.
    click(driver, 'a.download[data-format="csv"]')
    with open(wait_download(downloads, "PPTO2027-concept.csv"), encoding="utf-8") as f:
        fetched = f.read()
    cli = subprocess.run([args.ppto, "report", "--db", db, "--budget", "PPTO2027", "--format", "csv"],
                         check=True, capture_output=True, text=True).stdout
    assert fetched == cli, (fetched[:200], cli[:200])

    step("grid: the chart folds away")
    driver.get(base + "/#/budget/PPTO2027")
    click(driver, "#chart-box summary")
    WebDriverWait(driver, WAIT_S).until(lambda d: d.find_element(By.ID, "chart-box").get_attribute("open") is None)
    driver.refresh()
    wait_for(driver, "#pivot tbody tr")
    assert driver.find_element(By.ID, "chart-box").get_attribute("open") is None, "the fold was forgotten"
    click(driver, "#chart-box summary")
    wait_for(driver, "#chart svg")


def run_path(driver, server, args, db, work):
    postgresql = args.backend == "postgresql"
    base = server.url.split("/login")[0]
    resize(driver, 1920)
    driver.get(server.url)
    click(driver, 'tr[data-budget="PPTO2027"] a')

    step("the budget page")
    # The total is the report's.
    report = cli_json(args.ppto, "report", "--db", db, "--budget", "PPTO2027")
    total = wait_for(driver, "#budget-total")
    assert float(total.get_attribute("data-value")) == report["totals"]["total"], \
        (total.get_attribute("data-value"), report["totals"]["total"])
    wait_for(driver, "#chart svg")
    check_layout(driver, "#chart svg", "budget at 1920 px")
    driver.save_screenshot(os.path.join(args.out, "budget-1920.png"))

    grid_path(driver, base, args, db, report, os.path.join(work, "downloads"))

    step("no stale view")
    # The month answer is held back until the analyst has gone back to the
    # concepts: when it comes, the page, the address and the downloads still
    # say concept.
    driver.execute_script("""
        window.heldBack = 0;
        const fetchNow = window.fetch;
        window.fetch = (url, options) => {
          const answer = fetchNow(url, options);
          if (!String(url).includes("rows=month")) return answer;
          return new Promise((resolve, reject) => setTimeout(() => {
            answer.then(resolve, reject).finally(() => { window.heldBack += 1; });
          }, 1500));
        };""")
    driver.execute_script("location.hash = '#/budget/PPTO2027?rows=month&measure=value';")
    wait_for(driver, "main .loading")
    driver.execute_script("location.hash = '#/budget/PPTO2027?rows=concept&measure=value';")
    WebDriverWait(driver, WAIT_S).until(lambda d: d.execute_script("return window.heldBack;") >= 1)
    wait_for(driver, 'tr[data-key="0010"]')
    driver.execute_script("return new Promise((r) => setTimeout(r, 300));")
    assert "rows=concept" in driver.current_url, driver.current_url
    assert driver.find_element(By.CSS_SELECTOR, "#by").get_attribute("value") == "concept"
    assert driver.find_elements(By.CSS_SELECTOR, 'tr[data-key="0010"]'), "the month answer replaced the view"
    hrefs = [a.get_attribute("href") for a in driver.find_elements(By.CSS_SELECTOR, "a.download")]
    assert hrefs and all("by=concept" in h for h in hrefs), hrefs
    driver.get(base + "/#/budget/PPTO2027")

    step("concept 0010, employee E000006, why")
    # Concept 0010 and its employees (adding up to the report's row), then
    # employee E000006 found by the search, and the trace of the
    # recomputation of its concept 0010.
    click(driver, 'tr[data-key="0010"] a')
    concept_total = wait_for(driver, "#concept-total")
    row = next(r for r in report["rows"] if r["key"] == "0010")
    assert abs(float(concept_total.get_attribute("data-value")) - row["total"]) < 0.5, \
        (concept_total.get_attribute("data-value"), row["total"])
    wait_for(driver, "tr[data-employee] a")
    driver.back()
    wait_for(driver, "#search").send_keys("E000006")
    click(driver, ".search button")
    click(driver, '#search-results a[href$="/employee/E000006"]')
    wait_for(driver, "#employee-rows")
    wait_for(driver, "#why-concept").find_element(By.CSS_SELECTOR, 'option[value="0010"]').click()
    click(driver, "#why")
    WebDriverWait(driver, WAIT_S).until(
        lambda d: len(d.find_elements(By.CSS_SELECTOR, ".concept-trace .trace-line")) > 0)
    # The formula line in the analyst's terms comes first; the engine's trace
    # waits in its collapsed section.
    formulas = [e.text for e in driver.find_elements(By.CSS_SELECTOR, '[data-concept="0010"] .formula')]
    assert any(f.startswith("0010 ") for f in formulas), formulas
    click(driver, '[data-concept="0010"] .trace-details summary')
    lines = [e.text for e in driver.find_elements(By.CSS_SELECTOR, '[data-concept="0010"] .trace-line')]
    assert any("Concepto 0010" in l and "E000006" in l for l in lines), lines[:5]
    driver.save_screenshot(os.path.join(args.out, "why-1920.png"))
    # Running the employee again asks first too.
    click(driver, "#run-employee")
    assert "Run E000006 again" in wait_for(driver, "#confirm-run").text
    click(driver, "#confirm-run-no")
    WebDriverWait(driver, WAIT_S).until(lambda d: not d.find_elements(By.CSS_SELECTOR, "#confirm-run"))
    assert "/employee/E000006" in driver.current_url, driver.current_url

    step("a run, confirmed, stopped")
    # Running a stored budget again asks first, saying what it replaces; no
    # is no run.
    driver.get(base + "/#/budget/PPTO2027")
    wait_for(driver, "#budget-total")
    click(driver, "#run")
    facts = wait_for(driver, "#confirm-run").text
    assert f"{report['ledger_rows']:,}" in facts and "Last run" in facts, facts
    click(driver, "#confirm-run-no")
    WebDriverWait(driver, WAIT_S).until(lambda d: not d.find_elements(By.CSS_SELECTOR, "#confirm-run"))
    assert "/budget/PPTO2027" in driver.current_url, driver.current_url
    # A run held at its start by another writer is stopped: it ends rolled
    # back, and the budget is what the report said before.
    with writer_held(db, postgresql):
        click(driver, "#run")
        click(driver, "#confirm-run-yes")
        click(driver, "#run-stop")
        WebDriverWait(driver, WAIT_S).until(
            lambda d: d.find_element(By.CSS_SELECTOR, "#run-stop").get_attribute("disabled") is not None)
    wait_state(driver, "#run-state", "data-state", "stopped")
    assert cli_json(args.ppto, "report", "--db", db, "--budget", "PPTO2027") == report
    driver.save_screenshot(os.path.join(args.out, "run-stopped-1920.png"))
    # A run of the budget, until its progress reaches the end.
    driver.get(base + "/#/budget/PPTO2027")
    click(driver, "#run")
    click(driver, "#confirm-run-yes")
    wait_state(driver, "#run-state", "data-state", "stored")
    wait_state(driver, "#run-share", "data-value", "100")
    assert driver.find_elements(By.CSS_SELECTOR, "#run-log .log-line"), "the run showed no log line"
    driver.save_screenshot(os.path.join(args.out, "run-1920.png"))

    step("a scenario")
    # A scenario with a 7 % raise, run, then compared with its source; its
    # description is markup, which the page must show as text.
    driver.get(base + "/#/budget/PPTO2027/scenario")
    wait_for(driver, "#scenario-to").send_keys("PPTO2027S")
    hostile = '<img src=x id="injected">'
    driver.find_element(By.CSS_SELECTOR, "#scenario-description").send_keys(hostile)
    WebDriverWait(driver, WAIT_S).until(
        lambda d: "general raise" in d.find_element(By.CSS_SELECTOR, "#scenario-raise-hint").text)
    driver.find_element(By.CSS_SELECTOR, "#scenario-raise").send_keys("7")
    hint = driver.find_element(By.CSS_SELECTOR, "#scenario-raise-hint").text
    assert "7.00 % replaces" in hint, hint
    if postgresql:
        click(driver, "#scenario-create")
    else:
        # While another connection holds SQLite's one writer (as a run does
        # from its start to its end) the scenario waits its turn, saying so.
        with writer_held(db, postgresql):
            click(driver, "#scenario-create")
            waiting = wait_for(driver, "#scenario-waiting").text
            assert waiting == "Waiting for another writer of the database to finish…", waiting
    # Its run's page, then, once the run is stored, the comparison.
    shown = wait_for(driver, "#compare-total-difference", timeout=2 * WAIT_S)
    assert "b=PPTO2027S" in driver.current_url, driver.current_url
    compare = cli_json(args.ppto, "compare", "--db", db, "--budget", "PPTO2027", "--budget", "PPTO2027S")
    expected = next(l["difference"] for l in compare["lines"]
                    if l["total"] == "both" and l["month"] == "Total")
    assert float(shown.get_attribute("data-value")) == expected, (shown.get_attribute("data-value"), expected)
    assert expected > 0, "a 7 % raise should cost more"
    wait_for(driver, "#difference-chart svg")
    check_layout(driver, "#difference-chart svg", "compare at 1920 px")
    driver.save_screenshot(os.path.join(args.out, "compare-1920.png"))
    # A concept's difference, employee by employee, adds up to its line.
    click(driver, '#compare tr[data-concept="0010"] th a')
    shown = wait_for(driver, "#compare-concept-difference")
    line = next(l for l in compare["lines"] if l["concept"] == "0010" and l["month"] == "Total")
    assert near(float(shown.get_attribute("data-value")), line["difference"]), (shown.get_attribute("data-value"), line)
    assert driver.find_elements(By.CSS_SELECTOR, "#compare-employees tbody tr[data-employee]")
    # Its headings sort it, the difference both ways.
    differences = ("return [...document.querySelectorAll('#compare-employees tbody tr')]"
                   ".map(tr => Number(tr.children[4].dataset.value));")
    for order in ("ascending", "descending"):
        click(driver, "#compare-employees thead th:nth-child(5) button")
        wait_state(driver, "#compare-employees thead th:nth-child(5)", "aria-sort", order)
        values = driver.execute_script(differences)
        assert values == sorted(values, reverse=order == "descending"), (order, values)
    driver.get(base + "/#/")
    WebDriverWait(driver, WAIT_S).until(
        lambda d: hostile in d.find_element(By.CSS_SELECTOR, 'tr[data-budget="PPTO2027S"]').text)
    assert not driver.find_elements(By.CSS_SELECTOR, "#injected"), "a description became markup"

    step("the bridge")
    # From last year's pay to the budget: the steps as `ppto bridge` has
    # them; a step's row lists who is behind it, and each one's why.
    bridge = cli_json(args.ppto, "bridge", "--db", db, "--budget", "PPTO2027")
    totals = {l["step"]: l["total"] for l in bridge["lines"]}
    driver.get(base + "/#/bridge?budget=PPTO2027")
    wait_for(driver, "#bridge-steps", timeout=2 * WAIT_S)
    for name, total in totals.items():
        cell = driver.find_element(By.CSS_SELECTOR, f'#bridge-steps tr[data-step="{name}"] td.num')
        assert float(cell.get_attribute("data-value")) == total, (name, cell.get_attribute("data-value"), total)
    bars = driver.find_elements(By.CSS_SELECTOR, "#bridge-chart svg rect")
    assert len(bars) == len(totals), (len(bars), len(totals))
    assert totals["joiners"] > 0, "the demo's joiners should add to the budget"
    # The headcount walk starts from the starting point's people.
    start = driver.find_element(By.CSS_SELECTOR, "#bridge-headcount-start strong")
    assert float(start.get_attribute("data-value")) == bridge["headcount_start"]["headcount"], (
        start.get_attribute("data-value"), bridge["headcount_start"])
    click(driver, '#bridge-steps tr[data-step="joiners"] button')
    shown = wait_for(driver, "#bridge-step-total")
    assert abs(float(shown.get_attribute("data-value")) - totals["joiners"]) <= 1, shown.get_attribute("data-value")
    people = driver.find_elements(By.CSS_SELECTOR, "#bridge-step-rows tbody tr")
    assert 0 < len(people) <= 100, len(people)
    check_layout(driver, "#bridge-chart svg", "bridge at 1920 px")
    driver.save_screenshot(os.path.join(args.out, "bridge-1920.png"))
    who = people[0].get_attribute("data-code")
    click(driver, "#bridge-step-rows tbody tr:first-child a")
    wait_for(driver, "#why")
    assert driver.current_url.endswith("/employee/" + who), driver.current_url

    step("420 px")
    # The same pages on a phone's width.
    resize(driver, 420)
    driver.get(base + "/#/budget/PPTO2027")
    wait_for(driver, "#chart svg")
    check_layout(driver, "#chart svg", "budget at 420 px")
    # Compact: the total and the share of each row come right after its key.
    wait_for(driver, "table#pivot.compact")
    heads = [th.get_attribute("data-column") for th in driver.find_elements(By.CSS_SELECTOR, "#pivot thead th")]
    assert heads[:2] == ["key", "total"], heads
    driver.save_screenshot(os.path.join(args.out, "budget-420.png"))
    driver.get(base + "/#/compare?a=PPTO2027&b=PPTO2027S")
    wait_for(driver, "#difference-chart svg")
    check_layout(driver, "#difference-chart svg", "compare at 420 px")
    driver.save_screenshot(os.path.join(args.out, "compare-420.png"))

    step("delete a scenario")
    # Deleting asks for the code typed; then the budget is gone, its source
    # untouched.
    resize(driver, 1920)
    driver.get(base + "/#/")
    click(driver, 'button.delete[data-budget="PPTO2027S"]')
    wait_for(driver, "#confirm-delete")
    assert driver.find_element(By.CSS_SELECTOR, "#confirm-delete-yes").get_attribute("disabled") is not None
    driver.find_element(By.CSS_SELECTOR, "#confirm-delete-typed").send_keys("PPTO2027S")
    click(driver, "#confirm-delete-yes")
    WebDriverWait(driver, WAIT_S).until(
        lambda d: not d.find_elements(By.CSS_SELECTOR, 'tr[data-budget="PPTO2027S"]'))
    wait_for(driver, 'tr[data-budget="PPTO2027"]')
    gone = subprocess.run([args.ppto, "report", "--db", db, "--budget", "PPTO2027S", "--format", "json"],
                          capture_output=True, text=True)
    assert gone.returncode != 0, gone.stdout[:200]

    step("the HTML report")
    # Nothing the pages did was refused by the Content-Security-Policy, and no
    # script failed.
    console = driver.get_log("browser")
    broken = [e["message"] for e in console
              if "Content Security Policy" in e["message"] or "Uncaught" in e["message"]]
    assert not broken, broken
    step("browser console: %d lines, none refused by the policy" % len(console))

    # The HTML report `ppto report` writes, at both widths.
    page = os.path.join(work, "report.html")
    subprocess.run([args.ppto, "report", "--db", db, "--budget", "PPTO2027", "--format", "html",
                    "-o", page], check=True)
    for width in (1920, 420):
        resize(driver, width)
        driver.get("file://" + page)
        wait_for(driver, "svg")
        check_layout(driver, "svg", f"HTML report at {width} px")
        driver.save_screenshot(os.path.join(args.out, f"report-{width}.png"))


if __name__ == "__main__":
    sys.exit(main())
