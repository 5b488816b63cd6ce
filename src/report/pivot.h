// The budget as a pivot: one dimension of its ledger rows (PTOM) against the
// months of the budget, with row and column totals, summed by the database.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "data/day.h"

namespace ppto {

class Session;

enum class Dimension { kConcept, kMonth, kEmployee, kCostCenter, kOffice };
enum class Measure { kValue, kHours };

// "concept", "month", "employee", "cost-center", "office".
std::optional<Dimension> ParseDimension(std::string_view name);
std::string_view DimensionName(Dimension d);

// The budget header as the reports show it (texts in UTF-8).
struct BudgetInfo {
  std::string code;
  std::string description;
  Day first;  // PTO.FIV
  Day last;   // PTO.FFV
  // "YYYY-MM" of every month from FIV to FFV (empty when either is unset).
  std::vector<std::string> months;
};

// Reads budget `code` (UTF-8) from PTO. Returns false with a reason when the
// budget is not there.
bool LoadBudgetInfo(Session& s, std::string_view code, BudgetInfo* info, std::string* error);

struct PivotRow {
  std::string key;            // concept code, "YYYY-MM", employee, cost centre or office code
  std::string label;          // description or name; may be empty
  bool office = false;        // by employee: the row of an office item
  std::vector<double> cells;  // one per column
  double total = 0;
};

struct Pivot {
  BudgetInfo budget;
  Dimension by = Dimension::kConcept;
  Measure measure = Measure::kValue;
  std::string key_title;    // heading of the key column: "Concept", "Month", ...
  std::string label_title;  // heading of the label column; empty: no label column
  // Months "YYYY-MM" (the budget's window and any month with rows), or, by
  // month, the concept codes.
  std::vector<std::string> columns;
  std::vector<std::string> column_labels;  // by month: the concepts' descriptions
  std::vector<PivotRow> rows;
  std::vector<double> column_totals;
  double grand_total = 0;
  int64_t ledger_rows = 0;  // PTOM rows summed

  // Amounts are whole units; hours keep two decimals.
  int decimals() const { return measure == Measure::kHours ? 2 : 0; }
  std::string_view measure_name() const { return measure == Measure::kHours ? "hours" : "value"; }
};

// Sums PTOM.VALORP (or HORASP) of budget `code` by `by` and month:
//   concept      rows PTOM.CONCEPTO, labelled with CPT.DESCRIPCION;
//   month        rows the months, columns the concepts;
//   employee     rows PTOM.EMPLEADO labelled with the employee's name; the rows of
//                office items (TP_ITEM OFICIOS) are kept, marked and labelled with
//                the office's name, so that the total is the budget's;
//   cost-center  rows PTOM.CCOSTO;
//   office       only the rows of office items, by PTOM.EMPLEADO (the office
//                code), labelled with OFI.NOMBRE.
// Returns false with a reason.
bool BuildPivot(Session& s, std::string_view code, Dimension by, Measure measure, Pivot* pivot,
                std::string* error);

}  // namespace ppto
