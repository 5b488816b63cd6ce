// `ppto explain`: how each value of one employee came about. The employee is
// recomputed with every trace switched on, inside a transaction that is then
// rolled back, so nothing stored changes; per concept it prints the formula
// lines in the analyst's terms, the values the run produced and the trace
// lines.
#include <algorithm>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "data/state/library.h"
#include "data/state/run_log.h"
#include "data/state/session.h"
#include "data/values/text.h"
#include "service/budget.h"
#include "host/commands.h"
#include "service/explain.h"
#include "run/kriva.h"

namespace ppto {

int ExplainCommand(const ExplainArgs& a) {
  std::string error;
  OpenOptions options;
  options.busy_timeout_ms = a.busy_timeout_ms;
  std::unique_ptr<Database> db = OpenExistingDatabase(a.db, options, &error);
  if (!db) {
    PrintReason(error);
    return kExitUsage;
  }
  Session s(std::move(db));
  Explanation story;
  if (const Refusal refused =
          ExplainEmployee(s, a.budget, a.employee, a.concept_code, &story, &error);
      refused != Refusal::kNone) {
    PrintReason(error);
    return ExitStatusOf(refused);
  }
  std::printf("%s %s, budget %s (recomputed and rolled back: nothing was stored)\n",
              story.office ? "office" : "employee", a.employee.c_str(), a.budget.c_str());
  std::printf("the values are those the complete run stores (each item within its validity)\n");
  if (!story.run_error.empty()) {
    std::printf("the recomputation failed: %s\n", story.run_error.c_str());
  }
  if (a.concept_code.empty()) {
    std::printf("\nsalary\n");
    for (const std::string& l : story.salary_lines) std::printf("  %s\n", l.c_str());
  }
  for (const ConceptExplanation& c : story.concepts) {
    std::printf("\nconcept %s %s: %zu periods, total %s\n", c.concept_code.c_str(),
                c.name.c_str(), c.periods.size(), Num(c.total).c_str());
    // The why in the analyst's terms first; the trace below is the engine's.
    if (c.formulas.empty()) {
      std::printf("  no policy computed this concept for the %s: the item's filters or "
                  "restrictions leave it out (see the trace)\n",
                  story.office ? "office" : "employee");
    }
    for (const FormulaExplanation& f : c.formulas) {
      std::printf("  %s\n", f.text.c_str());
      for (const std::string& d : f.details) std::printf("      %s\n", d.c_str());
    }
    for (const auto& [period, value] : c.periods) {
      std::printf("  %s  %s\n", period.c_str(), Num(value).c_str());
    }
    for (const std::string& l : c.lines) std::printf("  | %s\n", l.c_str());
  }
  return story.run_error.empty() ? kExitOk : kExitUsage;
}

}  // namespace ppto
