#include "web/server.h"

#include <httplib.h>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <cstdio>
#include <nlohmann/json.hpp>

#include "data/storage/codes.h"
#include "data/storage/database.h"
#include "data/state/session.h"
#include "report/pivot.h"
#include "web/api.h"
#include "web/assets.h"
#include "web/jobs.h"
#include "web/shared_jobs.h"
#include "web/shared_sessions.h"
#include "service/scenario.h"
#include "web/users.h"

namespace ppto {
namespace {

using Json = nlohmann::ordered_json;
constexpr const char* kCookie = "ppto_session";

// What every answer carries: where scripts and styles may come from (only
// here), never framed or sniffed, and over TLS that the browser must keep to
// it.
std::vector<std::pair<std::string, std::string>> SecurityHeaders(bool tls) {
  std::vector<std::pair<std::string, std::string>> h = {
      {"Content-Security-Policy",
       "default-src 'self'; img-src 'self' data:; frame-ancestors 'none'; "
       "form-action 'self'; base-uri 'none'"},
      {"X-Content-Type-Options", "nosniff"},
      {"X-Frame-Options", "DENY"},
      {"Referrer-Policy", "no-referrer"}};
  if (tls) h.emplace_back("Strict-Transport-Security", "max-age=31536000");
  return h;
}

void Send(httplib::Response& res, const ApiAnswer& a) {
  res.status = a.status;
  res.set_content(a.body, a.content_type.c_str());
  if (!a.filename.empty()) {
    res.set_header("Content-Disposition", "attachment; filename=\"" + a.filename + "\"");
  }
}

void SendError(httplib::Response& res, int status, const std::string& message) {
  Send(res, ErrorAnswer(status, message));
}

std::string CookieValue(const httplib::Request& req, const std::string& name) {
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

Params QueryOf(const httplib::Request& req) {
  Params q;
  for (const auto& [k, v] : req.params) q.emplace(k, v);
  return q;
}

// Why a decoded part of a request's address cannot be a code or a search:
// empty when it can. Codes reach the database as values, but a byte that is
// not UTF-8, or a control character (NUL among them, which a C string would
// cut short), has no place in any of them.
std::string TextProblem(std::string_view text) {
  for (std::size_t i = 0; i < text.size();) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c < 0x20 || c == 0x7f) return "a control character";
    std::size_t len = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xe ? 3 : (c >> 3) == 0x1e ? 4 : 0;
    if (len == 0 || i + len > text.size()) return "a byte that is not UTF-8";
    for (std::size_t k = 1; k < len; ++k) {
      if ((static_cast<unsigned char>(text[i + k]) & 0xc0) != 0x80) return "a byte that is not UTF-8";
    }
    // Overlong forms, surrogates and code points past U+10FFFF.
    const auto c1 = static_cast<unsigned char>(len > 1 ? text[i + 1] : 0);
    if ((len == 2 && c < 0xc2) || (len == 3 && c == 0xe0 && c1 < 0xa0) ||
        (len == 3 && c == 0xed && c1 >= 0xa0) || (len == 4 && c == 0xf0 && c1 < 0x90) ||
        (len == 4 && (c > 0xf4 || (c == 0xf4 && c1 >= 0x90)))) {
      return "a byte that is not UTF-8";
    }
    i += len;
  }
  return "";
}

// Shows a path on the server's log with its odd bytes escaped.
std::string Printable(std::string_view text) {
  std::string out;
  for (unsigned char c : text) {
    if (c < 0x20 || c >= 0x7f || c == '%') {
      char hex[4];
      std::snprintf(hex, sizeof(hex), "%%%02X", c);
      out += hex;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

bool StateChanging(const std::string& method) {
  return method != "GET" && method != "HEAD" && method != "OPTIONS";
}

// The parts of a request that go to the API, checked as JSON objects.
bool JsonBody(const httplib::Request& req, httplib::Response& res, Json* out) {
  const std::string type = req.get_header_value("Content-Type");
  if (type.rfind("application/json", 0) != 0) {
    SendError(res, 415, "the request body must be JSON (Content-Type: application/json)");
    return false;
  }
  *out = Json::parse(req.body, nullptr, false);
  if (out->is_discarded() || !out->is_object()) {
    SendError(res, 400, "the request body is not a JSON object");
    return false;
  }
  return true;
}

std::string TextField(const Json& j, const char* name) {
  auto it = j.find(name);
  return it != j.end() && it->is_string() ? it->get<std::string>() : std::string();
}

}  // namespace

bool IsLoopback(const std::string& host) {
  return host == "localhost" || host == "::1" || host.rfind("127.", 0) == 0;
}

WebServer::WebServer(const ServeOptions& options)
    : options_(options),
      sessions_(options.session_lifetime, options.now),
      throttle_(options.login_limits, options.now) {}

WebServer::~WebServer() {
  Stop();
  jobs_.reset();  // waits for the runs still going on
}

std::unique_ptr<WebServer> WebServer::Create(const ServeOptions& options, std::string* error) {
  if (!SodiumReady()) {
    *error = "the random number and password library cannot be started";
    return nullptr;
  }
  std::unique_ptr<WebServer> w(new WebServer(options));
  w->loopback_ = IsLoopback(options.host);
  w->tls_ = !options.tls_cert.empty() || !options.tls_key.empty();
  if (w->tls_ && (options.tls_cert.empty() || options.tls_key.empty())) {
    *error = "TLS needs both --tls-cert and --tls-key";
    return nullptr;
  }
  OpenOptions open;
  open.read_only = true;
  open.busy_timeout_ms = options.busy_timeout_ms;
  std::unique_ptr<Database> db = OpenExistingDatabase(options.db, open, error);
  if (!db) return nullptr;
  int64_t users = 0;
  const bool shared = WritersOverlap(*db);
  {
    Session s(std::move(db));
    users = UserCount(s);
  }
  if (!w->loopback_) {
    // Salaries are personal data: off the loopback address only people with
    // a password get in, and only over TLS unless plain HTTP is spelt out.
    if (users == 0) {
      *error = "listening on " + options.host +
               " needs users: add one with `ppto user add NAME --role viewer|planner`";
      return nullptr;
    }
    if (!w->tls_ && !options.insecure_http) {
      *error = "listening on " + options.host +
               " needs TLS (--tls-cert and --tls-key), or --insecure-http to go without";
      return nullptr;
    }
  } else {
    w->token_ = RandomHex(32);  // 256 bits
  }
  void* tls_context = nullptr;
  if (w->tls_) {
#ifdef CPPHTTPLIB_OPENSSL_SUPPORT
    SSL_CTX* ctx = SSL_CTX_new(TLS_server_method());
    if (ctx != nullptr) {
      SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION);
      SSL_CTX_set_mode(ctx, SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
    }
    if (ctx == nullptr ||
        SSL_CTX_use_certificate_chain_file(ctx, options.tls_cert.c_str()) != 1 ||
        SSL_CTX_use_PrivateKey_file(ctx, options.tls_key.c_str(), SSL_FILETYPE_PEM) != 1 ||
        SSL_CTX_check_private_key(ctx) != 1) {
      if (ctx != nullptr) SSL_CTX_free(ctx);
      *error = "cannot use the TLS certificate and key given";
      return nullptr;
    }
    tls_context = ctx;
#else
    *error = "this ppto was built without TLS (OpenSSL): --tls-cert cannot be used";
    return nullptr;
#endif
  }
  w->http_ = std::make_unique<GatedServer>(options.limits, tls_context);
  std::unique_ptr<SharedJobs> shared_jobs;
  if (shared) {
    // Other instances may serve the same database: what a login or a run
    // leaves must reach them (web/shared_store.h).
    auto pool = std::make_shared<ConnectionPool>(options.db, options.busy_timeout_ms);
    w->sessions_.ShareThrough(
        std::make_unique<SharedSessions>(pool, options.now, options.session_cache));
    w->throttle_.ShareThrough(
        std::make_unique<SharedLoginCounts>(pool, options.now, options.login_limits.window));
    shared_jobs = std::make_unique<SharedJobs>(pool, options.now);
  }
  w->jobs_ = std::make_unique<JobManager>(options.db, -1, std::move(shared_jobs));
  w->Routes();
  if (options.port == 0) {
    w->port_ = w->http_->bind_to_any_port(options.host);
  } else {
    w->port_ = w->http_->bind_to_port(options.host, options.port) ? options.port : -1;
  }
  if (w->port_ <= 0) {
    *error = "cannot listen on " + options.host + ":" + std::to_string(options.port);
    return nullptr;
  }
  w->http_->WidenBacklog();
  return w;
}

std::string WebServer::BaseUrl() const {
  const std::string host =
      options_.host.find(':') != std::string::npos ? "[" + options_.host + "]" : options_.host;
  return std::string(tls_ ? "https" : "http") + "://" + host + ":" + std::to_string(port_);
}

std::string WebServer::TokenUrl() const {
  return token_.empty() ? BaseUrl() + "/" : BaseUrl() + "/login?token=" + token_;
}

bool WebServer::FromProxy(const httplib::Request& req) const {
  for (const std::string& proxy : options_.trusted_proxies) {
    if (req.remote_addr == proxy) return true;
  }
  return false;
}

std::string WebServer::ClientAddress(const httplib::Request& req) const {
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

bool WebServer::Secure(const httplib::Request& req) const {
  return tls_ || (FromProxy(req) && req.get_header_value("X-Forwarded-Proto") == "https");
}

bool WebServer::Run() { return http_->listen_after_bind(); }

void WebServer::Stop() {
  stopping_ = true;
  if (http_) http_->Shutdown();
}

void WebServer::Routes() {
  GatedServer& http = *http_;
  http.set_canned_headers(SecurityHeaders(tls_));

  // The Host header must name this server: a page of another site whose name
  // was pointed at the loopback address (DNS rebinding) is refused.
  auto allowed_hosts = [this] {
    std::vector<std::string> names = options_.server_names;
    names.push_back(options_.host);
    if (loopback_) names.insert(names.end(), {"127.0.0.1", "localhost", "[::1]"});
    if (options_.host.find(':') != std::string::npos) names.push_back("[" + options_.host + "]");
    return names;
  };

  http.set_pre_routing_handler([this, allowed_hosts](const httplib::Request& req,
                                                     httplib::Response& res) {
    const std::string host = req.get_header_value("Host");
    const bool proxied = FromProxy(req);
    bool host_ok = false;
    for (const std::string& name : allowed_hosts()) {
      if (host == name + ":" + std::to_string(port_) || (proxied && host == name)) host_ok = true;
    }
    if (!host_ok) {
      SendError(res, 403, "this server does not answer to that host name");
      return httplib::Server::HandlerResponse::Handled;
    }
    std::string problem = TextProblem(req.path);
    for (const auto& [name, value] : req.params) {
      if (problem.empty()) problem = TextProblem(name);
      if (problem.empty()) problem = TextProblem(value);
    }
    if (!problem.empty()) {
      // The path only: a query may hold the loopback token.
      std::fprintf(stderr, "ppto serve: 400 for %s %s: its address holds %s\n", req.method.c_str(),
                   Printable(req.path).c_str(), problem.c_str());
      SendError(res, 400, "the address holds " + problem);
      return httplib::Server::HandlerResponse::Handled;
    }
    // What is served without a session: the login page and what it needs.
    const bool open = req.path == "/" || req.path == "/login" || req.path == "/api/login" ||
                      req.path == "/static/login.js" || req.path == "/static/app.css";
    if (open) return httplib::Server::HandlerResponse::Unhandled;
    const std::optional<WebSession> session = sessions_.Find(CookieValue(req, kCookie));
    if (!session) {
      SendError(res, 401, "log in first");
      return httplib::Server::HandlerResponse::Handled;
    }
    if (StateChanging(req.method) &&
        !SameSecret(req.get_header_value("X-CSRF-Token"), session->csrf)) {
      SendError(res, 403, "the request lacks this session's CSRF token");
      return httplib::Server::HandlerResponse::Handled;
    }
    return httplib::Server::HandlerResponse::Unhandled;
  });

  http.set_post_routing_handler([this](const httplib::Request& req, httplib::Response& res) {
    for (const auto& [name, value] : SecurityHeaders(Secure(req))) res.set_header(name, value);
    if (req.path.rfind("/api/", 0) == 0) res.set_header("Cache-Control", "no-store");
  });

  http.set_error_handler([](const httplib::Request&, httplib::Response& res) {
    if (!res.body.empty()) return;
    switch (res.status) {
      case 404:
        SendError(res, 404, "not found");
        break;
      case 413:
        SendError(res, 413, "the request body is too large");
        break;
      case 400:
        SendError(res, 400, "bad request");
        break;
      default:
        SendError(res, res.status, "the request could not be answered");
        break;
    }
  });
  http.set_exception_handler(
      [this](const httplib::Request& req, httplib::Response& res, const std::exception_ptr& ep) {
        std::string why = "an unknown exception";
        try {
          if (ep) std::rethrow_exception(ep);
        } catch (const std::exception& e) {
          why = e.what();
        } catch (...) {
        }
        std::fprintf(stderr, "ppto serve: 500 for %s %s: %s\n", req.method.c_str(),
                     Printable(req.path).c_str(), WithoutSecret(why, options_.db).c_str());
        SendError(res, 500, "the request could not be answered");
      });

  auto session_of = [this](const httplib::Request& req) {
    return sessions_.Find(CookieValue(req, kCookie));
  };
  auto set_cookie = [this](const httplib::Request& req, httplib::Response& res,
                           const std::string& token) {
    res.set_header("Set-Cookie",
                   std::string(kCookie) + "=" + token + "; Path=/; HttpOnly; SameSite=Strict; Max-Age=" +
                       std::to_string(sessions_.lifetime().count() * 60) +
                       (Secure(req) ? "; Secure" : ""));
  };
  // An engine session of the request's own, on a connection of its own (a
  // kept connection could still hold the snapshot of an unfinished read); a
  // 500 answer when the database cannot be opened (its reason goes to the
  // server's log, never to the page).
  auto with_session = [this](httplib::Response& res, bool write,
                             const std::function<ApiAnswer(Session&)>& answer) {
    OpenOptions open;
    open.read_only = !write;
    open.busy_timeout_ms = options_.busy_timeout_ms;
    std::string error;
    std::unique_ptr<Database> db = OpenExistingDatabase(options_.db, open, &error);
    ApiAnswer a;
    if (!db) {
      a = ErrorAnswer(500, "the request could not be answered");
      a.detail = error;
    } else {
      Session s(std::move(db));
      a = answer(s);
    }
    if (!a.detail.empty()) {
      std::fprintf(stderr, "ppto serve: %s\n", WithoutSecret(a.detail, options_.db).c_str());
    }
    Send(res, a);
  };
  auto asset = [](httplib::Response& res, const std::string& name) {
    const WebAsset* a = FindWebAsset(name);
    if (a == nullptr) {
      SendError(res, 404, "not found");
      return;
    }
    const std::string type = name.ends_with(".js")    ? "text/javascript; charset=utf-8"
                             : name.ends_with(".css") ? "text/css; charset=utf-8"
                                                      : "text/html; charset=utf-8";
    res.set_content(std::string(a->body), type.c_str());
  };

  http.Get("/", [session_of, asset](const httplib::Request& req, httplib::Response& res) {
    asset(res, session_of(req) ? "index.html" : "login.html");
  });
  http.Get(R"(/static/([^/]+))", [asset](const httplib::Request& req, httplib::Response& res) {
    asset(res, req.matches[1]);
  });

  // The loopback token opens a planner's session for the person at the
  // terminal that started the server. It is never refused: 256 random bits
  // cannot be guessed, so wrong tokens are slowed down (per address) only to
  // keep a guesser from costing the server.
  http.Get("/login", [this, set_cookie, asset](const httplib::Request& req,
                                               httplib::Response& res) {
    const std::string token = req.get_param_value("token");
    const std::string address = ClientAddress(req);
    if (!token_.empty() && SameSecret(token, token_)) {
      throttle_.Succeeded("(token)", address);
      const std::string session = sessions_.Open("(token)", Role::kPlanner);
      if (session.empty()) {
        SendError(res, 500, "the request could not be answered");
        return;
      }
      set_cookie(req, res, session);
      res.status = 303;
      res.set_header("Location", "/");
      return;
    }
    if (!token_.empty() && !token.empty()) {
      if (const int wait = throttle_.Attempt("(token)", address); wait > 0) {
        res.set_header("Retry-After", std::to_string(wait));
        res.status = 429;
        res.set_content("Too many wrong tokens from this address: try again in " +
                            std::to_string(wait) + " s.\n",
                        "text/plain; charset=utf-8");
        return;
      }
      throttle_.Failed("(token)", address);
    }
    asset(res, "login.html");
    res.status = 401;
  });

  http.Post("/api/login", [this, set_cookie](const httplib::Request& req, httplib::Response& res) {
    Json body;
    if (!JsonBody(req, res, &body)) return;
    const std::string user = TextField(body, "user");
    const std::string password = TextField(body, "password");
    // Checked before the password, and not counted: tries during the wait
    // do not lengthen it.
    const std::string address = ClientAddress(req);
    if (const int wait = throttle_.Attempt(user, address); wait > 0) {
      res.set_header("Retry-After", std::to_string(wait));
      SendError(res, 429, "too many failed logins of " + user + " from this address: try again in " +
                              std::to_string(wait) + " s");
      return;
    }
    OpenOptions open;
    open.read_only = true;
    open.busy_timeout_ms = options_.busy_timeout_ms;
    std::string error;
    std::unique_ptr<Database> db = OpenExistingDatabase(options_.db, open, &error);
    if (!db) {
      throttle_.Abandoned(user, address);
      std::fprintf(stderr, "ppto serve: %s\n", WithoutSecret(error, options_.db).c_str());
      SendError(res, 500, "the request could not be answered");
      return;
    }
    Session s(std::move(db));
    const std::optional<Role> role = CheckPassword(s, user, password);
    if (!role) {
      if (const int wait = throttle_.Failed(user, address); wait > 0) {
        res.set_header("Retry-After", std::to_string(wait));
        SendError(res, 401, "wrong user name or password; the next try must wait " +
                                std::to_string(wait) + " s");
      } else {
        SendError(res, 401, "wrong user name or password");
      }
      return;
    }
    throttle_.Succeeded(user, address);
    WebSession opened;
    const std::string token = sessions_.Open(user, *role, &opened);
    if (token.empty()) {
      SendError(res, 500, "the request could not be answered");
      return;
    }
    set_cookie(req, res, token);
    res.set_content(
        Json{{"user", user}, {"role", std::string(RoleName(*role))}, {"csrf", opened.csrf}}.dump(),
        "application/json");
  });

  http.Post("/api/logout", [this](const httplib::Request& req, httplib::Response& res) {
    sessions_.Close(CookieValue(req, kCookie));
    res.set_header("Set-Cookie", std::string(kCookie) + "=; Path=/; HttpOnly; SameSite=Strict; Max-Age=0");
    res.set_content(Json{{"ok", true}}.dump(), "application/json");
  });

  http.Get("/api/session", [session_of](const httplib::Request& req, httplib::Response& res) {
    // The session was there when the request was let in, but a logout on
    // another connection may have closed it since.
    const std::optional<WebSession> s = session_of(req);
    if (!s) {
      SendError(res, 401, "log in first");
      return;
    }
    res.set_content(Json{{"user", s->user},
                         {"role", std::string(RoleName(s->role))},
                         {"csrf", s->csrf}}
                        .dump(),
                    "application/json");
  });

  http.Get("/api/budgets", [with_session](const httplib::Request&, httplib::Response& res) {
    with_session(res, false, [](Session& s) { return BudgetsAnswer(s); });
  });
  http.Get(R"(/api/budgets/([^/]+)/pivot)",
           [with_session](const httplib::Request& req, httplib::Response& res) {
             const std::string code = req.matches[1];
             const Params q = QueryOf(req);
             with_session(res, false, [&](Session& s) { return PivotAnswer(s, code, q); });
           });
  http.Get(R"(/api/budgets/([^/]+)/check)",
           [with_session](const httplib::Request& req, httplib::Response& res) {
             const std::string code = req.matches[1];
             with_session(res, false, [&](Session& s) { return CheckAnswer(s, code); });
           });
  http.Get(R"(/api/budgets/([^/]+)/employees)",
           [with_session](const httplib::Request& req, httplib::Response& res) {
             const std::string code = req.matches[1];
             const Params q = QueryOf(req);
             with_session(res, false, [&](Session& s) { return EmployeesAnswer(s, code, q); });
           });
  http.Get(R"(/api/budgets/([^/]+)/employees/([^/]+))",
           [with_session](const httplib::Request& req, httplib::Response& res) {
             const std::string code = req.matches[1];
             const std::string emp = req.matches[2];
             with_session(res, false, [&](Session& s) { return EmployeeAnswer(s, code, emp); });
           });
  http.Get(R"(/api/budgets/([^/]+)/employees/([^/]+)/why)",
           [with_session](const httplib::Request& req, httplib::Response& res) {
             const std::string code = req.matches[1];
             const std::string emp = req.matches[2];
             const Params q = QueryOf(req);
             // Recomputed in a transaction that is rolled back.
             with_session(res, true, [&](Session& s) { return WhyAnswer(s, code, emp, q); });
           });
  http.Get(R"(/api/budgets/([^/]+)/export)",
           [with_session](const httplib::Request& req, httplib::Response& res) {
             const std::string code = req.matches[1];
             const Params q = QueryOf(req);
             with_session(res, false, [&](Session& s) { return ExportAnswer(s, code, q); });
           });
  http.Get("/api/compare", [with_session](const httplib::Request& req, httplib::Response& res) {
    const Params q = QueryOf(req);
    with_session(res, false, [&](Session& s) { return CompareAnswer(s, q); });
  });

  auto job_json = [](const JobState& st, std::size_t from_line) {
    Json j;
    j["id"] = st.id;
    j["budget"] = st.budget;
    j["kind"] = st.kind;
    j["target"] = st.target;
    j["state"] = st.state;
    j["done"] = st.done;
    j["progress"] = Json{{"employee", st.employee},
                         {"share", st.share},
                         {"item", st.item},
                         {"elapsed", st.elapsed}};
    j["error"] = st.error.empty() ? Json(nullptr) : Json(st.error);
    j["rows"] = st.rows < 0 ? Json(nullptr) : Json(st.rows);
    j["warnings"] = st.warnings;
    j["log_from"] = std::max(from_line, st.log_first);
    j["log"] = Json::array();
    for (std::size_t i = std::max(from_line, st.log_first); i < st.log_end(); ++i) {
      j["log"].push_back(st.log[i - st.log_first]);
    }
    return j;
  };
  auto planner = [session_of](const httplib::Request& req, httplib::Response& res) {
    const std::optional<WebSession> s = session_of(req);
    if (s && s->role == Role::kPlanner) return true;
    if (s) {
      SendError(res, 403, "only a planner may do this");
    } else {
      SendError(res, 401, "log in first");
    }
    return false;
  };
  // Starts a run of `request` after checking the budget is there: the answer
  // of POST /api/runs, also used by a scenario asked to run.
  auto start_run = [this, with_session](const JobRequest& request, httplib::Response& res,
                                        std::string* id) {
    bool known = false;
    with_session(res, false, [&](Session& s) {
      BudgetInfo info;
      std::string error;
      known = LoadBudgetInfo(s, request.budget, &info, &error);
      return known ? ApiAnswer{} : ErrorAnswer(404, "budget " + request.budget + " is not in PTO");
    });
    if (!known) return false;
    bool conflict = false;
    *id = jobs_->Start(request, &conflict);
    if (conflict) {
      SendError(res, 409, "budget " + request.budget + " is already running");
      return false;
    }
    return true;
  };

  http.Post("/api/runs", [planner, start_run, job_json, session_of, this](
                             const httplib::Request& req, httplib::Response& res) {
    Json body;
    if (!planner(req, res) || !JsonBody(req, res, &body)) return;
    JobRequest request;
    if (const auto who = session_of(req)) request.user = who->user;
    request.budget = TextField(body, "budget");
    request.employee = TextField(body, "employee");
    request.office = TextField(body, "office");
    if (request.budget.empty() || (!request.employee.empty() && !request.office.empty())) {
      SendError(res, 400, "a run names a budget, and at most one employee or one office");
      return;
    }
    for (const auto& [code, kind] : {std::pair{&request.budget, kBudgetCode},
                                     std::pair{&request.employee, kEmployeeCode},
                                     std::pair{&request.office, kOfficeCode}}) {
      const std::string problem = CodeProblem(*code, kind);
      if (!problem.empty()) {
        SendError(res, 400, problem);
        return;
      }
    }
    std::string id;
    if (!start_run(request, res, &id)) return;
    res.status = 202;
    // A job that ended at once may already be forgotten when many follow it.
    const std::optional<JobState> st = jobs_->Get(id);
    JobState started;
    started.id = id;
    started.budget = request.budget;
    res.set_content(job_json(st ? *st : started, 0).dump(), "application/json");
  });
  http.Get("/api/runs", [this, job_json](const httplib::Request&, httplib::Response& res) {
    Json list = Json::array();
    for (const JobState& st : jobs_->List()) {
      Json j = job_json(st, st.log_end());
      j.erase("log");
      list.push_back(std::move(j));
    }
    res.set_content(Json{{"runs", list}}.dump(), "application/json");
  });
  http.Get(R"(/api/runs/([0-9a-f]+))", [this, job_json](const httplib::Request& req,
                                                       httplib::Response& res) {
    // The page polls with `from`, the count of log lines it already shows.
    std::size_t from = 0;
    const std::string from_text = req.get_param_value("from");
    std::from_chars(from_text.data(), from_text.data() + from_text.size(), from);
    const std::optional<JobState> st = jobs_->Get(req.matches[1], from);
    if (!st) {
      SendError(res, 404, "no run has that id");
      return;
    }
    res.set_content(job_json(*st, std::min(from, st->log_end())).dump(), "application/json");
  });
  // Progress and log lines as server-sent events: one "progress" event per
  // change (with the log lines new since the last), then "end". A page that
  // closes stops only its own stream; the run goes on. A stream holds a
  // worker while it is open: only a few are open at once (more get 503 and
  // poll GET /api/runs/{id} instead), and each ends after a while, to be
  // opened again by its event source.
  http.Get(R"(/api/runs/([0-9a-f]+)/events)", [this, job_json](const httplib::Request& req,
                                                              httplib::Response& res) {
    const std::string id = req.matches[1];
    if (!jobs_->Get(id)) {
      SendError(res, 404, "no run has that id");
      return;
    }
    if (++streams_ > options_.max_streams) {
      --streams_;
      res.set_header("Retry-After", "1");
      SendError(res, 503, "too many progress streams are open: poll /api/runs/" + id);
      return;
    }
    struct Cursor {
      explicit Cursor(std::atomic<std::size_t>* open) : open(open) {}
      ~Cursor() { --*open; }
      std::atomic<std::size_t>* open;
      uint64_t version = 0;
      std::size_t lines = 0;
      bool first = true;
      int idle = 0;  // seconds without a change
      std::chrono::steady_clock::time_point ends;
    };
    auto cursor = std::make_shared<Cursor>(&streams_);
    cursor->ends = std::chrono::steady_clock::now() + options_.stream_lifetime;
    res.set_header("Cache-Control", "no-store");
    // A reverse proxy (nginx) passes each event on as it comes.
    res.set_header("X-Accel-Buffering", "no");
    res.set_chunked_content_provider(
        "text/event-stream", [this, id, cursor, job_json](size_t, httplib::DataSink& sink) {
          // Waits a second at a time, so that a server that stops does not
          // wait for its streams.
          const std::optional<JobState> st =
              cursor->first ? jobs_->Get(id)
                            : jobs_->WaitForChange(id, cursor->version, 1000, cursor->lines);
          const bool first = cursor->first;
          cursor->first = false;
          if (!st || stopping_ || std::chrono::steady_clock::now() >= cursor->ends) {
            sink.done();
            return true;
          }
          if (st->version == cursor->version && !st->done) {
            if (++cursor->idle < 15) return true;
            cursor->idle = 0;
            const std::string ping = ": waiting\n\n";  // keeps the connection open
            return sink.write(ping.data(), ping.size());
          }
          cursor->idle = 0;
          const std::string event = std::string("event: ") + (st->done ? "end" : "progress") +
                                    "\ndata: " + job_json(*st, cursor->lines).dump() +
                                    (first ? "\nretry: 1000" : "") + "\n\n";
          cursor->version = st->version;
          cursor->lines = st->log_end();
          if (!sink.write(event.data(), event.size())) return false;
          if (st->done) sink.done();
          return true;
        });
  });

  http.Post("/api/scenarios", [this, planner, start_run, with_session, session_of](
                                  const httplib::Request& req, httplib::Response& res) {
    Json body;
    if (!planner(req, res) || !JsonBody(req, res, &body)) return;
    ScenarioPlan plan;
    plan.from = TextField(body, "from");
    plan.to = TextField(body, "to");
    plan.description = TextField(body, "description");
    plan.raise_min = options_.raise_min;
    plan.raise_max = options_.raise_max;
    if (auto f = body.find("force"); f != body.end() && f->is_boolean()) plan.force = f->get<bool>();
    std::string error;
    if (auto r = body.find("raise"); r != body.end() && !r->is_null()) {
      if (!r->is_number()) {
        SendError(res, 400, "raise is a number (percent)");
        return;
      }
      plan.raise = r->get<double>();
    }
    for (const char* list : {"positions", "validity"}) {
      auto it = body.find(list);
      if (it == body.end() || it->is_null()) continue;
      if (!it->is_array()) {
        SendError(res, 400, std::string(list) + " is a list of texts");
        return;
      }
      for (const Json& item : *it) {
        const std::string text = item.is_string() ? item.get<std::string>() : "";
        bool ok;
        if (std::string_view(list) == "positions") {
          PositionChange p;
          ok = ParsePositionChange(text, &p, &error);
          plan.positions.push_back(p);
        } else {
          ValidityChange v;
          ok = ParseValidityChange(text, &v, &error);
          plan.validity.push_back(v);
        }
        if (!ok) {
          SendError(res, 400, error);
          return;
        }
      }
    }
    ScenarioResult result;
    ScenarioError kind = ScenarioError::kNone;
    with_session(res, true, [&](Session& s) {
      kind = CreateScenario(s, plan, &result, &error);
      switch (kind) {
        case ScenarioError::kNone:
          return ApiAnswer{};
        case ScenarioError::kBadInput:
          return ErrorAnswer(400, error);
        case ScenarioError::kNoSource:
          return ErrorAnswer(404, error);
        case ScenarioError::kExists:
          return ErrorAnswer(409, error);
        case ScenarioError::kBusy:
          return ErrorAnswer(503, "a run is writing to the database: try again when it has ended");
        case ScenarioError::kDatabase:
          break;
      }
      ApiAnswer a = ErrorAnswer(500, "the request could not be answered");
      a.detail = error;
      return a;
    });
    if (kind != ScenarioError::kNone) return;
    Json j{{"budget", plan.to},
           {"from", plan.from},
           {"items", result.items},
           {"increments", result.increments},
           {"events", result.events},
           {"restrictions", result.restrictions},
           {"run", nullptr}};
    auto run = body.find("run");
    if (run != body.end() && run->is_boolean() && run->get<bool>()) {
      JobRequest request;
      request.budget = plan.to;
      request.compare_with = plan.from;
      if (const auto who = session_of(req)) request.user = who->user;
      std::string id;
      if (!start_run(request, res, &id)) return;
      j["run"] = id;
    }
    res.status = 201;
    res.set_content(j.dump(), "application/json");
  });
}

}  // namespace ppto
