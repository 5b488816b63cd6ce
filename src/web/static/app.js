// The analyst's web workspace: one page, drawn from the JSON API. Every text
// that comes from the database goes into the page as a text node (el() below
// never parses markup), so a name or description shows as it is written.
"use strict";

const state = { session: null, budgets: null };

// ---- DOM helpers ---------------------------------------------------------

// el("tr", {class: "x", data: {key: "0010"}, on: {click: f}}, "text", child)
function el(tag, attrs, ...children) {
  const node = document.createElement(tag);
  setAttrs(node, attrs);
  append(node, children);
  return node;
}

const SVG_NS = "http://www.w3.org/2000/svg";
function svg(tag, attrs, ...children) {
  const node = document.createElementNS(SVG_NS, tag);
  setAttrs(node, attrs);
  append(node, children);
  return node;
}

function setAttrs(node, attrs) {
  for (const [name, value] of Object.entries(attrs || {})) {
    if (value === undefined || value === null || value === false) continue;
    if (name === "data") {
      for (const [k, v] of Object.entries(value)) node.dataset[k] = String(v);
    } else if (name === "on") {
      for (const [k, f] of Object.entries(value)) node.addEventListener(k, f);
    } else {
      node.setAttribute(name, value === true ? "" : String(value));
    }
  }
}

function append(node, children) {
  for (const c of children.flat()) {
    if (c === undefined || c === null || c === false) continue;
    node.append(c instanceof Node ? c : document.createTextNode(String(c)));
  }
}

function view() { return document.getElementById("view"); }
function show(...children) {
  const v = view();
  v.replaceChildren();
  append(v, children);
}

// ---- Numbers --------------------------------------------------------------

const whole = new Intl.NumberFormat("en-US", { maximumFractionDigits: 0 });
const hours = new Intl.NumberFormat("en-US", { minimumFractionDigits: 2, maximumFractionDigits: 2 });
const compact = new Intl.NumberFormat("en-US", { notation: "compact", maximumFractionDigits: 1 });
const percent = new Intl.NumberFormat("en-US", { maximumFractionDigits: 1, signDisplay: "always" });

function amount(v, measure) { return (measure === "hours" || measure === "headcount" ? hours : whole).format(v); }

function numberCell(v, measure, extra) {
  return el("td", Object.assign({ class: "num" + (v < 0 ? " neg" : ""), data: { value: v } }, extra || {}),
            amount(v, measure));
}

// ---- API ------------------------------------------------------------------

class ApiError extends Error {
  constructor(status, message) { super(message); this.status = status; }
}

// A GET follows the view that asked for it: when the address changes, what
// the last view still waits for is cancelled (see viewSignal).
async function api(path, options) {
  const opts = Object.assign({ credentials: "same-origin" }, options || {});
  if (!opts.method && !opts.signal && state.view) opts.signal = state.view.signal;
  const res = await fetch(path, opts);
  let body = null;
  try { body = await res.json(); } catch (e) { body = null; }
  if (opts.signal && opts.signal.aborted) throw new Superseded();
  if (!res.ok) {
    if (res.status === 401) window.location.assign("/");
    throw new ApiError(res.status, (body && body.error) || ("request failed (" + res.status + ")"));
  }
  return body;
}

function post(path, body) {
  return api(path, {
    method: "POST",
    headers: { "Content-Type": "application/json", "X-CSRF-Token": state.session.csrf },
    body: JSON.stringify(body),
  });
}

function q(params) {
  const parts = [];
  for (const [k, v] of Object.entries(params)) {
    if (v !== undefined && v !== null && v !== "") parts.push(encodeURIComponent(k) + "=" + encodeURIComponent(v));
  }
  return parts.length ? "?" + parts.join("&") : "";
}

function budgetPath(code) { return "/api/budgets/" + encodeURIComponent(code); }

function errorBox(err) {
  return el("p", { class: "error", role: "alert" }, err.message || String(err));
}

function loading(what) { return el("p", { class: "loading" }, "Loading " + what + "…"); }

// ---- Routing --------------------------------------------------------------

