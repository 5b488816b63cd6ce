// The analyst's grid: the budget summed by two dimensions at once, within
// filters, as the page sorts, shares out and downloads it.
#include <algorithm>
#include <charconv>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <numeric>
#include <string_view>
#include <utility>

#include "data/values/text.h"
#include "report/grid.h"
#include "web/routes.h"

namespace ppto::web {
namespace {

// "a,b,c" as its values; an empty text is no value.
std::vector<std::string> ValuesOf(std::string_view text) {
  std::vector<std::string> out;
  while (!text.empty()) {
    const std::size_t comma = text.find(',');
    const std::string_view value = text.substr(0, comma);
    if (!value.empty()) out.emplace_back(value);
    if (comma == std::string_view::npos) break;
    text.remove_prefix(comma + 1);
  }
  return out;
}

// rows=, columns= (a dimension, or "none" for the total alone), measure=,
// and where.DIMENSION=a,b for each filter.
bool QueryFrom(const std::string& budget, const Params& q, GridQuery* query, std::string* error) {
  query->budget = budget;
  auto param = [&](const char* name, const char* fallback) {
    auto it = q.find(name);
    return it == q.end() || it->second.empty() ? std::string(fallback) : it->second;
  };
  query->rows = param("rows", "concept");
  query->columns = param("columns", "month");
  if (query->columns == "none") query->columns.clear();
  const std::optional<Measure> measure = ParseMeasure(param("measure", "value"));
  if (!measure) {
    *error = "measure is value or hours";
    return false;
  }
  query->measure = *measure;
  constexpr std::string_view kWhere = "where.";
  for (const auto& [name, value] : q) {
    if (name.rfind(kWhere, 0) == 0) {
      query->filters.emplace_back(name.substr(kWhere.size()), ValuesOf(value));
    }
  }
  return true;
}

// The lines asked for, for a list of values to pick from (a dimension can
// have thousands): those whose key or label holds `q` (letter case and
// accents aside), with limit= only `limit` of them from `offset`, in the
// grid's order.
struct LinePage {
  bool paged = false;  // limit= given; else every line
  std::string q;
  std::size_t offset = 0;
  std::size_t limit = 0;
};
inline constexpr std::size_t kMostLines = 1000;

bool WholeNumber(const std::string& text, std::size_t* out) {
  const char* end = text.data() + text.size();
  const auto [at, ec] = std::from_chars(text.data(), end, *out);
  return ec == std::errc() && at == end;
}

bool LinePageFrom(const Params& q, LinePage* page, std::string* error) {
  if (auto t = q.find("q"); t != q.end()) page->q = t->second;
  auto it = q.find("limit");
  if (it == q.end()) return true;
  page->paged = true;
  if (auto o = q.find("offset"); o != q.end() && !WholeNumber(o->second, &page->offset)) {
    *error = "offset is a whole number";
    return false;
  }
  if (!WholeNumber(it->second, &page->limit) || page->limit == 0 || page->limit > kMostLines) {
    *error = "limit is 1 to " + std::to_string(kMostLines);
    return false;
  }
  return true;
}

// The lines `page` keeps, by index, and how many match.
std::vector<std::size_t> LinesOf(const Grid& g, const LinePage& page, std::size_t* count) {
  std::vector<std::size_t> kept;
  const std::string wanted = SearchFolded(Utf8ToCp1252(page.q));
  for (std::size_t r = 0; r < g.row_keys.size(); ++r) {
    if (wanted.empty() ||
        SearchFolded(Utf8ToCp1252(g.row_keys[r])).find(wanted) != std::string::npos ||
        SearchFolded(Utf8ToCp1252(g.row_labels[r])).find(wanted) != std::string::npos) {
      kept.push_back(r);
    }
  }
  *count = kept.size();
  if (!page.paged) return kept;
  const std::size_t from = std::min(page.offset, kept.size());
  const std::size_t to = std::min(kept.size(), from + page.limit);
  return std::vector<std::size_t>(kept.begin() + static_cast<std::ptrdiff_t>(from),
                                  kept.begin() + static_cast<std::ptrdiff_t>(to));
}

Json GridJson(const Grid& g, const LinePage& page) {
  Json dimensions = Json::array();
  for (const GridDimension& d : GridDimensions()) {
    dimensions.push_back(Json{{"name", d.name}, {"title", d.title}});
  }
  Json filters = Json::object();
  for (const auto& [name, values] : g.query.filters) filters[name] = values;
  Json lines = Json::array();
  std::size_t count = 0;
  for (const std::size_t r : LinesOf(g, page, &count)) {
    lines.push_back(Json{{"key", g.row_keys[r]},
                         {"label", g.row_labels[r]},
                         {"values", g.cells[r]},
                         {"total", g.row_totals[r]}});
  }
  return Json{{"budget", g.budget.code},
              {"description", g.budget.description},
              {"rows", g.query.rows},
              {"columns", g.query.columns.empty() ? "none" : g.query.columns},
              {"measure", MeasureName(g.query.measure)},
              {"filters", filters},
              {"dimensions", dimensions},
              {"column_keys", g.column_keys},
              {"column_labels", g.column_labels},
              {"lines", lines},
              {"totals", Json{{"values", g.column_totals}, {"total", g.total}}},
              {"ledger_rows", g.ledger_rows},
              {"count", count},
              {"offset", page.paged ? std::min(page.offset, count) : 0}};
}

// The grid a kept pivot holds already: the rows of the concept, employee
// or cost-centre pivot by month, or by nothing, none filtered out (the budget page's
// first view among them). False when the query asks for another, or when
// two of the pivot's rows have one key (an office named as an employee),
// which the grid would add up as one.
bool FromKeptPivot(WebHost& host, Session& s, const GridQuery& query, Grid* grid) {
  if ((!query.columns.empty() && query.columns != "month") || !query.filters.empty() ||
      query.measure == Measure::kHeadcount) {
    return false;  // another grid, or one BuildGrid refuses
  }
  // (The pivot by office holds the office items' rows only; the grid's
  // office is every row's.)
  const std::optional<Dimension> by = ParseDimension(query.rows);
  if (!by || (*by != Dimension::kConcept && *by != Dimension::kEmployee &&
              *by != Dimension::kCostCenter)) {
    return false;
  }
  std::string error;
  const std::shared_ptr<const Pivot> p = host.answers.Get(s, query.budget, *by, query.measure, &error);
  if (!p) return false;
  std::vector<std::size_t> order(p->rows.size());
  std::iota(order.begin(), order.end(), std::size_t{0});
  std::sort(order.begin(), order.end(),
            [&](std::size_t a, std::size_t b) { return p->rows[a].key < p->rows[b].key; });
  for (std::size_t i = 1; i < order.size(); ++i) {
    if (p->rows[order[i]].key == p->rows[order[i - 1]].key) return false;
  }
  const bool by_month = !query.columns.empty();
  *grid = Grid{};
  grid->budget = p->budget;
  grid->query = query;
  grid->ledger_rows = p->ledger_rows;
  grid->column_keys = by_month ? p->columns : std::vector<std::string>{"Total"};
  grid->column_labels.assign(grid->column_keys.size(), "");
  grid->column_totals = by_month ? p->column_totals : std::vector<double>{p->grand_total};
  grid->total = p->grand_total;
  for (const std::size_t r : order) {
    const PivotRow& row = p->rows[r];
    grid->row_keys.push_back(row.key);
    // The pivot tells an office item's row apart in its label; the grid
    // labels it as BuildGrid does, by the employee or else the office of
    // that code.
    if (row.office) {
      const std::string held = Utf8ToCp1252(row.key);
      std::string label = EmployeeLabel(s, held);
      grid->row_labels.push_back(label.empty() ? OfficeLabel(s, held) : std::move(label));
    } else {
      grid->row_labels.push_back(row.label);
    }
    grid->cells.push_back(by_month ? row.cells : std::vector<double>{row.total});
    grid->row_totals.push_back(row.total);
  }
  return true;
}

// Grids summed from the ledger, kept while the budget's stored rows stay
// what they were: each is kept with the kept concept pivot it was summed
// beside, and served only while that pivot is still the one kept (the
// answer cache makes a new one whenever the budget's rows may have changed).
// So a grid, and the pages of a long list of a filter's values, are summed
// once, not at every request.
class KeptGrids {
 public:
  std::shared_ptr<const Grid> Find(const std::string& key, const std::shared_ptr<const Pivot>& basis) {
    std::lock_guard<std::mutex> lock(mu_);
    auto it = kept_.find(key);
    if (it == kept_.end() || it->second.basis.lock() != basis) return nullptr;
    return it->second.grid;
  }
  void Keep(const std::string& key, const std::shared_ptr<const Pivot>& basis,
            std::shared_ptr<const Grid> grid) {
    std::lock_guard<std::mutex> lock(mu_);
    if (kept_.find(key) == kept_.end()) {
      order_.push_back(key);
      if (order_.size() > kMostKept) {
        kept_.erase(order_.front());
        order_.pop_front();
      }
    }
    kept_[key] = Entry{basis, std::move(grid)};
  }

