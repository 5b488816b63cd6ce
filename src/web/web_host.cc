// What the rooms of the web workspace share: the client as a trusted proxy
// forwards it, sessions and their cookie, engine sessions per request, and
// the sending of answers and refusals.
#include <cstdio>

#include "data/state/session.h"
#include "data/storage/database.h"
#include "web/jobs.h"
#include "web/routes.h"

namespace ppto::web {

namespace {

ConnectionPool::Options ReaderOptions(const ServeOptions& o) {
  ConnectionPool::Options pool;
  pool.busy_timeout_ms = o.busy_timeout_ms;
  pool.read_only = true;
  pool.check_schema = true;
  pool.kept = o.limits.workers;
  return pool;
}

}  // namespace

WebHost::WebHost(const ServeOptions& o, bool tls_on, std::string loopback_token)
    : options(o),
      tls(tls_on),
      token(std::move(loopback_token)),
      sessions(o.session_lifetime, o.now),
      throttle(o.login_limits, o.now),
      readers(o.db, ReaderOptions(o)) {}

bool WebHost::FromProxy(const Request& req) const {
  for (const std::string& proxy : options.trusted_proxies) {
    if (req.remote_addr == proxy) return true;
  }
  return false;
}

std::string WebHost::ClientAddress(const Request& req) const {
  if (!FromProxy(req)) return req.remote_addr;
  // The proxy appends the address it was connected from; what comes before
  // it is whatever the client chose to send.
  const std::string forwarded = req.get_header_value("X-Forwarded-For");
  const std::size_t comma = forwarded.rfind(',');
  std::string last = comma == std::string::npos ? forwarded : forwarded.substr(comma + 1);
  const std::size_t first = last.find_first_not_of(' ');
  last = first == std::string::npos ? std::string() : last.substr(first);
  while (!last.empty() && last.back() == ' ') last.pop_back();
  if (last.empty() || last.size() > 64) return req.remote_addr;
  return last;
}

bool WebHost::Secure(const Request& req) const {
  return tls || (FromProxy(req) && req.get_header_value("X-Forwarded-Proto") == "https");
}

std::optional<WebSession> WebHost::SessionOf(const Request& req) {
  return sessions.Find(CookieValue(req, kSessionCookie));
}

void WebHost::SetSessionCookie(const Request& req, Response& res,
                               const std::string& session_token) {
  res.set_header("Set-Cookie", std::string(kSessionCookie) + "=" + session_token +
                                   "; Path=/; HttpOnly; SameSite=Strict; Max-Age=" +
                                   std::to_string(sessions.lifetime().count() * 60) +
                                   (Secure(req) ? "; Secure" : ""));
}

void WebHost::Send(Response& res, const ApiAnswer& a) const {
  if (!a.detail.empty()) {
    std::fprintf(stderr, "ppto serve: %s\n", WithoutSecret(a.detail, options.db).c_str());
  }
  res.status = a.status;
  // cpp-httplib compresses a text or JSON answer with brotli at its
  // slowest quality whenever the browser accepts it: some 0.6 MB a second,
  // six seconds for the 3.7 MB grid of 20,000 employees by month, which
  // takes 0.1 s to make. A large answer goes as it is: its type with its
  // character set spelt out is one cpp-httplib leaves alone.
  constexpr std::size_t kLargestCompressed = std::size_t{256} << 10;
  std::string type = a.content_type;
  if (a.body.size() > kLargestCompressed && type.find(';') == std::string::npos &&
      (type.rfind("text/", 0) == 0 || type == "application/json")) {
    type += "; charset=utf-8";
  }
  res.set_content(a.body, type.c_str());
  if (!a.filename.empty()) {
    res.set_header("Content-Disposition", "attachment; filename=\"" + a.filename + "\"");
  }
}

void WebHost::Refuse(Response& res, Refusal kind, const std::string& message) const {
  Send(res, RefusalAnswer(kind, message));
}

void WebHost::WithSession(Response& res, bool write,
                          const std::function<ApiAnswer(Session&)>& answer) {
  std::string error;
  std::unique_ptr<Database> db;
  if (write) {
    OpenOptions open;
    open.busy_timeout_ms = options.busy_timeout_ms;
    db = OpenExistingDatabase(options.db, open, &error);
  } else {
    db = readers.Take(&error);
  }
  if (!db) {
    Refuse(res, Refusal::kFailed, error);
    return;
  }
  Session s(std::move(db));
  Send(res, answer(s));
  if (!write) readers.Give(s.ReleaseDatabase());
}

void SendError(Response& res, int status, const std::string& message) {
  const ApiAnswer a = ErrorAnswer(status, message);
  res.status = a.status;
  res.set_content(a.body, a.content_type.c_str());
}

std::string CookieValue(const Request& req, const std::string& name) {
  const std::string header = req.get_header_value("Cookie");
  std::size_t at = 0;
  while (at < header.size()) {
    std::size_t end = header.find(';', at);
    if (end == std::string::npos) end = header.size();
    std::string part = header.substr(at, end - at);
    while (!part.empty() && part.front() == ' ') part.erase(0, 1);
    if (part.rfind(name + "=", 0) == 0) return part.substr(name.size() + 1);
    at = end + 1;
  }
  return "";
}

Params QueryOf(const Request& req) {
  Params q;
  for (const auto& [k, v] : req.params) q.emplace(k, v);
  return q;
}

bool JsonBody(const WebHost& host, const Request& req, Response& res, Json* out) {
  const std::string type = req.get_header_value("Content-Type");
  if (type.rfind("application/json", 0) != 0) {
    SendError(res, 415, "the request body must be JSON (Content-Type: application/json)");
    return false;
  }
  *out = Json::parse(req.body, nullptr, false);
  if (out->is_discarded() || !out->is_object()) {
    host.Refuse(res, Refusal::kBadInput, "the request body is not a JSON object");
    return false;
  }
  return true;
}

std::string TextField(const Json& j, const char* name) {
  auto it = j.find(name);
  return it != j.end() && it->is_string() ? it->get<std::string>() : std::string();
}

}  // namespace ppto::web
