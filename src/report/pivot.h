// The budget as a pivot: one dimension of its ledger rows (PTOM) against the
// months of the budget, with row and column totals, summed by the database.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "data/values/day.h"

namespace ppto {

class Session;

enum class Dimension { kConcept, kMonth, kEmployee, kCostCenter, kOffice };
// Value (PTOM.VALORP), hours (HORASP), or headcount: the people budgeted in
// each month weighted by the share of the month they are employed (FTE), and
// the positions of office items.
enum class Measure { kValue, kHours, kHeadcount };
std::optional<Measure> ParseMeasure(std::string_view name);
std::string_view MeasureName(Measure m);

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

// What reading a budget header came to: the budget, a code no budget can
// have, no budget of that code, or a read that failed (kBusy: another writer
// held the database).
enum class BudgetLookup { kFound, kBadCode, kNotThere, kBusy, kFailed };

// Reads budget `code` (UTF-8) from PTO. Anything but kFound comes with a
// one-line reason.
BudgetLookup LoadBudgetInfo(Session& s, std::string_view code, BudgetInfo* info,
                            std::string* error);

struct PivotRow {
  std::string key;            // concept code, "YYYY-MM", employee, cost centre or office code
  std::string label;          // description or name; may be empty
  bool office = false;        // by employee: the row of an office item
  std::vector<double> cells;  // one per column
  double total = 0;
};

// The headcount walk of one month: people at its start, joining and leaving
// in it, and at its end (= start + joiners - leavers); positions as FTE.
struct HeadcountMonth {
  std::string month;  // "YYYY-MM"
  int start = 0;
  int joiners = 0;
  int leavers = 0;
  int end = 0;
  double fte = 0;        // employees, weighted by the days employed
  double positions = 0;  // open positions (signed) of office items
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
  // Headcount only: by month. A row's total, and a total over the months, is
  // the average of its months (the year's FTE); the totals of each month
  // count each person once, whatever the rows are.
  std::vector<HeadcountMonth> walk;

  // Amounts are whole units; hours and headcounts keep two decimals.
  int decimals() const { return measure == Measure::kValue ? 0 : 2; }
  std::string_view measure_name() const { return MeasureName(measure); }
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

// Where a report takes its pivots from: BuildPivot, or a host's kept answers.
using PivotSource = std::function<bool(Session& s, std::string_view code, Dimension by,
                                       Measure measure, Pivot* pivot, std::string* error)>;

// The description of concept `code` (as held, Windows-1252) in UTF-8, or
// empty when CPT has no such concept.
std::string ConceptLabel(Session& s, std::string_view code);
// The name of employee `code` (EMP: first name and surname) or of office
// `code` (OFI.NOMBRE) in UTF-8, or empty when there is none.
std::string EmployeeLabel(Session& s, std::string_view code);
std::string OfficeLabel(Session& s, std::string_view code);

// "YYYY-MM" of a ledger row's ANO and MES (a one-digit month padded).
std::string MonthKey(std::string_view ano, std::string_view mes);

}  // namespace ppto
