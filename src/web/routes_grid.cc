// The analyst's grid: the budget summed by two dimensions at once, within
// filters, as the page sorts, shares out and downloads it.
#include <algorithm>
#include <charconv>
#include <string_view>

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
    Grid grid;
    switch (BuildGrid(s, query, &grid, &error)) {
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
    a.body = GridJson(grid, page).dump();
    return a;
  });
}

}  // namespace ppto::web
