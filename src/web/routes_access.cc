// Logging in and out: the loopback token, a user's password, the session a
// page asks about.
#include <cstdio>

#include "data/state/session.h"
#include "data/storage/database.h"
#include "service/formats.h"
#include "web/routes.h"
#include "web/users.h"

namespace ppto::web {

// The loopback token opens a planner's session for the person at the
// terminal that started the server. It is never refused: 256 random bits
// cannot be guessed, so wrong tokens are slowed down (per address) only to
// keep a guesser from costing the server.
void TokenLogin(WebHost& host, const Request& req, Response& res) {
  const std::string token = req.get_param_value("token");
  const std::string address = host.ClientAddress(req);
  if (!host.token.empty() && SameSecret(token, host.token)) {
    host.throttle.Succeeded("(token)", address);
    const std::string session = host.sessions.Open("(token)", Role::kPlanner);
    if (session.empty()) {
      SendError(res, 500, "the request could not be answered");
      return;
    }
    host.SetSessionCookie(req, res, session);
    res.status = 303;
    res.set_header("Location", "/");
    return;
  }
  if (!host.token.empty() && !token.empty()) {
    if (const int wait = host.throttle.Attempt("(token)", address); wait > 0) {
      res.set_header("Retry-After", std::to_string(wait));
      res.status = 429;
      res.set_content("Too many wrong tokens from this address: try again in " +
                          std::to_string(wait) + " s.\n",
                      "text/plain; charset=utf-8");
      return;
    }
    host.throttle.Failed("(token)", address);
  }
  ServeLoginPage(host, res);
  res.status = 401;
}

void PasswordLogin(WebHost& host, const Request& req, Response& res) {
  Json body;
  if (!JsonBody(host, req, res, &body)) return;
  const std::string user = TextField(body, "user");
  const std::string password = TextField(body, "password");
  // Checked before the password, and not counted: tries during the wait
  // do not lengthen it.
  const std::string address = host.ClientAddress(req);
  if (const int wait = host.throttle.Attempt(user, address); wait > 0) {
    res.set_header("Retry-After", std::to_string(wait));
    SendError(res, 429, "too many failed logins of " + user + " from this address: try again in " +
                            std::to_string(wait) + " s");
    return;
  }
  OpenOptions open;
  open.read_only = true;
  open.busy_timeout_ms = host.options.busy_timeout_ms;
  std::string error;
  std::unique_ptr<Database> db = OpenExistingDatabase(host.options.db, open, &error);
  if (!db) {
    host.throttle.Abandoned(user, address);
    host.Refuse(res, Refusal::kFailed, error);
    return;
  }
  Session s(std::move(db));
  const std::optional<Role> role = CheckPassword(s, user, password);
  if (!role) {
    if (const int wait = host.throttle.Failed(user, address); wait > 0) {
      res.set_header("Retry-After", std::to_string(wait));
      SendError(res, 401, "wrong user name or password; the next try must wait " +
                              std::to_string(wait) + " s");
    } else {
      SendError(res, 401, "wrong user name or password");
    }
    return;
  }
  host.throttle.Succeeded(user, address);
  WebSession opened;
  const std::string token = host.sessions.Open(user, *role, &opened);
  if (token.empty()) {
    SendError(res, 500, "the request could not be answered");
    return;
  }
  host.SetSessionCookie(req, res, token);
  res.set_content(
      Json{{"user", user}, {"role", std::string(RoleName(*role))}, {"csrf", opened.csrf}}.dump(),
      "application/json");
}

void Logout(WebHost& host, const Request& req, Response& res) {
  host.sessions.Close(CookieValue(req, kSessionCookie));
  res.set_header("Set-Cookie",
                 std::string(kSessionCookie) + "=; Path=/; HttpOnly; SameSite=Strict; Max-Age=0");
  res.set_content(Json{{"ok", true}}.dump(), "application/json");
}

void SessionInfo(WebHost& host, const Request& req, Response& res) {
  // The session was there when the request was let in, but a logout on
  // another connection may have closed it since.
  const std::optional<WebSession> s = host.SessionOf(req);
  if (!s) {
    SendError(res, 401, "log in first");
    return;
  }
  // The formats a pivot is downloaded in, as the export answer takes them:
  // the page offers these and no others.
  res.set_content(Json{{"user", s->user},
                       {"role", std::string(RoleName(s->role))},
                       {"csrf", s->csrf},
                       {"downloads", FormatNameList(Product::kDownload)}}
                      .dump(),
                  "application/json");
}

}  // namespace ppto::web
