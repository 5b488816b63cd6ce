// The analyst's grid: the budget's ledger rows (PTOM) summed by any two of
// its dimensions at once (concept, month, employee and every structure
// column), within filters on the others, summed by the database.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "report/pivot.h"

namespace ppto {

class Session;

// A dimension of the grid: its name in addresses ("concept", "month",
// "employee", "area", "cost-center", ...) and its heading.
struct GridDimension {
  const char* name;
  const char* title;
};
// Every dimension the grid sums by, concept, month and employee first.
const std::vector<GridDimension>& GridDimensions();

struct GridQuery {
  std::string budget;  // UTF-8
  std::string rows;    // a dimension's name
  std::string columns;  // a dimension's name, or empty for the total alone
  Measure measure = Measure::kValue;  // value or hours (a headcount does not add up)
  // (dimension, the values kept): a row is summed when it has one of them
  // in every dimension named. Not the month.
  std::vector<std::pair<std::string, std::vector<std::string>>> filters;
};

struct Grid {
  BudgetInfo budget;
  GridQuery query;
  std::vector<std::string> row_keys, row_labels;
  std::vector<std::string> column_keys, column_labels;
  // cells[row][column]; one column (the total) when the query has none.
  std::vector<std::vector<double>> cells;
  std::vector<double> row_totals, column_totals;
  double total = 0;
  int64_t ledger_rows = 0;  // PTOM rows summed
};

// Why a grid could not be summed.
enum class GridProblem {
  kNone,
  kBadQuery,    // an unknown dimension or measure, a filter on the month
  kNoBudget,    // no budget of that code
  kReadFailed,  // the database failed (kBusy when another writer held it)
  kBusy,
};

// Sums the grid; anything but kNone comes with a one-line reason.
GridProblem BuildGrid(Session& s, const GridQuery& query, Grid* grid, std::string* error);

}  // namespace ppto
