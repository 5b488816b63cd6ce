// The rooms of the web workspace: what every handler works with, and one
// handler per resource. Each resource's handlers live in a file of their own
// (routes_access.cc, routes_assets.cc, routes_budgets.cc, routes_runs.cc,
// routes_scenarios.cc, routes_bridge.cc); WebServer::Routes only registers
// them from a table.
#pragma once

#include <httplib.h>

#include <atomic>
#include <cstddef>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "service/answers.h"
#include "service/errors.h"
#include "web/access.h"
#include "web/api.h"
#include "web/server.h"
#include "web/shared_store.h"

namespace ppto {

class JobManager;
class Session;
struct JobState;
struct JobRequest;

namespace web {

using Json = nlohmann::ordered_json;
using Request = httplib::Request;
using Response = httplib::Response;

inline constexpr const char* kSessionCookie = "ppto_session";

// What the handlers share: the server's options, its sessions and login
// throttle, its runs, and the streams open. One per server, built before the
// server listens and kept until its last request has been answered.
struct WebHost {
  WebHost(const ServeOptions& options, bool tls, std::string token);

  const ServeOptions options;
  const bool tls;
  // The loopback token (empty off the loopback address, where people log in).
  const std::string token;
  SessionStore sessions;
  LoginThrottle throttle;
  std::unique_ptr<JobManager> jobs;
  std::atomic<bool> stopping{false};
  std::atomic<std::size_t> streams{0};
  // The pivots of the server's database kept between requests.
  AnswerCache answers;
  // Read-only connections kept between requests: at most one per worker is
  // in use at a time, and as many are kept idle.
  ConnectionPool readers;

  bool FromProxy(const Request& req) const;
  // The client's address (the proxy's forwarded one behind a trusted proxy).
  std::string ClientAddress(const Request& req) const;
  // Whether the client's connection is TLS (to this server or to the proxy).
  bool Secure(const Request& req) const;

  // The request's session; none when its cookie names none, or a logout on
  // another connection closed it since the request was let in.
  std::optional<WebSession> SessionOf(const Request& req);
  void SetSessionCookie(const Request& req, Response& res, const std::string& session_token);

  // Sends the answer; its detail, if any, goes to the server's log with the
  // database's secret taken out, never to the page.
  void Send(Response& res, const ApiAnswer& a) const;
  // Sends the refusal of `kind` (status from the one table).
  void Refuse(Response& res, Refusal kind, const std::string& message) const;
  // An engine session of the request's own. A read (`write` false) runs on
  // a connection of the readers' pool, taken for this request alone and
  // given back clean (ConnectionPool::Give); a write on a connection of its
  // own. A 500 answer when the database cannot be opened.
  void WithSession(Response& res, bool write,
                   const std::function<ApiAnswer(Session&)>& answer);
};

// {"error": message} with a status of the web's own (access, protocol,
// capacity): what is refused before any resource is asked.
void SendError(Response& res, int status, const std::string& message);

std::string CookieValue(const Request& req, const std::string& name);
Params QueryOf(const Request& req);
// The body of a state-changing request as a JSON object; false when it has
// been refused (415 when it is not JSON, 400 when not an object).
bool JsonBody(const WebHost& host, const Request& req, Response& res, Json* out);
// The string member `name`, or empty when it is missing or not a string.
std::string TextField(const Json& j, const char* name);

// Who may enter a room. Before routing, the gate lets no request without a
// session past the login page and what it needs; a planner's room is
// refused to anyone else by the route table.
enum class Access { kAnyone, kViewer, kPlanner };
enum class Method { kGet, kPost };
using Handler = void (*)(WebHost& host, const Request& req, Response& res);

struct Route {
  Method method;
  const char* pattern;  // cpp-httplib's: a regular expression the whole path matches
  Access access;
  Handler handler;
};

// Pages and files (routes_assets.cc).
void ServeHome(WebHost& host, const Request& req, Response& res);
void ServeStatic(WebHost& host, const Request& req, Response& res);
void ServeLoginPage(WebHost& host, Response& res);
// Logging in and out (routes_access.cc).
void TokenLogin(WebHost& host, const Request& req, Response& res);
void PasswordLogin(WebHost& host, const Request& req, Response& res);
void Logout(WebHost& host, const Request& req, Response& res);
void SessionInfo(WebHost& host, const Request& req, Response& res);
// Budgets and what is read of them (routes_budgets.cc).
void ListBudgets(WebHost& host, const Request& req, Response& res);
void BudgetPivot(WebHost& host, const Request& req, Response& res);
void BudgetCheck(WebHost& host, const Request& req, Response& res);
void BudgetEmployees(WebHost& host, const Request& req, Response& res);
void BudgetEmployee(WebHost& host, const Request& req, Response& res);
void EmployeeWhy(WebHost& host, const Request& req, Response& res);
void BudgetExport(WebHost& host, const Request& req, Response& res);
void Compare(WebHost& host, const Request& req, Response& res);
// The grid of two dimensions (routes_grid.cc).
void BudgetGrid(WebHost& host, const Request& req, Response& res);
// Runs (routes_runs.cc).
void StartRunRoom(WebHost& host, const Request& req, Response& res);
void ListRuns(WebHost& host, const Request& req, Response& res);
void RunStatus(WebHost& host, const Request& req, Response& res);
void RunEvents(WebHost& host, const Request& req, Response& res);
// The bridge from a starting point to a budget, and who is behind a step
// (routes_bridge.cc).
void BridgeRoom(WebHost& host, const Request& req, Response& res);
void BridgeStepRoom(WebHost& host, const Request& req, Response& res);
void StopRunRoom(WebHost& host, const Request& req, Response& res);
// Scenarios (routes_scenarios.cc).
void CreateScenarioRoom(WebHost& host, const Request& req, Response& res);
void BudgetRaises(WebHost& host, const Request& req, Response& res);
void DeleteScenarioRoom(WebHost& host, const Request& req, Response& res);

// A job as the page reads it, with its log lines from `from_line` on
// (routes_runs.cc).
Json JobJson(const JobState& st, std::size_t from_line);

// Starts a run of `request` after checking the budget is there (the answer
// of POST /api/runs, also used by a scenario asked to run). False when `res`
// holds the refusal.
bool StartRun(WebHost& host, const JobRequest& request, Response& res, std::string* id);

}  // namespace web
}  // namespace ppto