 private:
  // An employee-by-concept grid of 20,000 employees is a few megabytes.
  static constexpr std::size_t kMostKept = 16;
  struct Entry {
    std::weak_ptr<const Pivot> basis;
    std::shared_ptr<const Grid> grid;
  };
  std::mutex mu_;
  std::map<std::string, Entry> kept_;
  std::list<std::string> order_;  // oldest first
};

// What names a grid among those of every server of this process.
std::string KeptKey(const WebHost& host, const GridQuery& q) {
  std::string key = host.options.db + '\n' + q.budget + '\n' + q.rows + '\n' + q.columns + '\n' +
                    std::string(MeasureName(q.measure));
  for (const auto& [name, values] : q.filters) {
    key += '\n' + name + '=';
    for (const std::string& v : values) key += v + '\x1f';
  }
  return key;
}

GridProblem KeptOrBuilt(WebHost& host, Session& s, const GridQuery& query,
                        std::shared_ptr<const Grid>* out, std::string* error) {
  auto grid = std::make_shared<Grid>();
  if (FromKeptPivot(host, s, query, grid.get())) {
    *out = std::move(grid);
    return GridProblem::kNone;
  }
  static KeptGrids kept;
  std::string ignored;
  const std::shared_ptr<const Pivot> basis =
      host.answers.Get(s, query.budget, Dimension::kConcept, Measure::kValue, &ignored);
  const std::string key = KeptKey(host, query);
  if (basis) {
    if ((*out = kept.Find(key, basis))) return GridProblem::kNone;
  }
  const GridProblem problem = BuildGrid(s, query, grid.get(), error);
  if (problem != GridProblem::kNone) return problem;
  if (basis) kept.Keep(key, basis, grid);
  *out = std::move(grid);
  return GridProblem::kNone;
}

}  // namespace

void BudgetGrid(WebHost& host, const Request& req, Response& res) {
  const std::string code = req.matches[1];
  const Params q = QueryOf(req);
  host.WithSession(res, false, [&](Session& s) {
    GridQuery query;
    std::string error;
    LinePage page;
    if (!QueryFrom(code, q, &query, &error) || !LinePageFrom(q, &page, &error)) {
      return RefusalAnswer(Refusal::kBadInput, error);
    }
    BudgetInfo info;
    ApiAnswer refusal;
    if (!FindBudget(s, code, &info, &refusal)) return refusal;
    std::shared_ptr<const Grid> grid;
    switch (KeptOrBuilt(host, s, query, &grid, &error)) {
      case GridProblem::kNone:
        break;
      case GridProblem::kBadQuery:
        return RefusalAnswer(Refusal::kBadInput, error);
      case GridProblem::kNoBudget:
        return RefusalAnswer(Refusal::kNotFound, error);
      case GridProblem::kBusy:
        return RefusalAnswer(Refusal::kBusy, error);
      case GridProblem::kReadFailed:
        return RefusalAnswer(Refusal::kFailed, error);
    }
    ApiAnswer a;
    a.body = GridJson(*grid, page).dump();
    return a;
  });
}

}  // namespace ppto::web
