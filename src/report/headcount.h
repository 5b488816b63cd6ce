// Headcount of a budget: the people its rows budget in each month, weighted
// by the share of the month they are employed, the open positions of its
// office items, and the walk from the first month's people to the last's.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "report/pivot.h"
#include "salary/employment.h"

namespace ppto {

class Session;

struct HeadcountSums {
  // (office row, key in the engine's code page) -> "YYYY-MM" -> FTE.
  std::map<std::pair<bool, std::string>, std::map<std::string, double>> sums;
  // "YYYY-MM" -> employees' FTE plus positions, each counted once.
  std::map<std::string, double> distinct;
  std::vector<HeadcountMonth> walk;
  int64_t ledger_rows = 0;
};

// The headcount of budget `info` by the ledger column `key` (PTOM.CONCEPTO,
// PTOM.EMPLEADO, PTOM.CCOSTO, ...), limited by `where` when not null. An
// employee counts in a month in which the budget has rows of theirs, for the
// share of the month inside their employment window; an office item counts
// its positions in the months of its validity. `mark_offices` keeps office
// rows apart from employees' under the same key.
bool SumHeadcount(Session& s, const BudgetInfo& info, const char* key,
                  const char* where, bool mark_offices, HeadcountSums* out, std::string* error);

// One employee of a budget's rows: the months the budget has concept rows
// of theirs in, each with the share of the month inside their employment
// window (as SumHeadcount counts them), and the window (none when the
// employee is not in EMP).
struct BudgetPerson {
  std::map<std::string, double> months;  // "YYYY-MM" -> share of the month
  std::optional<EmploymentWindow> window;
};
// Every employee budget `info` has concept rows of, by YearKey.
bool PeopleOfBudget(Session& s, const BudgetInfo& info, std::map<std::string, BudgetPerson>* out,
                    std::string* error);

// "YYYY-MM" of a day.
std::string MonthOf(Day d);

// The totals of a headcount pivot: each month's people once; over the months,
// the average.
void HeadcountTotals(const std::map<std::string, double>& distinct,
                     const std::vector<std::string>& month_list, Pivot* pivot);

}  // namespace ppto
