// The answers of the web workspace's JSON API, computed on an engine session
// of the request's own. The numbers come from the report code the command
// line uses (pivot, compare, exports, explain), so the page shows what
// `ppto report`, `ppto compare` and `ppto explain` show.
#pragma once

#include <map>
#include <string>

#include "service/errors.h"

namespace ppto {

class AnswerCache;
class Session;
struct BudgetInfo;

struct ApiAnswer {
  int status = 200;
  std::string body;  // JSON, or the file of an export
  std::string content_type = "application/json";
  std::string filename;  // set for a download
  // Why a request failed, for the server's own log (never sent): the body of
  // a 500 only says that it failed.
  std::string detail;
};

// Query parameters and path parts of a request, URL-decoded (UTF-8).
using Params = std::map<std::string, std::string>;

// The answers that read pivots take them from `answers`, the host's kept
// answers, when it is not null, and build them otherwise.
ApiAnswer BudgetsAnswer(Session& s, AnswerCache* answers = nullptr);
// by=concept|month|employee|cost-center|office, measure=value|hours
ApiAnswer PivotAnswer(Session& s, const std::string& budget, const Params& q,
                      AnswerCache* answers = nullptr);
// concept=CODE: the employees (and office items) with rows of that concept;
// q=TEXT: those whose code or name holds TEXT (letter case aside), of the
// concept or of the whole budget. One page of them, sorted on the server:
// sort=value (the largest first, the default) or code; limit= (default
// 100, at most 1,000) from offset= (default 0); with the count and the
// total (value and hours) of all that match.
ApiAnswer EmployeesAnswer(Session& s, const std::string& budget, const Params& q,
                          AnswerCache* answers = nullptr);
// The employee's rows by concept and month, and the budget's planned events
// for the employee (PTOE).
ApiAnswer EmployeeAnswer(Session& s, const std::string& budget, const std::string& employee);
// The warnings `ppto check` gives for the budget.
ApiAnswer CheckAnswer(Session& s, const std::string& budget);
// The employee recomputed with traces on and rolled back (a session that may
// write: nothing stays). concept=CODE narrows it to one concept.
ApiAnswer WhyAnswer(Session& s, const std::string& budget, const std::string& employee,
                    const Params& q);
// a=&b= (two budgets) or a=&actual=1 (against the paid history); measure=.
ApiAnswer CompareAnswer(Session& s, const Params& q, AnswerCache* answers = nullptr);
// format=csv|xlsx|html, by=, measure=: the file `ppto report` writes.
ApiAnswer ExportAnswer(Session& s, const std::string& budget, const Params& q,
                       AnswerCache* answers = nullptr);

// {"error": message} with `status`.
ApiAnswer ErrorAnswer(int status, const std::string& message);

// The answer to a refusal of `kind` (not kNone), its status from the one
// table (service/errors.h). A failure says only that it failed and keeps
// `message` for the server's log; a busy database says what the page can do
// about it; any other kind carries `message`.
ApiAnswer RefusalAnswer(Refusal kind, const std::string& message);

// The budget header of `code`, or false with the answer that refuses it in
// `refusal`: 400 for a code no budget can have, 404 for no budget of that
// code, 503 or 500 when it could not be read.
bool FindBudget(Session& s, const std::string& code, BudgetInfo* info, ApiAnswer* refusal);

}  // namespace ppto
