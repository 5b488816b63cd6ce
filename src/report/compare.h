// `ppto compare`: two budgets, or a budget against the amounts paid, by
// concept and month.
#pragma once

#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "report/pivot.h"

namespace ppto {

class Session;

struct CompareArgs {
  std::string db;
  std::vector<std::string> budgets;  // two, or one with --actual
  bool actual = false;
  std::string measure = "value";  // value | hours
  std::string format = "table";   // table | csv | json
  std::string output;
  int busy_timeout_ms = 5000;  // the wait for another writer
};

// Which lines a total line adds up.
enum class CompareTotal {
  kNone,       // a concept's line
  kBothSides,  // the concepts with rows on both sides: like compared with like
  kAll,        // every concept, a missing side counted as 0
};

struct CompareLine {
  std::string concept_code;  // "" on the total lines
  CompareTotal total = CompareTotal::kNone;
  // Concept lines: whether the side has rows of the concept in the months
  // compared (a side without rows is compared as 0). Always true on totals.
  bool in_base = true;
  bool in_value = true;
  std::string label;
  std::string month;       // "YYYY-MM" of the compared side, or "Total"
  std::string base_month;  // the base's month ("Total" on total lines)
  double base = 0;
  double value = 0;
  double difference = 0;          // value - base
  std::optional<double> percent;  // difference / base x 100; none when base is 0
};

struct Comparison {
  Measure measure = Measure::kValue;
  std::string base_name;   // "PPTO2027", or "paid (HPG)"
  std::string value_name;  // "PPTO2027P", or the budget
  bool actual = false;
  // Which months are compared with which, in words.
  std::string header;
  std::vector<std::string> notes;
  // The concepts compared that one side has no rows of (with --actual, the
  // base is the paid history: the concepts without actuals).
  std::vector<std::string> missing_in_base;
  std::vector<std::string> missing_in_value;
  // Per concept: one line per month, then its "Total" line; then the lines
  // of the concepts present on both sides, per month and in total; last the
  // lines of every concept together.
  std::vector<CompareLine> lines;
};

// Budget `b` against budget `a` (the base): the months of either budget, each
// compared with the same month of the other; the concepts of either.
// Their pivots come from `source`.
bool CompareBudgets(Session& s, std::string_view a, std::string_view b, Measure measure,
                    Comparison* out, std::string* error, const PivotSource& source = BuildPivot);

// Budget `a` against the payroll history: month m of year Y of the budget
// against HPG rows paid (F_PAGO) in month m of year Y-1, for the concepts the
// budget has. Paid concepts the budget lacks are named in the notes, and so
// are the budget's concepts that nothing was paid of. The budget's pivot
// comes from `source`.
bool CompareWithActual(Session& s, std::string_view a, Measure measure, Comparison* out,
                       std::string* error, const PivotSource& source = BuildPivot);

void WriteComparisonTable(const Comparison& c, std::ostream& out);
void WriteComparisonCsv(const Comparison& c, std::ostream& out);
void WriteComparisonJson(const Comparison& c, std::ostream& out);


}  // namespace ppto