// #/path/parts?query
function route() {
  const hash = window.location.hash.replace(/^#/, "") || "/";
  const [path, query] = hash.split("?");
  const parts = path.split("/").filter(Boolean).map(decodeURIComponent);
  const params = new URLSearchParams(query || "");
  return { parts, params };
}

function link(parts, params, ...children) {
  const path = "#/" + parts.map(encodeURIComponent).join("/") + (params ? q(params) : "");
  return el("a", { href: path }, ...children);
}

function go(parts, params) {
  window.location.hash = "#/" + parts.map(encodeURIComponent).join("/") + (params ? q(params) : "");
}

async function render() {
  const { parts, params } = route();
  newView();
  try {
    if (parts.length === 0) return await budgetsPage();
    if (parts[0] === "budget" && parts.length === 2) return await budgetPage(parts[1], params);
    if (parts[0] === "budget" && parts[2] === "concept") return await conceptPage(parts[1], parts[3]);
    if (parts[0] === "budget" && parts[2] === "employee") return await employeePage(parts[1], parts[3]);
    if (parts[0] === "budget" && parts[2] === "scenario") return await scenarioPage(parts[1]);
    if (parts[0] === "compare" && parts[1] === "concept") return await compareConceptPage(params);
    if (parts[0] === "compare") return await comparePage(params);
    if (parts[0] === "bridge") return await bridgePage(params);
    if (parts[0] === "run") return await runPage(parts[1]);
    show(el("h1", {}, "Not found"), link([], null, "Budgets"));
  } catch (err) {
    if (!superseded(err)) show(errorBox(err));
  }
}

// ---- One view at a time -------------------------------------------------------
// Each address is one view. Opening another cancels every request the last
// one still waits for, and a view that is no longer the current one never
// draws: the address, the view and its downloads always agree.

function newView() {
  if (state.view) state.view.abort();
  state.view = new AbortController();
}

class Superseded extends Error {
  constructor() { super("superseded"); this.name = "AbortError"; }
}

// A controller of its own for a request that a later one of the same kind
// supersedes (a search typed again), cancelled also with its view.
function supersedable() {
  let current = null;
  return () => {
    if (current) current.abort();
    const mine = new AbortController();
    current = mine;
    if (state.view) state.view.signal.addEventListener("abort", () => mine.abort(), { once: true });
    return mine.signal;
  };
}

function superseded(err) { return err && err.name === "AbortError"; }

// ---- Budgets --------------------------------------------------------------

async function loadBudgets() {
  state.budgets = (await api("/api/budgets")).budgets;
  return state.budgets;
}

function lastRunText(run) {
  if (!run) return "no run in the log";
  let text = run.started + ", " + run.outcome;
  if (run.seconds !== null && run.seconds !== undefined) text += ", " + run.seconds + " s";
  return text;
}

async function budgetsPage() {
  show(el("h1", {}, "Budgets"), loading("budgets"));
  const budgets = await loadBudgets();
  const rows = budgets.map((b) => el("tr", { data: { budget: b.code } },
    el("td", {}, link(["budget", b.code], null, b.code)),
    el("td", {}, b.description),
    el("td", {}, b.first + " – " + b.last),
    el("td", {}, b.calendar === "P" ? "pay periods" : "company"),
    numberCell(b.rows, "value"),
    numberCell(b.total, "value", { class: "num total" }),
    el("td", { class: "last-run" }, lastRunText(b.last_run)),
    planner() && el("td", {}, el("button", { type: "button", class: "secondary delete", data: { budget: b.code },
      on: { click: () => confirmDelete(b) } }, "Delete"))));
  show(el("h1", {}, "Budgets"),
    el("div", { class: "scroll" },
      el("table", { id: "budgets" },
        el("thead", {}, el("tr", {}, ["Budget", "Description", "Window", "Calendar", "Rows", "Total", "Last run"]
          .concat(planner() ? [""] : []).map((h, i) => el("th", { class: i === 4 || i === 5 ? "num" : null }, h)))),
        el("tbody", {}, rows))));
}

// ---- Budget: pivot, chart, drill-down -------------------------------------

const DIMENSIONS = [["concept", "Concept"], ["month", "Month"], ["employee", "Employee"],
                    ["cost-center", "Cost centre"], ["office", "Office"]];

function select(id, options, value, onChange) {
  return el("select", { id, on: { change: (e) => onChange(e.target.value) } },
    options.map(([v, label]) => el("option", { value: v, selected: v === value }, label)));
}

function planner() { return state.session && state.session.role === "planner"; }

async function budgetPage(code, params) {
  const g = gridParams(params);
  show(el("h1", {}, "Budget " + code), loading("the grid"));
  // The headline and the chart are the whole budget's; the grid is what the
  // analyst chose (a headcount, which does not add up across rows, stays
  // the pivot's).
  const headcount = g.measure === "headcount";
  const pivotBy = DIMENSIONS.some((d) => d[0] === g.rows) ? g.rows : "concept";
  const [chartPivot, grid, pivot] = await Promise.all([
    api(budgetPath(code) + "/pivot" + q({ by: "concept", measure: g.measure })),
    headcount ? null : api(budgetPath(code) + "/grid" + q(gridQuery(g))),
    headcount && pivotBy !== "concept" ? api(budgetPath(code) + "/pivot" + q({ by: pivotBy, measure: g.measure })) : null]);

  const actions = el("div", { class: "actions" },
    link(["compare"], { a: code, actual: "1" }, "Against last year's payments"),
    planner() && el("button", { id: "run", type: "button", on: { click: () => confirmRun(code) } }, "Run budget"),
    planner() && link(["budget", code, "scenario"], null, "New scenario from this budget"));

  const chart = el("div", { class: "chart", id: "chart" });
  const table = grid ? gridTable(code, grid, g) : el("div", { class: "grid-box" }, pivotTable(code, pivot || chartPivot));
  show(
    el("h1", {}, "Budget " + chartPivot.budget),
    el("p", { class: "subtitle" }, chartPivot.description),
    el("p", { class: "headline" }, "Total ",
      el("strong", { id: "budget-total", data: { value: chartPivot.totals.total } }, amount(chartPivot.totals.total, g.measure)),
      " (" + whole.format(chartPivot.ledger_rows) + " rows)"),
    actions, checkView(code), gridControls(code, grid, g), searchBox(code),
    collapsible("chart-box", "Chart by month and concept", chart),
    grid ? filterBar(code, grid, g) : null, table,
    el("div", { class: "downloads" }, reportDownloads(code, g, grid), " ",
      tableDownloads(() => table.whole ? table.whole() : table.querySelector("table"), code + "-" + g.rows + (g.cols !== "none" ? "-by-" + g.cols : ""))));
  drawStackedChart(chart, chartPivot);
}

// The first page of a search's matches, and how many there are in all.
function searchResults(code, found) {
  if (!found.employees.length) return [el("li", {}, "No employee matches.")];
  const items = found.employees.map((emp) =>
    el("li", {}, link(["budget", code, "employee", emp.code], null, emp.code + " " + emp.name),
      " ", amount(emp.total, "value")));
  if (found.count > items.length) {
    items.push(el("li", { class: "more" }, whole.format(found.count - items.length) + " more: narrow the search"));
  }
  return items;
}

function searchBox(code) {
  const input = el("input", { id: "search", type: "search", placeholder: "Employee code or name", "aria-label": "Search an employee" });
  const results = el("ul", { id: "search-results", class: "search-results" });
  const next = supersedable();
  const form = el("form", { class: "search", on: { submit: async (e) => {
    e.preventDefault();
    results.replaceChildren(el("li", {}, "Searching…"));
    try {
      const found = await api(budgetPath(code) + "/employees" + q({ q: input.value }), { signal: next() });
      results.replaceChildren(...searchResults(code, found));
    } catch (err) { if (!superseded(err)) results.replaceChildren(el("li", {}, errorBox(err))); }
  } } }, input, el("button", { type: "submit" }, "Search"));
  return el("div", { class: "search-box" }, form, results);
}

function pivotTable(code, pivot) {
  const hasLabel = pivot.rows.some((r) => "label" in r);
  const head = el("tr", {}, el("th", {}, pivot.by === "month" ? "Month" : DIMENSIONS.find((d) => d[0] === pivot.by)[1]),
    hasLabel && el("th", {}, ""),
    pivot.columns.map((c, i) => el("th", { class: "num", title: pivot.column_labels ? pivot.column_labels[i] : null }, c)),
    el("th", { class: "num" }, "Total"));
  const body = pivot.rows.map((r) => {
    let key = r.key || "(none)";
    if (pivot.by === "concept") key = link(["budget", code, "concept", r.key], null, r.key);
    if (pivot.by === "employee" || pivot.by === "office") key = link(["budget", code, "employee", r.key], null, r.key);
    return el("tr", { data: { key: r.key } }, el("th", { scope: "row" }, key), hasLabel && el("td", {}, r.label || ""),
      r.values.map((v) => numberCell(v, pivot.measure)), numberCell(r.total, pivot.measure, { class: "num total" }));
  });
  const foot = el("tr", { class: "totals" }, el("th", { scope: "row" }, "Total"), hasLabel && el("td", {}),
    pivot.totals.values.map((v) => numberCell(v, pivot.measure)), numberCell(pivot.totals.total, pivot.measure, { class: "num total" }));
  return el("div", { class: "scroll" }, el("table", { id: "pivot", class: "pivot" },
    el("thead", {}, head), el("tbody", {}, body), el("tfoot", {}, foot)));
}

// ---- Grid -------------------------------------------------------------------
// The analyst's grid: rows and columns each one dimension (two at once), the
// sums from the server, sorted, filtered and shared out here. Everything the
// grid shows is in the address, so that a link, the back button and the
// downloads give the same table.

const GRID_MEASURES = [["value", "Value"], ["hours", "Hours"], ["headcount", "Headcount"]];

function gridParams(params) {
  const g = {
    rows: params.get("rows") || params.get("by") || "concept",
    cols: params.get("cols") || "month",
    measure: params.get("measure") || "value",
    sort: params.get("sort") || "", dir: params.get("dir") === "desc" ? "desc" : "asc",
    share: params.get("share") === "1", where: {},
  };
  for (const [k, v] of params) if (k.startsWith("where.") && v) g.where[k.slice(6)] = v.split(",");
  if (g.cols === g.rows) g.cols = "none";
  return g;
}

function gridAddress(g) {
  const a = { rows: g.rows, cols: g.cols, measure: g.measure, sort: g.sort, dir: g.sort ? g.dir : "", share: g.share ? "1" : "" };
  for (const [d, values] of Object.entries(g.where)) if (values.length) a["where." + d] = values.join(",");
  return a;
}

// What the server is asked for: the sums, without the page's own sorting.
function gridQuery(g) {
  const a = { rows: g.rows, columns: g.cols, measure: g.measure };
  for (const [d, values] of Object.entries(g.where)) if (values.length) a["where." + d] = values.join(",");
  return a;
}

function goGrid(code, g, patch) { go(["budget", code], gridAddress(Object.assign({}, g, patch))); }

function dimensionTitle(grid, name) {
  const d = grid && grid.dimensions.find((x) => x.name === name);
  return d ? d.title : (DIMENSIONS.find((x) => x[0] === name) || [name, name])[1];
}

function gridControls(code, grid, g) {
  const dims = grid ? grid.dimensions.map((d) => [d.name, d.title]) : DIMENSIONS;
  return el("div", { class: "controls" },
    el("label", {}, "Rows ", select("by", dims, g.rows, (v) => goGrid(code, g, { rows: v, cols: v === g.cols ? "none" : g.cols, sort: "" }))),
    el("label", {}, "Columns ", select("cols", [["none", "(total only)"]].concat(dims.filter((d) => d[0] !== g.rows)), g.cols,
      (v) => goGrid(code, g, { cols: v, sort: "" }))),
    el("label", {}, "Measure ", select("measure", GRID_MEASURES, g.measure, (v) => goGrid(code, g, { measure: v }))),
    grid && el("label", { class: "check" }, el("input", { id: "share", type: "checkbox", checked: g.share,
      on: { change: (e) => goGrid(code, g, { share: e.target.checked }) } }), "Share of total"));
}

// The report's own files (`ppto report`) when the grid is one of its pivots:
// one dimension by month, nothing filtered out.
function reportDownloads(code, g, grid) {
  const plain = !grid || (g.cols === "month" && Object.keys(g.where).length === 0);
  const by = DIMENSIONS.some((d) => d[0] === g.rows) ? g.rows : null;
  if (!plain || !by) return null;
  return el("span", { class: "report-downloads" }, "Report ",
    state.session.downloads.map((f) => progressDownload(el("a", {
      href: budgetPath(code) + "/export" + q({ format: f, by, measure: g.measure }), download: "", class: "download",
      data: { format: f },
    }, f.toUpperCase()))));
}

// A report's file can take a while (a workbook of every ledger row): the
// link fetches it itself and says how far it has got. A download goes on
// when the page moves to another view.
function progressDownload(a) {
  const mb = (n) => (n / 1048576).toFixed(1) + " MB";
  a.addEventListener("click", async (e) => {
    e.preventDefault();
    if (a.dataset.busy) return;
    a.dataset.busy = "1";
    const status = el("span", { class: "download-progress", "aria-live": "polite" }, " preparing the file…");
    a.after(status);
    try {
      const res = await fetch(a.href, { credentials: "same-origin" });
      if (!res.ok) {
        let message = null;
        try { message = (await res.json()).error; } catch (err) { message = null; }
        throw new Error(message || "the download failed (" + res.status + ")");
      }
      const size = Number(res.headers.get("Content-Length")) || 0;
      const reader = res.body.getReader();
      const chunks = [];
      let got = 0;
      for (;;) {
        const { done, value } = await reader.read();
        if (done) break;
        chunks.push(value);
        got += value.length;
        status.textContent = " " + mb(got) + (size ? " of " + mb(size) : "");
      }
      const named = /filename="?([^";]+)"?/.exec(res.headers.get("Content-Disposition") || "");
      saveBlob(new Blob(chunks, { type: res.headers.get("Content-Type") || "" }), named ? named[1] : "download");
      status.remove();
    } catch (err) {
      status.replaceChildren(" ", errorBox(err));
    } finally {
      delete a.dataset.busy;
    }
  });
  return a;
}

// The drill-down of a row: the concept's or employee's page, or, for any
// other dimension, the employees within that value.
function rowLink(code, g, key) {
  if (g.rows === "concept") return link(["budget", code, "concept", key], null, key);
  if (g.rows === "employee") return link(["budget", code, "employee", key], null, key);
  // A blank value cannot be named in a filter: it opens nothing.
  if (g.rows === "month" || key === "") return key || "(none)";
  const where = Object.assign({}, g.where, { [g.rows]: [key] });
  return link(["budget", code], gridAddress(Object.assign({}, g, { rows: "employee", cols: g.cols === "employee" ? "none" : g.cols, where, sort: "" })),
    key || "(none)");
}

function narrowScreen() { return window.matchMedia("(max-width: 600px)").matches; }

// The grid's columns in the order shown: on a wide screen the months, then
// the share and the total (kept in view at the right edge); on a phone the
// total and the share first.
function gridColumns(grid, g, compact) {
  const months = grid.column_keys.map((k, i) => ({ id: "c:" + k, title: k, tip: grid.column_labels[i], num: true, value: (r) => r.values[i] }));
  const total = { id: "total", title: "Total", num: true, cls: "total-col", value: (r) => r.total };
  const share = g.share && { id: "share", title: "Share", num: true, cls: "share-col", value: (r) => grid.totals.total ? r.total / grid.totals.total : 0 };
  const hasLabel = grid.lines.some((r) => r.label);
  const key = { id: "key", title: dimensionTitle(grid, g.rows), cls: "key-col", value: (r) => r.key };
  const label = hasLabel && !compact && { id: "label", title: "Name", cls: "label-col", value: (r) => r.label };
  const single = grid.columns === "none";
  return compact
    ? [key, total, share].concat(single ? [] : months).filter(Boolean)
    : [key, label].concat(single ? [] : months, [share, total]).filter(Boolean);
}

