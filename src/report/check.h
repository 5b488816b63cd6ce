// `ppto check`: what an analyst should look at in a budget's inputs before a
// run or a meeting, each warning naming the employee or item and what to
// change.
#pragma once

#include <ostream>
#include <string>
#include <string_view>
#include <vector>

namespace ppto {

class Session;

struct CheckArgs {
  std::string db;
  std::string budget;
  std::string format = "table";  // table | csv | json
  std::string output;
  bool strict = false;  // exit non-zero when there are warnings
  int busy_timeout_ms = 5000;
};

// The kinds of warning, in the order the report lists them.
enum class CheckKind {
  kJoiner,             // starts inside the window
  kLeaver,             // planned exit inside the window
  kSalaryFalls,        // a salary change or personal increment lowers the salary
  kSalaryRowLeftOut,   // HSL row dated inside the window
  kNoSocialSecurity,   // active employee without ESE rows
  kItemWithoutRaise,   // fixed-value or salary item without an increment
  kPositionNoOnCosts,  // office without the on-cost concepts employees get
  kNoActuals,          // budgeted concept with no payments last year
  kBadEvent,           // event naming an unknown or inactive employee, overlapping, outside
  kCodeSpelling,       // a code stored in spellings that differ by trailing blanks or case
};
std::string_view CheckKindName(CheckKind kind);

struct CheckWarning {
  CheckKind kind;
  std::string subject;  // employee, item, office or concept code (UTF-8)
  std::string message;  // what was found
  std::string fix;      // what to change
};

// The warnings of budget `budget`; false with a reason when the budget is not
// in PTO or the database cannot be read.
bool CheckBudget(Session& s, std::string_view budget, std::vector<CheckWarning>* out,
                 std::string* error);

void WriteCheckTable(const std::vector<CheckWarning>& warnings, std::string_view budget,
                     std::ostream& out);
void WriteCheckCsv(const std::vector<CheckWarning>& warnings, std::ostream& out);
void WriteCheckJson(const std::vector<CheckWarning>& warnings, std::string_view budget,
                    std::ostream& out);


}  // namespace ppto
