// The demo company: a deterministic, realistic company and two budgets that
// exercise every computation kind of both policies. The benchmark uses the
// same generator with more employees.
#pragma once

#include <cstdint>
#include <string>

namespace ppto {

class Session;

struct DemoOptions {
  int employees = 200;
  // Further concept items beyond the demo's own (the benchmark asks for a
  // given number of items): fixed values, salary shares, bases of budgeted
  // concepts and average-salary provisions, in turn.
  int extra_items = 0;
};

// Number of items of each demo budget without extra items.
inline constexpr int kDemoBaseItems = 21;

// The budgets cover 2027; the paid history (HPG) and absences cover 2026.
inline constexpr int kDemoYear = 2027;

// Budget codes of the demo: the main budget on the company calendar and a
// raise scenario on the pay-period calendar.
inline constexpr const char* kDemoBudget = "PPTO2027";
inline constexpr const char* kDemoBudgetScenario = "PPTO2027P";

// Writes the demo company into the session's database, inside one transaction
// of its own. The same options always give the same rows. Returns false with
// `error` set when a row cannot be written.
bool GenerateDemoCompany(Session& s, const DemoOptions& options, std::string* error);

// True when the database already holds the demo's main budget.
bool HasDemoCompany(Session& s);

}  // namespace ppto
