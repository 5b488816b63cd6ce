// Budgets and what is read of them: the list, a budget's pivot, checks,
// employees, one employee and why its values are what they are, downloads,
// and comparisons. Each room reads on an engine session of its own; the
// answers are computed in api.cc.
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
  // Recomputed in a transaction that is rolled back.
  host.WithSession(res, true, [&](Session& s) { return WhyAnswer(s, code, employee, q); });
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
