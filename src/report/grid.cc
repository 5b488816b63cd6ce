/*
 * Sums one budget's ledger rows by one or two dimensions with a single GROUP BY statement, then
 * lays the groups out as a dense matrix. BuildGrid checks the query against kDimensions first,
 * then loads the budget, runs the statement and collects sums and keys in sorted containers.
 * Labels, cells and totals are filled in only after all groups have arrived. The order in which
 * AddKeys appends key columns and the offset KeyOf reads them from must agree, since a month takes
 * two key columns and the others one.
 */
#include "report/grid.h"

#include <algorithm>
#include <map>
#include <set>

#include "data/schema/tables.h"
#include "data/state/library.h"
#include "data/state/session.h"
#include "data/values/text.h"
#include "report/aggregate.h"

namespace ppto {
namespace {

// A dimension and the ledger column it sums by (the month: ANO and MES).
struct DimensionColumn {
  GridDimension dimension;
  // Null marks the month, which has no single column; IsMonth relies on it, so no other entry may
  // leave it null.
  const char* column;
};

// The structure dimensions in the order PPTO_STRUCTURE_DIMENSIONS declares
// them, with the names the page uses.
constexpr DimensionColumn kDimensions[] = {
    {{"concept", "Concept"}, "PTOM.CONCEPTO"},
    {{"month", "Month"}, nullptr},
    {{"employee", "Employee"}, "PTOM.EMPLEADO"},
    {{"area", "Area"}, "PTOM.AREA"},
    {{"department", "Department"}, "PTOM.DPTO"},
    {{"cost-center", "Cost centre"}, "PTOM.CCOSTO"},
    {{"office", "Office"}, "PTOM.OFICIO"},
    {{"group", "Group"}, "PTOM.GRUPO"},
    {{"subgroup", "Subgroup"}, "PTOM.SUBGRUPO"},
    {{"location", "Location"}, "PTOM.UBICACION"},
    {{"level", "Level"}, "PTOM.NIVEL"},
    {{"section", "Section"}, "PTOM.SECCION"},
    {{"branch", "Branch"}, "PTOM.SUC_CIA"},
    {{"division", "Division"}, "PTOM.DIVISION"},
    {{"subdivision", "Subdivision"}, "PTOM.SUBDIVISION"},
    {{"project", "Project"}, "PTOM.PROYECTO"},
    {{"employment", "Employment relation"}, "PTOM.REL_LABORAL"},
    {{"union", "Union relation"}, "PTOM.REL_SINDICAL"},
    {{"contract", "Contract type"}, "PTOM.TP_CONTR"},
};

// Each structure dimension expands to +1, and the 3 stands for concept, month and employee, which
// the list does not hold. The assertion compares counts alone: a wrong name or column in the table
// still compiles.
#define PPTO_COUNT_DIMENSION(member, column, ptir) +1
static_assert(std::size(kDimensions) == 3 + (0 PPTO_STRUCTURE_DIMENSIONS(PPTO_COUNT_DIMENSION)),
              "every structure dimension is a dimension of the grid");
#undef PPTO_COUNT_DIMENSION

// Returns a pointer into the constant table, so two lookups of one name give the same pointer and
// BuildGrid can compare dimensions by address.
const DimensionColumn* Find(std::string_view name) {
  for (const DimensionColumn& d : kDimensions) {
    if (name == d.dimension.name) return &d;
  }
  return nullptr;
}

bool IsMonth(const DimensionColumn* d) { return d != nullptr && d->column == nullptr; }

// The columns a dimension adds to the statement's keys (K1 to K4).
void AddKeys(const DimensionColumn* d, std::vector<std::string>* keys) {
  // An absent column dimension adds no key, which leaves the statement grouped by the row
  // dimension alone.
  if (d == nullptr) return;
  if (IsMonth(d)) {
    keys->push_back("PTOM.ANO");
    keys->push_back("PTOM.MES");
  } else {
    keys->push_back(d->column);
  }
}

// The key of a dimension in a result row, from its key column `at` on.
std::string KeyOf(const DimensionColumn* d, const GroupRow& r, std::size_t at) {
  if (d == nullptr) return "Total";
  // Two different dimensions need at most three keys, as only one of them can be the month, so `at
  // + 1` stays inside this array.
  const Text<40>* k[] = {&r.k1, &r.k2, &r.k3, &r.k4};
  if (IsMonth(d)) return MonthKey(k[at]->Trimmed(), k[at + 1]->Trimmed());
  return Utf8Of(k[at]->View());
}

// Keys are held in UTF-8 and go back to the engine's code page for the lookup. Dimensions other
// than concept, office and employee get an empty label.
std::string LabelOf(Session& s, const DimensionColumn* d, const std::string& key) {
  if (d == nullptr) return "";
  const std::string held = Utf8ToCp1252(key);
  const std::string_view name = d->dimension.name;
  if (name == "concept") return ConceptLabel(s, held);
  if (name == "office") return OfficeLabel(s, held);
  if (name == "employee") {
    // The rows of an office item carry the office's code as the employee.
    std::string label = EmployeeLabel(s, held);
    return label.empty() ? OfficeLabel(s, held) : label;
  }
  return "";
}

}  // namespace

const std::vector<GridDimension>& GridDimensions() {
  static const std::vector<GridDimension> all = [] {
    std::vector<GridDimension> v;
    for (const DimensionColumn& d : kDimensions) v.push_back(d.dimension);
    return v;
  }();
  return all;
}

GridProblem BuildGrid(Session& s, const GridQuery& query, Grid* grid, std::string* error) {
  const DimensionColumn* rows = Find(query.rows);
  const DimensionColumn* columns = query.columns.empty() ? nullptr : Find(query.columns);
  if (rows == nullptr || (!query.columns.empty() && columns == nullptr)) {
    *error = "unknown dimension '" + (rows == nullptr ? query.rows : query.columns) + "'";
    return GridProblem::kBadQuery;
  }
  // Compares table entries. `rows` is not null here, so a query without columns passes.
  if (rows == columns) {
    *error = "rows and columns are two different dimensions";
    return GridProblem::kBadQuery;
  }
  if (query.measure == Measure::kHeadcount) {
    *error = "the grid sums values or hours; a headcount does not add up across rows";
    return GridProblem::kBadQuery;
  }
  std::string where;
  // Filters are joined by AND and the values of one filter by IN: areas 1 and 2 with one project
  // keep the rows of that project in either area. The column name comes from kDimensions and the
  // values pass through FNSQLFMT.
  for (const auto& [name, values] : query.filters) {
    const DimensionColumn* d = Find(name);
    if (d == nullptr || IsMonth(d)) {
      *error = "cannot filter by '" + name + "'";
      return GridProblem::kBadQuery;
    }
    // A filter without values sets no limit; an empty IN () would not be a valid list.
    if (values.empty()) continue;
    where += std::string(" AND ") + d->column + " IN (";
    for (std::size_t i = 0; i < values.size(); ++i) {
      where += (i ? ", " : "") + FNSQLFMT(Utf8ToCp1252(values[i]));
    }
    where += ")";
  }
  *grid = Grid{};
  // The grid is replaced only after the query's own checks, so a refusal above leaves the caller's
  // grid as it was.
  grid->query = query;
  const BudgetLookup found = LoadBudgetInfo(s, query.budget, &grid->budget, error);
  switch (found) {
    case BudgetLookup::kFound:
      break;
    case BudgetLookup::kBadCode:
      return GridProblem::kBadQuery;
    case BudgetLookup::kNotThere:
      return GridProblem::kNoBudget;
    case BudgetLookup::kBusy:
      return GridProblem::kBusy;
    case BudgetLookup::kFailed:
      return GridProblem::kReadFailed;
  }
  std::vector<std::string> keys;
  AddKeys(rows, &keys);
  // Index of the column dimension's first key: 2 when the rows are months, otherwise 1. For months
  // by concept the keys are ANO (K1), MES (K2) and CONCEPTO (K3), and KeyOf reads the column from
  // index 2, which is K3.
  const std::size_t column_at = keys.size();
  AddKeys(columns, &keys);
  std::string select = "SELECT ";
  std::string group = " GROUP BY ";
  for (std::size_t i = 0; i < keys.size(); ++i) {
    select += keys[i] + " AS K" + std::to_string(i + 1) + ", ";
    group += (i ? ", " : "") + keys[i];
  }
  const char* measure = query.measure == Measure::kHours ? "PTOM.HORASP" : "PTOM.VALORP";
  const std::string sql = select + "SUM(" + measure + ") AS V1, COUNT(*) AS V2 FROM PTOM WHERE " +
                          "PTOM.PRESUPUESTO = " + FNSQLFMT(Utf8ToCp1252(grid->budget.code)) +
                          where + group;
  std::map<std::pair<std::string, std::string>, double> sums;
  std::set<std::string> row_keys, column_keys;
  if (!ForEachGroup(
          s, sql,
          [&](const GroupRow& r) {
            const std::string row = KeyOf(rows, r, 0);
            const std::string column = KeyOf(columns, r, column_at);
            // Added rather than assigned, so that groups whose keys come out as the same text
            // share one cell.
            sums[{row, column}] += r.v1;
            row_keys.insert(row);
            column_keys.insert(column);
            grid->ledger_rows += static_cast<int64_t>(r.v2);
          },
          error)) {
    // A locked database is reported apart from other failures, so the caller can tell a busy
    // database from a broken read.
    return s.db().LastError().locked ? GridProblem::kBusy : GridProblem::kReadFailed;
  }
  // The months of the budget's window are columns even without rows.
  if (IsMonth(columns)) column_keys.insert(grid->budget.months.begin(), grid->budget.months.end());
  // Without a single ledger row the grid still has one column, though no rows.
  if (column_keys.empty()) column_keys.insert("Total");
  // The sets deliver the keys sorted as text, which puts "YYYY-MM" months in date order.
  grid->row_keys.assign(row_keys.begin(), row_keys.end());
  grid->column_keys.assign(column_keys.begin(), column_keys.end());
  // Labels are looked up once per distinct key, after the grouped read has ended, and stay
  // parallel to the keys.
  for (const std::string& k : grid->row_keys) grid->row_labels.push_back(LabelOf(s, rows, k));
  for (const std::string& k : grid->column_keys) grid->column_labels.push_back(LabelOf(s, columns, k));
  grid->column_totals.assign(grid->column_keys.size(), 0);
  for (const std::string& row : grid->row_keys) {
    std::vector<double> line;
    double total = 0;
    for (std::size_t c = 0; c < grid->column_keys.size(); ++c) {
      const auto it = sums.find({row, grid->column_keys[c]});
      // A pair without ledger rows has no sum and counts as 0, so every line has as many cells as
      // there are column keys. Lines of {10, 0} and {5, 7} give row totals 10 and 12, column
      // totals {15, 7} and a total of 22.
      const double v = it == sums.end() ? 0 : it->second;
      line.push_back(v);
      total += v;
      grid->column_totals[c] += v;
    }
    grid->cells.push_back(std::move(line));
    grid->row_totals.push_back(total);
    grid->total += total;
  }
  return GridProblem::kNone;
}

}  // namespace ppto