function sortedLines(lines, column, dir) {
  if (!column) return lines;
  const sign = dir === "desc" ? -1 : 1;
  return lines.slice().sort((a, b) => {
    const x = column.value(a), y = column.value(b);
    const c = typeof x === "number" ? x - y : String(x).localeCompare(String(y), undefined, { numeric: true, sensitivity: "base" });
    return sign * c;
  });
}

const GRID_PART = 200;
function gridTable(code, grid, g) {
  const box = el("div", { class: "grid-box", id: "grid-box" });
  const draw = () => {
    const compact = narrowScreen();
    const columns = gridColumns(grid, g, compact);
    const sortBy = columns.find((c) => c.id === g.sort);
    const cell = (c, r, tag) => {
      const v = c.value(r);
      if (c.id === "share") return el("td", { class: "num share-col", data: { value: v } }, (v * 100).toFixed(1) + " %");
      if (c.num) return numberCell(v, grid.measure, c.cls ? { class: "num " + c.cls + (v < 0 ? " neg" : "") } : null);
      if (c.id === "key") {
        return el("th", { scope: "row", class: "key-col" }, tag === "foot" ? "Total" : rowLink(code, g, r.key),
          compact && r.label ? el("span", { class: "sub" }, r.label) : null);
      }
      return el("td", { class: c.cls, title: v }, v);
    };
    const head = el("tr", {}, columns.map((c) => {
      const sorted = sortBy === c;
      const next = sorted && g.dir === "asc" ? "desc" : (sorted ? "asc" : (c.num ? "desc" : "asc"));
      return el("th", { class: (c.num ? "num " : "") + (c.cls || ""), scope: "col", title: c.tip || null,
        "aria-sort": sorted ? (g.dir === "asc" ? "ascending" : "descending") : "none", data: { column: c.id } },
        el("button", { type: "button", class: "sort", on: { click: () => goGrid(code, g, { sort: c.id, dir: next }) } }, c.title));
    }));
    const lines = sortedLines(grid.lines, sortBy, g.dir);
    const line = (r) => el("tr", { data: { key: r.key } }, columns.map((c) => cell(c, r, "td")));
    const totals = { key: "", label: "", values: grid.totals.values, total: grid.totals.total };
    const foot = () => el("tr", { class: "totals" }, columns.map((c) => c.id === "label" ? el("td", { class: "label-col" }) : cell(c, totals, "foot")));
    // Thousands of lines are drawn a part at a time, the next part when the
    // box is scrolled near its end: drawing them all at once takes the
    // browser seconds.
    const body = el("tbody", {});
    const drawn = el("p", { class: "note", id: "grid-drawn" });
    box.more = () => {
      const from = body.rows.length;
      if (from >= lines.length) return;
      body.append(...lines.slice(from, from + GRID_PART).map(line));
      drawn.textContent = body.rows.length < lines.length
        ? whole.format(body.rows.length) + " of " + whole.format(lines.length) + " lines shown: scroll for more" : "";
    };
    box.more();
    // A download holds every line, drawn or not.
    box.whole = () => el("table", {}, el("thead", {}, head.cloneNode(true)), el("tbody", {}, lines.map(line)),
      el("tfoot", {}, foot()));
    box.replaceChildren(el("table", { id: "pivot", class: "pivot grid" + (compact ? " compact" : "") + (g.share ? " with-share" : ""),
      data: { rows: grid.rows, columns: grid.columns } },
      el("thead", {}, head), body, el("tfoot", {}, foot())), drawn);
  };
  draw();
  box.addEventListener("scroll", () => { if (box.scrollTop + box.clientHeight >= box.scrollHeight - 400) box.more(); });
  window.matchMedia("(max-width: 600px)").addEventListener("change", () => { if (box.isConnected) draw(); });
  return box;
}

// The filters in force, each removable, and one more to add: a dimension,
// then the values to keep (those the other filters leave).
function filterBar(code, grid, g) {
  const chips = Object.entries(g.where).map(([d, values]) => el("span", { class: "chip", data: { filter: d } },
    dimensionTitle(grid, d) + ": " + values.join(", "), " ",
    el("button", { type: "button", class: "link remove", "aria-label": "Remove the filter on " + dimensionTitle(grid, d),
      on: { click: () => { const where = Object.assign({}, g.where); delete where[d]; goGrid(code, g, { where }); } } }, "×")));
  const values = el("div", { id: "filter-values", class: "filter-values" });
  const choices = grid.dimensions.filter((d) => d.name !== "month").map((d) => [d.name, d.title]);
  const pick = select("filter-dim", [["", "Filter by…"]].concat(choices), "", (d) => {
    values.replaceChildren();
    if (d) values.append(...filterValues(code, g, d, dimensionTitle(grid, d)));
  });
  return el("div", { class: "filters", id: "filters" }, chips, pick, values);
}

// The values of dimension `d` to keep (those the other filters leave), a
// page at a time from the server: the next page when the list is scrolled
// to its end, a new first page when the search changes. What is ticked is
// kept across pages and searches.
const FILTER_PAGE = 200;
function filterValues(code, g, d, title) {
  const others = Object.assign({}, g, { where: Object.assign({}, g.where), rows: d, cols: "none" });
  delete others.where[d];
  const chosen = new Set(g.where[d] || []);
  const search = el("input", { id: "filter-search", type: "search", placeholder: "Search " + title.toLowerCase() + "…",
    "aria-label": "Search the values of " + title });
  const list = el("div", { class: "filter-list", id: "filter-list" });
  const count = el("p", { class: "note", id: "filter-count", "aria-live": "polite" }, loading("the values"));
  let shown = 0, matching = Infinity, asking = null, generation = 0;
  const box = (r) => el("label", { class: "check" },
    el("input", { type: "checkbox", value: r.key, checked: chosen.has(r.key), on: { change: (e) => {
      if (e.target.checked) chosen.add(r.key); else chosen.delete(r.key);
    } } }),
    (r.key || "(none)") + (r.label ? " " + r.label : ""), el("span", { class: "note" }, " " + amount(r.total, g.measure)));
  const more = () => {
    if (asking || shown >= matching) return;
    const mine = generation;
    asking = api(budgetPath(code) + "/grid" + q(Object.assign(gridQuery(others),
      { q: search.value.trim(), offset: shown, limit: FILTER_PAGE }))).then((page) => {
      if (mine !== generation) return;
      matching = page.count;
      shown += page.lines.length;
      list.append(...page.lines.map(box));
      count.textContent = matching === 0 ? "No value matches." : whole.format(shown) + " of " + whole.format(matching) + " values shown" +
        (shown < matching ? " (scroll for more)" : "");
      // A first page that does not fill the box cannot be scrolled for the next.
      if (shown < matching && list.scrollHeight <= list.clientHeight) setTimeout(more, 0);
    }).catch((err) => { if (!superseded(err) && mine === generation) count.replaceChildren(errorBox(err)); })
      .finally(() => { if (mine === generation) asking = null; });
  };
  let typing = null;
  search.addEventListener("input", () => {
    clearTimeout(typing);
    typing = setTimeout(() => {
      ++generation;
      asking = null;
      shown = 0;
      matching = Infinity;
      list.replaceChildren();
      count.replaceChildren(loading("the values"));
      more();
    }, 250);
  });
  list.addEventListener("scroll", () => {
    if (list.scrollTop + list.clientHeight >= list.scrollHeight - 40) more();
  });
  const apply = el("button", { type: "button", id: "filter-apply", on: { click: () => {
    const where = Object.assign({}, g.where);
    if (chosen.size) where[d] = [...chosen]; else delete where[d];
    goGrid(code, g, { where });
  } } }, "Keep the values ticked");
  more();
  return [search, count, list, apply];
}

// A section the analyst folds away; the page remembers it.
function collapsible(id, title, content) {
  const folded = localStorage.getItem("folded:" + id) === "1";
  const details = el("details", { id, class: "collapsible", open: !folded }, el("summary", {}, title), content);
  details.addEventListener("toggle", () => localStorage.setItem("folded:" + id, details.open ? "0" : "1"));
  return details;
}

// The tables besides the grid sort on the page: a click on a heading sorts
// the body by that column (numbers by their value), again for the other way.
function sortable(table) {
  const heads = [...table.querySelectorAll("thead th")];
  heads.forEach((th, i) => {
    const button = el("button", { type: "button", class: "sort" }, ...th.childNodes);
    th.replaceChildren(button);
    th.setAttribute("aria-sort", "none");
    button.addEventListener("click", () => {
      const up = th.getAttribute("aria-sort") !== "ascending";
      heads.forEach((h) => h.setAttribute("aria-sort", "none"));
      th.setAttribute("aria-sort", up ? "ascending" : "descending");
      const body = table.tBodies[0];
      const value = (tr) => {
        const c = tr.children[i];
        return c.dataset.value !== undefined ? Number(c.dataset.value) : c.textContent.trim();
      };
      const rows = [...body.rows].filter((r) => !r.classList.contains("totals"));
      const kept = [...body.rows].filter((r) => r.classList.contains("totals"));
      rows.sort((a, b) => {
        const x = value(a), y = value(b);
        const c = typeof x === "number" && typeof y === "number" ? x - y
          : String(x).localeCompare(String(y), undefined, { numeric: true, sensitivity: "base" });
        return up ? c : -c;
      });
      body.replaceChildren(...rows, ...kept);
    });
  });
  table.classList.add("sortable");
  return table;
}

// ---- Table downloads ----------------------------------------------------------
// Any table of the page as CSV or xlsx, as it is shown (sorted, filtered):
// numbers as numbers (a cell's data-value), texts as texts.

function tableDownloads(getTable, name) {
  const file = (ext) => name.replace(/[^A-Za-z0-9._-]+/g, "_") + "." + ext;
  return el("span", { class: "table-downloads" }, "This table ",
    el("button", { type: "button", class: "secondary table-csv", on: { click: () => saveBlob(csvBlob(tableMatrix(getTable())), file("csv")) } }, "CSV"),
    " ",
    el("button", { type: "button", class: "secondary table-xlsx", on: { click: () => saveBlob(xlsxBlob(tableMatrix(getTable())), file("xlsx")) } }, "XLSX"));
}

