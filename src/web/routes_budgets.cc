// Budgets and what is read of them: the list, a budget's pivot, checks,
// employees, one employee and why its values are what they are, downloads,
// and comparisons. Each room reads on an engine session of its own; the
// answers are computed in api.cc.
#include "data/state/session.h"
#include "data/storage/database.h"
#include "service/explain.h"
#include "web/routes.h"

namespace ppto::web {
namespace {

// The budget code of /api/budgets/{code}/...
std::string BudgetOf(const Request& req) { return req.matches[1]; }
// The employee code of /api/budgets/{code}/employees/{employee}...
std::string EmployeeOf(const Request& req) { return req.matches[2]; }

}  // namespace

void ListBudgets(WebHost& host, const Request&, Response& res) {
  host.WithSession(res, false, [&](Session& s) { return BudgetsAnswer(s, &host.answers); });
}

void BudgetPivot(WebHost& host, const Request& req, Response& res) {
  const std::string code = BudgetOf(req);
  const Params q = QueryOf(req);
  host.WithSession(res, false, [&](Session& s) { return PivotAnswer(s, code, q, &host.answers); });
}

void BudgetCheck(WebHost& host, const Request& req, Response& res) {
  const std::string code = BudgetOf(req);
  host.WithSession(res, false, [&](Session& s) { return CheckAnswer(s, code); });
}

void BudgetEmployees(WebHost& host, const Request& req, Response& res) {
  const std::string code = BudgetOf(req);
  const Params q = QueryOf(req);
  host.WithSession(res, false,
                   [&](Session& s) { return EmployeesAnswer(s, code, q, &host.answers); });
}

void BudgetEmployee(WebHost& host, const Request& req, Response& res) {
  const std::string code = BudgetOf(req);
  const std::string employee = EmployeeOf(req);
  host.WithSession(res, false, [&](Session& s) { return EmployeeAnswer(s, code, employee); });
}

void EmployeeWhy(WebHost& host, const Request& req, Response& res) {
  const std::string code = BudgetOf(req);
  const std::string employee = EmployeeOf(req);
  const Params q = QueryOf(req);
  // Recomputed in a transaction that is rolled back; on a read-only
  // connection where that writes nothing stored, so that a run going on
  // holds it up not at all.
  host.WithSession(res, false, [&](Session& s) {
    if (!ExplainNeedsWriter(s.db())) return WhyAnswer(s, code, employee, q);
    OpenOptions open;
    open.busy_timeout_ms = host.options.busy_timeout_ms;
    std::string error;
    std::unique_ptr<Database> db = OpenExistingDatabase(host.options.db, open, &error);
    if (!db) return RefusalAnswer(Refusal::kFailed, error);
    Session writer(std::move(db));
    return WhyAnswer(writer, code, employee, q);
  });
}

void BudgetExport(WebHost& host, const Request& req, Response& res) {
  const std::string code = BudgetOf(req);
  const Params q = QueryOf(req);
  host.WithSession(res, false, [&](Session& s) { return ExportAnswer(s, code, q, &host.answers); });
}

void Compare(WebHost& host, const Request& req, Response& res) {
  const Params q = QueryOf(req);
  host.WithSession(res, false, [&](Session& s) { return CompareAnswer(s, q, &host.answers); });
}

}  // namespace ppto::web
