// The analyst's grid: the budget summed by two dimensions at once, within
// filters, as the page sorts, shares out and downloads it.
#include <string_view>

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

Json GridJson(const Grid& g) {
  Json dimensions = Json::array();
  for (const GridDimension& d : GridDimensions()) {
    dimensions.push_back(Json{{"name", d.name}, {"title", d.title}});
  }
  Json filters = Json::object();
  for (const auto& [name, values] : g.query.filters) filters[name] = values;
  Json lines = Json::array();
  for (std::size_t r = 0; r < g.row_keys.size(); ++r) {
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
              {"ledger_rows", g.ledger_rows}};
}

}  // namespace

void BudgetGrid(WebHost& host, const Request& req, Response& res) {
  const std::string code = req.matches[1];
  const Params q = QueryOf(req);
  host.WithSession(res, false, [&](Session& s) {
    GridQuery query;
    std::string error;
    if (!QueryFrom(code, q, &query, &error)) return RefusalAnswer(Refusal::kBadInput, error);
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
    a.body = GridJson(grid).dump();
    return a;
  });
}

}  // namespace ppto::web