function tableMatrix(table) {
  return [...table.querySelectorAll("tr")].map((tr) => [...tr.children].map((c) => {
    if (c.dataset.value !== undefined && c.dataset.value !== "") return Number(c.dataset.value);
    return c.textContent.trim();
  }));
}

function saveBlob(blob, filename) {
  const a = el("a", { href: URL.createObjectURL(blob), download: filename, hidden: true });
  document.body.append(a);
  a.click();
  a.remove();
  setTimeout(() => URL.revokeObjectURL(a.href), 10000);
}

function csvBlob(rows) {
  const field = (v) => typeof v === "number" ? String(v) : /[",\n\r]/.test(v) ? '"' + v.replace(/"/g, '""') + '"' : v;
  return new Blob(["\ufeff" + rows.map((r) => r.map(field).join(",")).join("\r\n") + "\r\n"], { type: "text/csv;charset=utf-8" });
}

// A workbook of one sheet: the parts a spreadsheet needs, stored (not
// compressed) in a zip.
function xlsxBlob(rows) {
  const esc = (t) => t.replace(/[&<>"]/g, (c) => ({ "&": "&amp;", "<": "&lt;", ">": "&gt;", '"': "&quot;" }[c]))
    .replace(/[\u0000-\u0008\u000b\u000c\u000e-\u001f]/g, "");
  const column = (i) => { let s = ""; for (i += 1; i > 0; i = Math.floor((i - 1) / 26)) s = String.fromCharCode(65 + (i - 1) % 26) + s; return s; };
  const sheet = rows.map((r, y) => '<row r="' + (y + 1) + '">' + r.map((v, x) => {
    const ref = column(x) + (y + 1);
    return typeof v === "number" && isFinite(v) ? '<c r="' + ref + '"><v>' + v + "</v></c>"
      : '<c r="' + ref + '" t="inlineStr"><is><t xml:space="preserve">' + esc(String(v)) + "</t></is></c>";
  }).join("") + "</row>").join("");
  const xml = '<?xml version="1.0" encoding="UTF-8" standalone="yes"?>\n';
  const ns = 'xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main"';
  const rel = "http://schemas.openxmlformats.org/officeDocument/2006/relationships";
  return new Blob([zipStored([
    ["[Content_Types].xml", xml + '<Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types">' +
      '<Default Extension="rels" ContentType="application/vnd.openxmlformats-package.relationships+xml"/>' +
      '<Default Extension="xml" ContentType="application/xml"/>' +
      '<Override PartName="/xl/workbook.xml" ContentType="application/vnd.openxmlformats-officedocument.spreadsheetml.sheet.main+xml"/>' +
      '<Override PartName="/xl/worksheets/sheet1.xml" ContentType="application/vnd.openxmlformats-officedocument.spreadsheetml.worksheet+xml"/></Types>'],
    ["_rels/.rels", xml + '<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">' +
      '<Relationship Id="rId1" Type="' + rel + '/officeDocument" Target="xl/workbook.xml"/></Relationships>'],
    ["xl/workbook.xml", xml + "<workbook " + ns + ' xmlns:r="' + rel + '"><sheets><sheet name="Table" sheetId="1" r:id="rId1"/></sheets></workbook>'],
    ["xl/_rels/workbook.xml.rels", xml + '<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">' +
      '<Relationship Id="rId1" Type="' + rel + '/worksheet" Target="worksheets/sheet1.xml"/></Relationships>'],
    ["xl/worksheets/sheet1.xml", xml + "<worksheet " + ns + "><sheetData>" + sheet + "</sheetData></worksheet>"],
  ])], { type: "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet" });
}

const CRC_TABLE = (() => {
  const t = new Uint32Array(256);
  for (let n = 0; n < 256; n++) {
    let c = n;
    for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
    t[n] = c >>> 0;
  }
  return t;
})();

function crc32(bytes) {
  let c = 0xffffffff;
  for (const b of bytes) c = CRC_TABLE[(c ^ b) & 0xff] ^ (c >>> 8);
  return (c ^ 0xffffffff) >>> 0;
}

// [name, text] files in a zip, stored as they are.
function zipStored(files) {
  const enc = new TextEncoder();
  const parts = [], central = [];
  let offset = 0;
  const header = (size) => { const b = new DataView(new ArrayBuffer(size)); return b; };
  for (const [name, text] of files) {
    const n = enc.encode(name), data = enc.encode(text), crc = crc32(data);
    const local = header(30);
    [[0, 0x04034b50, 4], [4, 20, 2], [6, 0x0800, 2], [8, 0, 2], [10, 0, 2], [12, 0x21, 2], [14, crc, 4],
     [18, data.length, 4], [22, data.length, 4], [26, n.length, 2], [28, 0, 2]]
      .forEach(([at, v, w]) => w === 4 ? local.setUint32(at, v, true) : local.setUint16(at, v, true));
    const dir = header(46);
    [[0, 0x02014b50, 4], [4, 20, 2], [6, 20, 2], [8, 0x0800, 2], [10, 0, 2], [12, 0, 2], [14, 0x21, 2], [16, crc, 4],
     [20, data.length, 4], [24, data.length, 4], [28, n.length, 2], [30, 0, 2], [32, 0, 2], [34, 0, 2], [36, 0, 2],
     [38, 0, 4], [42, offset, 4]]
      .forEach(([at, v, w]) => w === 4 ? dir.setUint32(at, v, true) : dir.setUint16(at, v, true));
    parts.push(local, n, data);
    central.push(dir, n);
    offset += 30 + n.length + data.length;
  }
  const size = central.reduce((s, p) => s + p.byteLength, 0);
  const end = header(22);
  [[0, 0x06054b50, 4], [8, files.length, 2], [10, files.length, 2], [12, size, 4], [16, offset, 4]]
    .forEach(([at, v, w]) => w === 4 ? end.setUint32(at, v, true) : end.setUint16(at, v, true));
  return new Blob(parts.concat(central, [end]));
}

// ---- Charts ---------------------------------------------------------------

const PALETTE = ["#1f77b4", "#ff7f0e", "#2ca02c", "#d62728", "#9467bd", "#8c564b", "#e377c2",
                 "#7f7f7f", "#bcbd22", "#17becf", "#393b79", "#637939", "#8c6d31", "#843c39"];

// Draws into `box` at its own width (again whenever the width changes), so the
// text stays readable on a phone and the bars use a wide screen.
function responsiveChart(box, draw) {
  let drawn = -1;
  const redraw = () => {
    const width = Math.floor(box.clientWidth);
    if (width <= 0 || width === drawn) return;
    drawn = width;
    box.replaceChildren(...draw(width));
  };
  redraw();
  if (window.ResizeObserver) new ResizeObserver(redraw).observe(box);
  else window.addEventListener("resize", redraw);
}

function monthLabel(m, narrow) { return narrow ? m.slice(5) : m; }

// An empty chart of `bars` bars over values from `low` to `high`: the grid,
// the zero line and the value axis, and where bars go.
function frame(width, height, low, high, bars, attrs) {
  const narrow = width < 600;
  const scale = axis(low, high === low ? low + 1 : high, narrow ? 4 : 6);
  const left = narrow ? 44 : 70, right = 8, upper = 10, lower = 26;
  const plotW = width - left - right, plotH = height - upper - lower;
  const y = (v) => upper + (scale.high - v) / (scale.high - scale.low) * plotH;
  const chart = svg("svg", Object.assign({ width, height, viewBox: "0 0 " + width + " " + height, role: "img" }, attrs));
  for (const t of scale.ticks) {
    chart.append(svg("line", { x1: left, x2: width - right, y1: y(t), y2: y(t), class: t === 0 ? "axis zero" : "grid" }),
      svg("text", { x: left - 4, y: y(t) + 4, "text-anchor": "end", class: "tick" }, compact.format(t)));
  }
  return { chart, y, left, step: plotW / Math.max(1, bars) };
}

// One bar per month; positive parts stacked up from zero, negative parts
// (closed positions) down from it.
function drawStackedChart(box, pivot) {
  const months = pivot.by === "month" ? pivot.rows.map((r) => r.key) : pivot.columns;
  const series = pivot.by === "month"
    ? pivot.columns.map((c, i) => ({ key: c, label: pivot.column_labels[i], values: pivot.rows.map((r) => r.values[i]) }))
    : pivot.rows.map((r) => ({ key: r.key, label: r.label, values: r.values }));
  const legend = el("ul", { class: "legend" }, series.map((s, i) =>
    el("li", {}, el("span", { class: "swatch swatch-" + (i % PALETTE.length) }), s.key + (s.label ? " " + s.label : ""))));
  responsiveChart(box, (width) => {
    const narrow = width < 600;
    const height = Math.round(Math.max(200, Math.min(280, width * 0.3)));
    let top = 0, bottom = 0;
    months.forEach((_, m) => {
      let up = 0, down = 0;
      for (const s of series) { if (s.values[m] >= 0) up += s.values[m]; else down += s.values[m]; }
      top = Math.max(top, up); bottom = Math.min(bottom, down);
    });
    const { chart, y, left, step } = frame(width, height, bottom, top, months.length,
      { "aria-label": "Monthly " + pivot.measure + " by concept", class: "stacked" });
    const barW = Math.max(2, step * 0.7);
    months.forEach((m, i) => {
      const x = left + i * step + (step - barW) / 2;
      let up = 0, down = 0;
      series.forEach((s, k) => {
        const v = s.values[i];
        if (!v) return;
        const from = v >= 0 ? up : down;
        const to = from + v;
        if (v >= 0) up = to; else down = to;
        chart.append(svg("rect", { x, y: Math.min(y(from), y(to)), width: barW, height: Math.max(0.5, Math.abs(y(to) - y(from))),
          fill: PALETTE[k % PALETTE.length], class: v < 0 ? "negative" : null },
          svg("title", {}, m + " " + s.key + (s.label ? " " + s.label : "") + ": " + amount(v, pivot.measure))));
      });
      if (!narrow || i % Math.ceil(months.length / 12) === 0) {
        chart.append(svg("text", { x: x + barW / 2, y: height - 8, "text-anchor": "middle", class: "tick" }, monthLabel(m, narrow)));
      }
    });
    return [chart, legend];
  });
}

// The axis from `low` to `high` widened to round ticks (about `count`).
function axis(low, high, count) {
  const raw = (high - low) / count;
  const mag = Math.pow(10, Math.floor(Math.log10(raw)));
  const step = [1, 2, 5, 10].find((f) => f * mag >= raw) * mag;
  const from = Math.floor(low / step) * step, to = Math.ceil(high / step) * step;
  const ticks = [];
  for (let t = from; t <= to + step / 2; t += step) ticks.push(Math.abs(t) < step / 1e6 ? 0 : t);
  return { low: from, high: to, ticks };
}

// The monthly difference of a comparison, up or down from zero.
function drawDifferenceChart(box, lines) {
  responsiveChart(box, (width) => {
    const narrow = width < 600;
    const height = Math.round(Math.max(200, Math.min(360, width * 0.4)));
    const values = lines.map((l) => l.difference);
    let top = Math.max(0, ...values), bottom = Math.min(0, ...values);
    const { chart, y, left, step } = frame(width, height, bottom, top, lines.length,
      { "aria-label": "Difference by month", class: "difference" });
    const barW = Math.max(2, step * 0.6);
    lines.forEach((l, i) => {
      const x = left + i * step + (step - barW) / 2;
      chart.append(svg("rect", { x, y: Math.min(y(0), y(l.difference)), width: barW,
        height: Math.max(0.5, Math.abs(y(l.difference) - y(0))), class: l.difference < 0 ? "down" : "up" },
        svg("title", {}, l.month + ": " + amount(l.difference, "value"))));
      if (!narrow || i % Math.ceil(lines.length / 12) === 0) {
        chart.append(svg("text", { x: x + barW / 2, y: height - 8, "text-anchor": "middle", class: "tick" }, monthLabel(l.month, narrow)));
      }
    });
    return [chart];
  });
}

// ---- Drill-down -----------------------------------------------------------

// The employees of a concept come from the server a page at a time, the
// largest first (or by code), with the count and total of all of them.
const CONCEPT_PAGE = 100;

function conceptRow(code, e) {
  return el("tr", { data: { employee: e.code } },
    el("th", { scope: "row" }, link(["budget", code, "employee", e.code], null, e.code)),
    el("td", {}, e.name + (e.office ? " (open position)" : "")), numberCell(e.total, "value"), numberCell(e.hours, "hours"));
}

async function conceptPage(code, concept) {
  show(el("h1", {}, "Concept " + concept), loading("its employees"));
  const path = budgetPath(code) + "/employees";
  const fetchPage = (text, sort, offset) => api(path + q({ concept, q: text, sort, offset, limit: CONCEPT_PAGE }));
  const first = await fetchPage("", "value", 0);
  const body = el("tbody", {});
  const summary = el("p", {});
  const more = el("button", { type: "button", id: "concept-more" }, "Show more");
  const search = el("input", { id: "concept-search", type: "search", placeholder: "Employee code or name", "aria-label": "Search the concept's employees" });
  const sort = el("select", { id: "concept-sort", "aria-label": "Sort by" },
    el("option", { value: "value" }, "Largest first"), el("option", { value: "code" }, "By code"));
  let shown = 0;
  const fill = (list, fresh) => {
    if (fresh) { body.replaceChildren(); shown = 0; }
    body.append(...list.employees.map((e) => conceptRow(code, e)));
    shown += list.employees.length;
    summary.replaceChildren(whole.format(list.count) + " employees and positions" + (list.q ? " matching" : "") + ", total ",
      el("strong", { id: "concept-total", data: { value: list.total } }, amount(list.total, "value")),
      list.count > shown ? " (the first " + whole.format(shown) + " shown)" : "");
    more.hidden = list.count <= shown;
  };
  const reload = async (fresh) => {
    more.disabled = true;
    try { fill(await fetchPage(search.value, sort.value, fresh ? 0 : shown), fresh); }
    catch (err) { summary.replaceChildren(errorBox(err)); }
    more.disabled = false;
  };
  more.addEventListener("click", () => reload(false));
  sort.addEventListener("change", () => reload(true));
  const form = el("form", { class: "search", on: { submit: (e) => { e.preventDefault(); reload(true); } } },
    search, sort, el("button", { type: "submit" }, "Search"));
  fill(first, true);
  show(el("p", { class: "crumbs" }, link(["budget", code], null, "Budget " + code)),
    el("h1", {}, "Concept " + concept + " in " + code), form, summary,
    el("div", { class: "scroll" }, el("table", { id: "employees" },
      el("thead", {}, el("tr", {}, el("th", {}, "Employee"), el("th", {}, "Name"), el("th", { class: "num" }, "Value"), el("th", { class: "num" }, "Hours"))),
      body)), more,
    tableDownloads(() => document.getElementById("employees"), code + "-concept-" + concept));
}

async function employeePage(code, employee) {
  show(el("h1", {}, "Employee " + employee), loading("the employee's rows"));
  const [e, concepts] = await Promise.all([
    api(budgetPath(code) + "/employees/" + encodeURIComponent(employee)),
    api(budgetPath(code) + "/pivot" + q({ by: "concept" }))]);
  const table = el("table", { id: "employee-rows", class: "pivot" },
    el("thead", {}, el("tr", {}, el("th", {}, "Concept"), el("th", {}, ""), e.columns.map((c) => el("th", { class: "num" }, c)), el("th", { class: "num" }, "Total"))),
    el("tbody", {}, e.rows.map((r) => el("tr", { data: { key: r.concept } }, el("th", { scope: "row" }, r.concept), el("td", {}, r.label),
      r.values.map((v) => numberCell(v, "value")), numberCell(r.total, "value", { class: "num total" })))),
    el("tfoot", {}, el("tr", { class: "totals" }, el("th", {}, "Total"), el("td", {}), e.totals.values.map((v) => numberCell(v, "value")),
      numberCell(e.totals.total, "value", { class: "num total" }))));
  const why = el("section", { id: "why-section" });
  const conceptChoice = el("select", { id: "why-concept", "aria-label": "Concept to explain" },
    el("option", { value: "" }, "every concept"),
    // Every concept of the budget: one without rows for the employee has a
    // story too (why it gave nothing).
    concepts.rows.map((r) => el("option", { value: r.key }, r.key + " " + (r.label || ""))));
  const button = el("button", { id: "why", type: "button", on: { click: async () => {
    button.disabled = true;
    why.replaceChildren(loading("the recomputation"));
    try { why.replaceChildren(...whyView(await api(budgetPath(code) + "/employees/" + encodeURIComponent(employee) + "/why" + q({ concept: conceptChoice.value })))); }
    catch (err) { why.replaceChildren(errorBox(err)); }
    button.disabled = false;
  } } }, "Why? Show how each value was computed");
  show(el("p", { class: "crumbs" }, link(["budget", code], null, "Budget " + code)),
    el("h1", {}, "Employee " + e.employee + (e.name ? " " + e.name : "")),
    el("p", {}, "Total ", el("strong", { id: "employee-total", data: { value: e.totals.total } }, amount(e.totals.total, "value"))),
    el("div", { class: "scroll" }, table),
    eventsView(e.events || []),
    el("div", { class: "controls" }, conceptChoice, button),
    planner() && !e.office && el("button", { type: "button", class: "secondary", id: "run-employee",
      on: { click: () => confirmEmployeeRun(code, e) } }, "Run this employee"),
    why);
}

const EVENT_NAMES = { RETIRO: "Exit", LICENCIA: "Leave", TRASLADO: "Transfer", SALARIO: "Salary change" };

// The budget's planned events for the employee: exits, leave, transfers and
// salary changes, in date order.
function eventsView(events) {
  const section = el("section", { id: "employee-events" }, el("h2", {}, "Planned events"));
  if (!events.length) {
    section.append(el("p", { class: "note" }, "None: the employee is budgeted from the start of the window (or their start) to its end."));
    return section;
  }
  const what = (e) => {
    if (e.event === "LICENCIA") return (e.paid ? "paid" : "unpaid") + (e.to ? " until " + e.to : "");
    if (e.event === "SALARIO") return "new salary " + amount(e.salary, "value");
    if (e.event === "TRASLADO") return Object.entries(e.changes).map(([k, v]) => k + " " + v).join(", ");
    return "last day employed";
  };
  section.append(el("table", { class: "pivot events" },
    el("thead", {}, el("tr", {}, el("th", {}, "Event"), el("th", {}, "From"), el("th", {}, "What"), el("th", {}, "Note"))),
    el("tbody", {}, events.map((e) => el("tr", { data: { event: e.event } },
      el("td", {}, EVENT_NAMES[e.event] || e.event), el("td", {}, e.from || ""), el("td", {}, what(e)), el("td", {}, e.note))))));
  return section;
}

// What `ppto check` says of the budget, folded away until asked for.
function checkView(code) {
  const body = el("div", {}, loading("the checks"));
  const details = el("details", { id: "budget-check", class: "check" },
    el("summary", {}, "Checks before a meeting"), body);
  api(budgetPath(code) + "/check").then((c) => {
    details.querySelector("summary").textContent = "Checks before a meeting: " + c.warnings.length + (c.warnings.length === 1 ? " warning" : " warnings");
    body.replaceChildren(c.warnings.length === 0 ? el("p", {}, "Nothing to look at.")
      : el("ul", { class: "warnings" }, c.warnings.map((w) => el("li", { data: { kind: w.kind } },
        el("strong", {}, w.subject), ": " + w.message + ". ", el("span", { class: "note" }, w.fix)))));
  }).catch((err) => body.replaceChildren(errorBox(err)));
  return details;
}

function whyView(w) {
  const out = [el("p", { class: "note" }, "Recomputed with every trace on and rolled back: nothing was stored.")];
  if (w.error) out.push(el("p", { class: "error" }, "The recomputation failed: " + w.error));
  if (w.salary.length) {
    out.push(el("details", { class: "trace-details", id: "salary-trace" },
      el("summary", {}, "Engine trace of the salary (" + w.salary.length + " lines)"), traceList(w.salary)));
  }
  for (const c of w.concepts) {
    out.push(el("details", { open: true, class: "concept-trace", data: { concept: c.concept } },
      el("summary", {}, "Concept " + c.concept + " " + c.label + ": " + c.periods.length + " periods, total " + amount(c.total, "value")),
      formulaList(c.formulas),
      c.periods.length > 0 && el("ul", { class: "periods" }, c.periods.map((p) => el("li", {}, p.period + "  " + amount(p.value, "value")))),
      el("details", { class: "trace-details" },
        el("summary", {}, "Engine trace (" + c.lines.length + " lines)"), traceList(c.lines))));
  }
  return out;
}

// The why in the analyst's terms: one formula per computation, its
// derivations below it.
function formulaList(formulas) {
  if (!formulas || formulas.length === 0) {
    return el("p", { class: "note" }, "No policy computed this concept for the employee: the item's filters or restrictions leave the employee out (see the trace).");
  }
  return el("ul", { class: "formulas" }, formulas.map((f) => el("li", { class: "formula", data: { stored: String(f.stored) } },
    f.text,
    f.details.length > 0 && el("ul", { class: "formula-details" }, f.details.map((d) => el("li", {}, d))))));
}

function traceList(lines) {
  return el("ol", { class: "trace" }, lines.map((l) => el("li", { class: "trace-line" }, l)));
}

// ---- Compare --------------------------------------------------------------

async function comparePage(params) {
  const budgets = await loadBudgets();  // a scenario may have been added meanwhile
  const a = params.get("a") || (budgets[0] && budgets[0].code) || "";
  const actual = params.get("actual") === "1";
  const b = actual ? "" : (params.get("b") || (budgets[1] && budgets[1].code) || "");
  const measure = params.get("measure") || "value";
  const options = budgets.map((x) => [x.code, x.code + " " + x.description]);
  const pick = (patch) => go(["compare"], Object.assign({ a, b: actual ? "" : b, actual: actual ? "1" : "", measure }, patch));
  const controls = el("div", { class: "controls" },
    el("label", {}, "Base ", select("compare-a", options, a, (v) => pick({ a: v }))),
    el("label", {}, "Compared ", select("compare-b", [["", "paid last year (HPG)"]].concat(options), b,
      (v) => pick({ b: v, actual: v ? "" : "1" }))),
    el("label", {}, "Measure ", select("compare-measure", [["value", "Value"], ["hours", "Hours"]], measure, (v) => pick({ measure: v }))));
  show(el("h1", {}, "Compare"), controls, loading("the comparison"));
  const c = await api("/api/compare" + q(actual ? { a, actual: "1", measure } : { a, b, measure }));
  const totals = c.lines.filter((l) => l.month === "Total");
  // The headline and the months compare the concepts present on both sides;
  // the total of every concept stands beside it.
  const monthly = c.lines.filter((l) => l.total === "both" && l.month !== "Total");
  const grand = totals.find((l) => l.total === "both");
  const everything = totals.find((l) => l.total === "all");
  const chart = el("div", { class: "chart", id: "difference-chart" });
  const sideCell = (present, v) => present ? numberCell(v, c.measure) : el("td", { class: "num missing" }, "no rows");
  const rows = totals.map((l) => el("tr", { data: { concept: l.concept === null ? "total-" + l.total : l.concept }, class: l.concept === null ? "totals" : null },
    el("th", { scope: "row" }, l.concept === null || actual ? (l.concept === null ? "Total" : l.concept)
      : link(["compare", "concept"], { a, b, concept: l.concept, measure }, l.concept)), el("td", {}, l.description || ""),
    sideCell(l.in_base, l.base), sideCell(l.in_compared, l.compared), numberCell(l.difference, c.measure),
    el("td", { class: "num" }, l.percent === null ? "–" : percent.format(l.percent) + " %")));
  const monthRows = monthly.map((l) => el("tr", {}, el("th", { scope: "row" }, l.month), el("td", {}, l.base_month),
    numberCell(l.base, c.measure), numberCell(l.compared, c.measure), numberCell(l.difference, c.measure),
    el("td", { class: "num" }, l.percent === null ? "–" : percent.format(l.percent) + " %")));
  const head = (first, second) => el("thead", {}, el("tr", {}, el("th", {}, first), el("th", {}, second),
    el("th", { class: "num" }, c.base), el("th", { class: "num" }, c.compared), el("th", { class: "num" }, "Difference"), el("th", { class: "num" }, "%")));
  show(el("h1", {}, "Compare"), controls,
    el("p", { class: "subtitle" }, c.header),
    c.notes.map((n) => el("p", { class: "note" }, n)),
    el("p", { class: "headline" }, "Difference ",
      el("strong", { id: "compare-total-difference", data: { value: grand ? grand.difference : 0 } }, grand ? amount(grand.difference, c.measure) : "–"),
      grand && grand.percent !== null ? " (" + percent.format(grand.percent) + " %)" : "",
      grand ? " on " + grand.description.toLowerCase() : "",
      everything && grand && everything.difference !== grand.difference
        ? el("span", { id: "compare-all-difference", data: { value: everything.difference } },
          "; all concepts " + amount(everything.difference, c.measure) +
          (everything.percent === null ? "" : " (" + percent.format(everything.percent) + " %)"))
        : ""),
    el("h2", {}, "Difference by month"), chart,
    el("div", { class: "scroll" }, sortable(el("table", { id: "compare-months" }, head("Month", "Base month"), el("tbody", {}, monthRows)))),
    tableDownloads(() => document.getElementById("compare-months"), "compare-" + c.base + "-" + c.compared + "-months"),
    el("h2", {}, "By concept"),
    el("div", { class: "scroll" }, sortable(el("table", { id: "compare" }, head("Concept", "Description"), el("tbody", {}, rows)))),
    tableDownloads(() => document.getElementById("compare"), "compare-" + c.base + "-" + c.compared));
  drawDifferenceChart(chart, monthly);
}

// ---- Bridge -----------------------------------------------------------------

// The walk from a starting point (another budget, or last year's pay) to a
// budget: the steps, their waterfall and the headcount walk; a step's row
// lists the employees and positions behind it, each with its "why".
async function bridgePage(params) {
  const budgets = await loadBudgets();
  const budget = params.get("budget") || (budgets[0] && budgets[0].code) || "";
  const from = params.get("from") || "";
  const options = budgets.map((x) => [x.code, x.code + " " + x.description]);
  const pick = (patch) => go(["bridge"], Object.assign({ budget, from }, patch));
  const controls = el("div", { class: "controls" },
    el("label", {}, "Budget ", select("bridge-budget", options, budget, (v) => pick({ budget: v }))),
    el("label", {}, "From ", select("bridge-from", [["", "paid last year (HPG)"]].concat(options), from,
      (v) => pick({ from: v }))));
  show(el("h1", {}, "Bridge"), controls, loading("the bridge (counterfactual runs)"));
  const request = from ? { budget, from } : { budget, actual: "1" };
  const b = await api("/api/bridge" + q(request));
  const chart = el("div", { class: "chart", id: "bridge-chart" });
  const people = el("section", { id: "bridge-people" });
  const rows = b.bars.map((bar) => {
    const step = b.steps.find((s) => s.step === bar.step);
    const value = bar.total ? bar.to : bar.to - bar.from;
    const name = step
      ? el("button", { type: "button", class: "link", on: { click: () => bridgeStepPeople(people, request, step) } }, bar.title)
      : bar.title;
    return el("tr", { data: { step: bar.step }, class: bar.total ? "totals" : null },
      el("th", { scope: "row" }, name), numberCell(value, "value"), numberCell(bar.to, "value"),
      el("td", { class: "num" }, step ? whole.format(step.count) : ""));
  });
  show(el("h1", {}, "Bridge"), controls,
    el("p", { class: "subtitle" }, b.header + "; " + b.runs + " counterfactual runs, rolled back."),
    b.notes.map((n) => el("p", { class: "note" }, n)),
    chart,
    el("div", { class: "scroll" }, el("table", { id: "bridge-steps" },
      el("thead", {}, el("tr", {}, el("th", {}, "Step"), el("th", { class: "num" }, "Amount"),
        el("th", { class: "num" }, "Running total"), el("th", { class: "num" }, "Employees and positions"))),
      el("tbody", {}, rows))),
    people,
    el("h2", {}, "Headcount of " + b.budget + " by month"),
    bridgeWalkStart(b.headcount_start),
    bridgeWalkTable(b.headcount));
  drawWaterfallChart(chart, b.bars);
}

// The employees and positions behind one step, a page of them at a time.
function bridgeStepPeople(box, request, page) {
  const rows = el("tbody", {});
  const more = el("p", {});
  const add = (p) => {
    for (const r of p.rows) {
      rows.append(el("tr", { data: { code: r.code } },
        el("th", { scope: "row" }, r.code), numberCell(r.amount, "value"),
        el("td", {}, link(["budget", request.budget, "employee", r.code], null, "why"))));
    }
    const shown = p.offset + p.rows.length;
    more.replaceChildren(shown >= p.count ? "" : el("button", { type: "button", id: "bridge-more", on: { click: async () => {
      more.replaceChildren(loading("more"));
      try { add(await api("/api/bridge/steps/" + encodeURIComponent(p.step) + q(Object.assign({ offset: String(shown) }, request)))); }
      catch (err) { more.replaceChildren(errorBox(err)); }
    } } }, "Next " + Math.min(100, p.count - shown) + " of " + whole.format(p.count - shown)));
  };
  box.replaceChildren(el("h2", {}, page.title),
    el("p", {}, whole.format(page.count) + " employees and positions, total ",
      el("strong", { id: "bridge-step-total", data: { value: page.total } }, amount(page.total, "value"))),
    el("div", { class: "scroll" }, el("table", { id: "bridge-step-rows" },
      el("thead", {}, el("tr", {}, el("th", {}, "Employee or position"), el("th", { class: "num" }, "Amount"), el("th", {}, ""))),
      rows)),
    more);
  add(page);
}

// Where the walk starts: the starting point's people and positions.
function bridgeWalkStart(start) {
  if (!start) return el("p", {});
  return el("p", { id: "bridge-headcount-start" }, "Starting point" + (start.when ? " (" + start.when + ")" : "") + ": ",
    el("strong", { data: { value: start.headcount } }, hours.format(start.headcount)),
    " (" + hours.format(start.people) + " people, " + hours.format(start.positions) + " positions), FTE " +
    hours.format(start.fte));
}

// Month by month: start + joiners - leavers + positions opened - closed = end.
function bridgeWalkTable(walk) {
  const heads = ["Month", "Start", "Joiners", "Leavers", "Positions opened", "Positions closed", "End", "FTE"];
  return el("div", { class: "scroll" }, el("table", { id: "bridge-headcount" },
    el("thead", {}, el("tr", {}, heads.map((h, i) => el("th", { class: i ? "num" : null }, h)))),
    el("tbody", {}, walk.map((m) => el("tr", {}, el("th", { scope: "row" }, m.month),
      [m.start, m.joiners, m.leavers, m.positions_opened, m.positions_closed, m.end, m.fte]
        .map((v) => numberCell(v, "hours")))))));
}

// The start and the budget stand on zero; each step floats from the running
// total before it to the one after.
function drawWaterfallChart(box, bars) {
  responsiveChart(box, (width) => {
    const narrow = width < 600;
    const height = Math.round(Math.max(220, Math.min(380, width * 0.45)));
    const values = bars.flatMap((b) => [b.from, b.to]);
    const { chart, y, left, step } = frame(width, height, Math.min(0, ...values), Math.max(0, ...values), bars.length,
      { "aria-label": "Waterfall of the bridge", class: "waterfall" });
    const barW = Math.max(2, step * 0.6);
    bars.forEach((b, i) => {
      const x = left + i * step + (step - barW) / 2;
      const value = b.total ? b.to : b.to - b.from;
      chart.append(svg("rect", { x, y: Math.min(y(b.from), y(b.to)), width: barW,
        height: Math.max(0.5, Math.abs(y(b.to) - y(b.from))), class: b.total ? "total" : value < 0 ? "down" : "up",
        data: { step: b.step } }, svg("title", {}, b.title + ": " + amount(value, "value"))));
      if (!narrow || i % 2 === 0) {
        chart.append(svg("text", { x: x + barW / 2, y: height - 8, "text-anchor": "middle", class: "tick" }, b.step.slice(0, narrow ? 6 : 12)));
      }
    });
    return [chart];
  });
}

// Every employee and position with rows of `concept` in budget `code`, page
// after page (the server sends at most 1,000 at a time).
async function allEmployeesOf(code, concept) {
  const employees = [];
  for (;;) {
    const page = await api(budgetPath(code) + "/employees" + q({ concept, sort: "code", limit: "1000", offset: String(employees.length) }));
    employees.push(...page.employees);
    if (!page.employees.length || employees.length >= page.count) return { employees };
  }
}

// A concept of a comparison, employee by employee: who makes the difference.
// Largest differences first.
async function compareConceptPage(params) {
  const a = params.get("a"), b = params.get("b"), concept = params.get("concept");
  const measure = params.get("measure") === "hours" ? "hours" : "value";
  show(el("h1", {}, "Concept " + concept), loading("its employees in both budgets"));
  const [base, compared] = await Promise.all([a, b].map((code) => allEmployeesOf(code, concept)));
  const field = measure === "hours" ? "hours" : "total";
  const people = new Map();
  const add = (list, side) => list.employees.forEach((e) => {
    const p = people.get(e.code) || { code: e.code, name: e.name, base: 0, compared: 0 };
    p[side] = e[field];
    people.set(e.code, p);
  });
  add(base, "base");
  add(compared, "compared");
  const lines = [...people.values()].map((p) => Object.assign(p, { difference: p.compared - p.base }))
    .sort((x, y) => Math.abs(y.difference) - Math.abs(x.difference) || x.code.localeCompare(y.code));
  const sum = (k) => lines.reduce((t, p) => t + p[k], 0);
  const table = sortable(el("table", { id: "compare-employees", class: "pivot" },
    el("thead", {}, el("tr", {}, el("th", {}, "Employee"), el("th", {}, "Name"), el("th", { class: "num" }, a),
      el("th", { class: "num" }, b), el("th", { class: "num" }, "Difference"))),
    el("tbody", {}, lines.map((p) => el("tr", { data: { employee: p.code } },
      el("th", { scope: "row" }, link(["budget", b, "employee", p.code], null, p.code)), el("td", {}, p.name),
      numberCell(p.base, measure), numberCell(p.compared, measure), numberCell(p.difference, measure)))),
    el("tfoot", {}, el("tr", { class: "totals" }, el("th", { scope: "row" }, "Total"), el("td", {}),
      numberCell(sum("base"), measure), numberCell(sum("compared"), measure),
      numberCell(sum("difference"), measure, { id: "compare-concept-difference" })))));
  show(el("p", { class: "crumbs" }, link(["compare"], { a, b, measure }, "Compare " + a + " with " + b)),
    el("h1", {}, "Concept " + concept + ": " + a + " against " + b),
    el("p", {}, whole.format(lines.length) + " employees and positions, largest differences first."),
    el("div", { class: "grid-box" }, table),
    tableDownloads(() => table, "compare-" + a + "-" + b + "-concept-" + concept));
}

// ---- Runs -----------------------------------------------------------------

async function startRun(request) {
  try {
    const job = await post("/api/runs", request);
    go(["run", job.id]);
  } catch (err) {
    view().prepend(errorBox(err));
  }
}

function elapsedText(s) {
  const t = Math.floor(s);
  return String(Math.floor(t / 60)).padStart(2, "0") + ":" + String(t % 60).padStart(2, "0");
}

// Re-attaches to a run by its id: the state first, then its changes until it
// ends. Leaving the page stops only the polling; the run goes on.
async function runPage(id) {
  const job = await api("/api/runs/" + encodeURIComponent(id));
  const bar = el("progress", { id: "run-progress", max: 100, value: job.progress.share });
  const share = el("span", { id: "run-share", data: { value: job.progress.share } }, job.progress.share.toFixed(1) + " %");
  const who = el("span", { id: "run-employee" }, job.progress.employee);
  const item = el("span", { id: "run-item" }, job.progress.item);
  const elapsed = el("span", { id: "run-elapsed" }, elapsedText(job.progress.elapsed));
  const stateText = el("strong", { id: "run-state", data: { state: job.state } }, job.state);
  const log = el("ol", { id: "run-log", class: "trace" });
  const logBox = el("details", { id: "run-details", class: "engine-details" },
    el("summary", {}, "Engine log"),
    el("dl", { class: "progress-detail" }, el("dt", {}, "Engine status"), el("dd", {}, who), el("dt", {}, "Step"), el("dd", {}, item)), log);
  const after = el("div", { id: "run-after", class: "actions" });
  const stop = stopButton(id);
  const addLines = (lines) => append(log, lines.map((l) => el("li", { class: "log-line" }, l)));
  const update = (j, lines) => {
    bar.value = j.progress.share;
    share.textContent = j.progress.share.toFixed(1) + " %";
    share.dataset.value = j.progress.share;
    who.textContent = j.progress.employee;
    item.textContent = j.progress.item;
    elapsed.textContent = elapsedText(j.progress.elapsed);
    stateText.textContent = runStateText(j);
    stateText.dataset.state = j.state;
    stop.hidden = j.done || !planner();
    stop.disabled = !!j.stopping;
    if (lines) addLines(lines);
    logBox.querySelector("summary").textContent = "Engine log (" + log.children.length + " lines)";
    if (j.done && j.state === "stored" && sessionStorage.getItem("then-compare:" + j.id)) {
      // A scenario's run ends in the comparison with its source.
      const from = sessionStorage.getItem("then-compare:" + j.id);
      sessionStorage.removeItem("then-compare:" + j.id);
      go(["compare"], { a: from, b: j.budget });
      return;
    }
    if (j.done) {
      after.replaceChildren(link(["budget", j.budget], null, "Open budget " + j.budget),
        link(["compare"], { a: sessionStorage.getItem("scenario-from:" + j.budget) || j.budget, b: sessionStorage.getItem("scenario-from:" + j.budget) ? j.budget : "", actual: sessionStorage.getItem("scenario-from:" + j.budget) ? "" : "1" },
          sessionStorage.getItem("scenario-from:" + j.budget) ? "Compare with " + sessionStorage.getItem("scenario-from:" + j.budget) : "Compare with last year's payments"));
    }
  };
  show(el("h1", {}, "Run of " + job.budget + (job.target ? " (" + job.kind + " " + job.target + ")" : "")),
    el("p", {}, "State ", stateText),
    el("div", { class: "progress" }, bar, share),
    // The engine's own status texts (its language, not the page's) wait in
    // the details below.
    el("dl", { class: "progress-detail" }, el("dt", {}, "Elapsed"), el("dd", {}, elapsed)),
    el("div", { class: "actions" }, stop), after, logBox);
  update(job, job.log);
  if (job.done) return;
  // Polled a second at a time rather than streamed: a page never holds one
  // of the browser's few connections to this server (six tabs watching runs
  // would leave none for a seventh), nor a worker of the server.
  let seen = job.log.length;
  let timer = null;
  const poll = async () => {
    try {
      const j = await api("/api/runs/" + encodeURIComponent(id) + q({ from: seen }));
      const fresh = j.log.slice(Math.max(0, seen - j.log_from));
      seen = j.log_from + j.log.length;
      update(j, fresh);
      if (!j.done) timer = setTimeout(poll, 1000);
    } catch (err) {
      if (!superseded(err)) timer = setTimeout(poll, 3000);
    }
  };
  timer = setTimeout(poll, 500);
  window.addEventListener("hashchange", () => clearTimeout(timer), { once: true });
}

// ---- Safe actions ---------------------------------------------------------
// Whatever replaces or removes stored rows says first what it replaces, and
// waits for a yes.

// A modal question: `facts` as a list of [label, value], a yes button, and,
// with `typed`, a text the planner types before the yes is enabled. Resolves
// to true on yes, false on anything else.
function confirmDialog({ id, title, facts, question, yes, typed }) {
  return new Promise((resolve) => {
    const input = typed ? el("input", { id: id + "-typed", "aria-label": "Type " + typed + " to confirm", autocomplete: "off" }) : null;
    const ok = el("button", { type: "button", id: id + "-yes", disabled: !!typed }, yes);
    const no = el("button", { type: "button", id: id + "-no", class: "secondary" }, "Cancel");
    const dialog = el("dialog", { id, class: "confirm", "aria-labelledby": id + "-title" },
      el("h2", { id: id + "-title" }, title),
      el("dl", { class: "facts" }, facts.flatMap(([k, v]) => [el("dt", {}, k), el("dd", {}, v)])),
      el("p", {}, question),
      input && el("label", {}, "Type ", el("strong", {}, typed), " to confirm ", input),
      el("div", { class: "actions" }, ok, no));
    let answer = false;
    const close = (value) => { answer = value; dialog.close(); };
    if (input) input.addEventListener("input", () => { ok.disabled = input.value.trim().toUpperCase() !== typed.toUpperCase(); });
    ok.addEventListener("click", () => close(true));
    no.addEventListener("click", () => close(false));
    dialog.addEventListener("close", () => { dialog.remove(); resolve(answer); });
    document.body.append(dialog);
    dialog.showModal();
    (input || no).focus();
  });
}

// What a budget holds now, as the confirmations show it.
function budgetFacts(b) {
  return [["Rows", whole.format(b.rows)], ["Total", amount(b.total, "value")], ["Last run", lastRunText(b.last_run)]];
}

async function currentBudget(code) {
  const budgets = await api("/api/budgets");
  return budgets.budgets.find((b) => b.code === code);
}

// Re-running a stored budget replaces its rows: the page asks first.
async function confirmRun(code) {
  try {
    const b = await currentBudget(code);
    const stored = b && b.rows > 0;
    if (stored && !(await confirmDialog({
      id: "confirm-run", title: "Run budget " + code + " again?", facts: budgetFacts(b),
      question: "The run replaces these rows with new ones when it ends. Until then the budget stays as it is, and a stopped run changes nothing.",
      yes: "Run and replace",
    }))) return;
    await startRun({ budget: code });
  } catch (err) {
    if (!superseded(err)) view().prepend(errorBox(err));
  }
}

// Deleting a budget (a scenario no longer wanted): its code typed to confirm.
async function confirmDelete(b) {
  if (!(await confirmDialog({
    id: "confirm-delete", title: "Delete budget " + b.code + "?", facts: [["Description", b.description]].concat(budgetFacts(b)),
    question: "Its items, increments, events and rows are deleted; its run records stay. This cannot be undone.",
    yes: "Delete", typed: b.code,
  }))) return;
  try {
    await post("/api/scenarios/" + encodeURIComponent(b.code) + "/delete", { confirm: b.code });
    render();
  } catch (err) {
    view().prepend(errorBox(err));
  }
}

// A run of one employee replaces that employee's rows: asked first too.
async function confirmEmployeeRun(code, e) {
  const rows = e.rows.length;
  if (rows > 0 && !(await confirmDialog({
    id: "confirm-run", title: "Run " + e.employee + " again in " + code + "?",
    facts: [["Concepts", whole.format(rows)], ["Total", amount(e.totals.total, "value")]],
    question: "The run replaces the employee's rows in the budget when it ends; a stopped run changes nothing.",
    yes: "Run and replace",
  }))) return;
  await startRun({ budget: code, employee: e.employee });
}

function stopButton(id) {
  const button = el("button", { id: "run-stop", type: "button", class: "secondary", hidden: true }, "Stop the run");
  button.addEventListener("click", async () => {
    button.disabled = true;
    try { await post("/api/runs/" + encodeURIComponent(id) + "/stop", {}); }
    catch (err) { button.after(errorBox(err)); }
  });
  return button;
}

const RUN_STATES = {
  queued: "waiting for its turn", running: "running", stored: "stored", declined: "declined",
  ended: "ended without a period to budget", stopped: "stopped: rolled back, the budget is as it was", failed: "failed",
};

function runStateText(j) {
  let text = RUN_STATES[j.state] || j.state;
  if (j.stopping && !j.done) text = "stopping…";
  if (j.error) text += ": " + j.error;
  if (j.rows !== null && j.done && j.state === "stored") text += " (" + whole.format(j.rows) + " rows)";
  return text;
}

// Under the raise field: the source's general raise, and what the one typed
// changes. A scenario's raise replaces the source's, it is not added to it.
async function showRaiseChange(code, input, hint) {
  let raises = [];
  try { raises = (await api(budgetPath(code) + "/raises")).raises; }
  catch (err) { if (!superseded(err)) hint.replaceChildren(errorBox(err)); return; }
  const pct = (v) => hours.format(v) + " %";
  const when = (r) => (r.first ? " from " + r.first : "") + (r.last ? " to " + r.last : "");
  const update = () => {
    if (!raises.length) {
      hint.textContent = code + " has no general raise: a raise here is refused.";
      return;
    }
    const now = code + "'s general raise: " + raises.map((r) => pct(r.factor) + when(r)).join("; ") + ".";
    const typed = input.value === "" ? null : Number(input.value);
    if (typed === null || !isFinite(typed)) {
      hint.textContent = now + " Leave the field empty to keep it.";
      return;
    }
    const changes = raises.map((r) => {
      const effect = ((1 + typed / 100) / (1 + r.factor / 100) - 1) * 100;
      return pct(typed) + " replaces " + pct(r.factor) + when(r) + ": salaries raised by it come out " +
        percent.format(effect) + " % against " + code;
    });
    hint.textContent = now + " " + changes.join("; ") + ".";
    hint.dataset.effect = String(((1 + typed / 100) / (1 + raises[0].factor / 100) - 1) * 100);
  };
  input.addEventListener("input", update);
  update();
}

// ---- Scenario -------------------------------------------------------------

// A scenario that waits for the database's writer (a run holds it) is a
// job: the page says what it waits for and polls it until it is made.
async function scenarioInTurn(job, message) {
  const create = document.getElementById("scenario-create");
  create.disabled = true;
  try {
    for (;;) {
      if (job.done) {
        if (job.state !== "stored") throw new Error(job.error || "the scenario was not made (" + job.state + ")");
        return job.result;
      }
      message.replaceChildren(el("p", { id: "scenario-waiting", class: "loading" },
        "Waiting for " + (job.waiting || "the database") + " to finish…"));
      await new Promise((resolve) => setTimeout(resolve, 1000));
      job = await api("/api/runs/" + encodeURIComponent(job.id));
    }
  } finally { create.disabled = false; }
}

async function scenarioPage(code) {
  const field = (label, input) => el("label", {}, el("span", {}, label), input);
  const to = el("input", { id: "scenario-to", name: "to", required: true, maxlength: 20 });
  const description = el("input", { id: "scenario-description", name: "description", maxlength: 60 });
  const raise = el("input", { id: "scenario-raise", name: "raise", type: "number", step: "0.01" });
  const raiseHint = el("p", { id: "scenario-raise-hint", class: "note", "aria-live": "polite" }, loading("the source's raise"));
  const positions = el("input", { id: "scenario-positions", name: "positions", placeholder: "ANALISTA=+3, AUXILIAR=-1" });
  const validity = el("input", { id: "scenario-validity", name: "validity", placeholder: "ITEM=2027-03-01:2027-12-31" });
  const run = el("input", { id: "scenario-run", name: "run", type: "checkbox", checked: true });
  const message = el("p", { id: "scenario-message", role: "alert" });
  const list = (text) => text.split(/[,\s]+/).map((s) => s.trim()).filter(Boolean);
  const form = el("form", { id: "scenario-form", class: "form", on: { submit: async (e) => {
    e.preventDefault();
    message.replaceChildren();
    try {
      let made = await post("/api/scenarios", {
        from: code, to: to.value, description: description.value,
        raise: raise.value === "" ? null : Number(raise.value),
        positions: list(positions.value), validity: list(validity.value), run: run.checked,
      });
      if (made.kind === "scenario") made = await scenarioInTurn(made, message);
      sessionStorage.setItem("scenario-from:" + made.budget, code);
      if (made.run) sessionStorage.setItem("then-compare:" + made.run, code);
      if (made.run) go(["run", made.run]);
      else go(["compare"], { a: code, b: made.budget });
    } catch (err) { message.replaceChildren(errorBox(err)); }
  } } },
    field("New budget code", to), field("Description", description), field("General raise (%)", raise), raiseHint,
    field("Open positions (office=+N)", positions), field("Item validity (item=first:last)", validity),
    el("label", { class: "check" }, run, el("span", {}, "Run it, then compare with " + code)),
    el("button", { type: "submit", id: "scenario-create" }, "Create scenario"), message);
  show(el("p", { class: "crumbs" }, link(["budget", code], null, "Budget " + code)),
    el("h1", {}, "New scenario from " + code),
    el("p", { class: "note" }, "The budget's items, increments and restrictions are copied under the new code in one transaction, with these changes."),
    form);
  showRaiseChange(code, raise, raiseHint);
}

// ---- Start ------------------------------------------------------------------

async function start() {
  try {
    state.session = await api("/api/session");
  } catch (err) {
    show(errorBox(err));
    return;
  }
  const who = document.getElementById("who");
  who.replaceChildren(state.session.user === "(token)" ? "planner (this machine)" : state.session.user + " (" + state.session.role + ")",
    " ", el("button", { type: "button", class: "link", id: "logout", on: { click: async () => {
      try { await post("/api/logout", {}); } finally { window.location.assign("/"); }
    } } }, "Log out"));
  window.addEventListener("hashchange", render);
  render();
}

start();
