#include "web/server.h"

#include <httplib.h>

#include <cstdio>

#include "data/state/session.h"
#include "data/storage/database.h"
#include "web/jobs.h"
#include "web/routes.h"
#include "web/shared_jobs.h"
#include "web/shared_sessions.h"
#include "web/users.h"

namespace ppto {
namespace {

using namespace web;  // NOLINT: the rooms this file registers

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

// Lists the methods that HTTP defines as reading; an unknown method counts as changing and so
// needs the CSRF token. A GET handler gets no such check and therefore must not leave changes in
// the database.
bool StateChanging(const std::string& method) {
  return method != "GET" && method != "HEAD" && method != "OPTIONS";
}

// Every room of the workspace. The gate (WebServer::Gate) has already let
// the request in: its host name, its address, its session and CSRF token.
// Patterns are matched against the whole path, in this order.
constexpr Route kRoutes[] = {
    {Method::kGet, "/", Access::kAnyone, ServeHome},
    {Method::kGet, R"(/static/([^/]+))", Access::kAnyone, ServeStatic},
    {Method::kGet, "/login", Access::kAnyone, TokenLogin},
    {Method::kPost, "/api/login", Access::kAnyone, PasswordLogin},
    {Method::kPost, "/api/logout", Access::kViewer, Logout},
    {Method::kGet, "/api/session", Access::kViewer, SessionInfo},
    {Method::kGet, "/api/budgets", Access::kViewer, ListBudgets},
    {Method::kGet, R"(/api/budgets/([^/]+)/pivot)", Access::kViewer, BudgetPivot},
    {Method::kGet, R"(/api/budgets/([^/]+)/check)", Access::kViewer, BudgetCheck},
    {Method::kGet, R"(/api/budgets/([^/]+)/employees)", Access::kViewer, BudgetEmployees},
    {Method::kGet, R"(/api/budgets/([^/]+)/employees/([^/]+))", Access::kViewer, BudgetEmployee},
    {Method::kGet, R"(/api/budgets/([^/]+)/employees/([^/]+)/why)", Access::kViewer, EmployeeWhy},
    {Method::kGet, R"(/api/budgets/([^/]+)/export)", Access::kViewer, BudgetExport},
    {Method::kGet, "/api/compare", Access::kViewer, Compare},
    {Method::kGet, "/api/bridge", Access::kViewer, BridgeRoom},
    {Method::kGet, R"(/api/bridge/steps/([a-z-]+))", Access::kViewer, BridgeStepRoom},
    {Method::kPost, "/api/runs", Access::kPlanner, StartRunRoom},
    {Method::kGet, "/api/runs", Access::kViewer, ListRuns},
    {Method::kGet, R"(/api/runs/([0-9a-f]+))", Access::kViewer, RunStatus},
    {Method::kGet, R"(/api/runs/([0-9a-f]+)/events)", Access::kViewer, RunEvents},
    {Method::kPost, R"(/api/runs/([0-9a-f]+)/stop)", Access::kPlanner, StopRunRoom},
    {Method::kPost, "/api/scenarios", Access::kPlanner, CreateScenarioRoom},
    {Method::kPost, R"(/api/scenarios/([^/]+)/delete)", Access::kPlanner, DeleteScenarioRoom},
    {Method::kGet, R"(/api/budgets/([^/]+)/raises)", Access::kViewer, BudgetRaises},
    {Method::kGet, R"(/api/budgets/([^/]+)/grid)", Access::kViewer, BudgetGrid},
};

// Whether the request may enter a room of `access`; false when `res` holds
// the refusal.
bool MayEnter(WebHost& host, Access access, const Request& req, Response& res) {
  if (access != Access::kPlanner) return true;
  const std::optional<WebSession> s = host.SessionOf(req);
  if (s && s->role == Role::kPlanner) return true;
  if (s) {
    SendError(res, 403, "only a planner may do this");
  } else {
    SendError(res, 401, "log in first");
  }
  return false;
}

// The TLS context of the certificate and key given (owned by the server
// from then on), or false with a one-line reason.
bool TlsContext(const ServeOptions& options, void** context, std::string* error) {
#ifdef CPPHTTPLIB_OPENSSL_SUPPORT
  SSL_CTX* ctx = SSL_CTX_new(TLS_server_method());
  if (ctx != nullptr) {
    SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION);
    SSL_CTX_set_mode(ctx, SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
  }
  if (ctx == nullptr || SSL_CTX_use_certificate_chain_file(ctx, options.tls_cert.c_str()) != 1 ||
      SSL_CTX_use_PrivateKey_file(ctx, options.tls_key.c_str(), SSL_FILETYPE_PEM) != 1 ||
      SSL_CTX_check_private_key(ctx) != 1) {
    if (ctx != nullptr) SSL_CTX_free(ctx);
    *error = "cannot use the TLS certificate and key given";
    return false;
  }
  *context = ctx;
  return true;
#else
  (void)options;
  (void)context;
  *error = "this ppto was built without TLS (OpenSSL): --tls-cert cannot be used";
  return false;
#endif
}

}  // namespace

// Compares the text as given and resolves no names. Another name for the same machine counts as
// not loopback, and Create then asks for users and TLS.
bool IsLoopback(const std::string& host) {
  return host == "localhost" || host == "::1" || host.rfind("127.", 0) == 0;
}

WebServer::WebServer(std::unique_ptr<web::WebHost> host, bool loopback)
    : host_(std::move(host)), loopback_(loopback) {}

WebServer::~WebServer() {
  Stop();
  if (host_) host_->jobs.reset();  // waits for the runs still going on
}

const std::string& WebServer::token() const { return host_->token; }
JobManager& WebServer::jobs() { return *host_->jobs; }

std::unique_ptr<WebServer> WebServer::Create(const ServeOptions& options, std::string* error) {
  if (!SodiumReady()) {
    *error = "the random number and password library cannot be started";
    return nullptr;
  }
  const bool loopback = IsLoopback(options.host);
  const bool tls = !options.tls_cert.empty() || !options.tls_key.empty();
  if (tls && (options.tls_cert.empty() || options.tls_key.empty())) {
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
  std::string token;
  if (!loopback) {
    // Salaries are personal data: off the loopback address only people with
    // a password get in, and only over TLS unless plain HTTP is spelt out.
    if (users == 0) {
      *error = "listening on " + options.host +
               " needs users: add one with `ppto user add NAME --role viewer|planner`";
      return nullptr;
    }
    if (!tls && !options.insecure_http) {
      *error = "listening on " + options.host +
               " needs TLS (--tls-cert and --tls-key), or --insecure-http to go without";
      return nullptr;
    }
  } else {
    token = RandomHex(32);  // 256 bits
  }
  void* tls_context = nullptr;
  if (tls && !TlsContext(options, &tls_context, error)) return nullptr;
  std::unique_ptr<WebServer> w(
      new WebServer(std::make_unique<web::WebHost>(options, tls, std::move(token)), loopback));
  w->http_ = std::make_unique<GatedServer>(options.limits, tls_context);
  std::unique_ptr<SharedJobs> shared_jobs;
  if (shared) {
    // Other instances may serve the same database: what a login or a run
    // leaves must reach them (web/shared_store.h).
    auto pool = std::make_shared<ConnectionPool>(options.db, options.busy_timeout_ms);
    w->host_->sessions.ShareThrough(
        std::make_unique<SharedSessions>(pool, options.now, options.session_cache));
    w->host_->throttle.ShareThrough(
        std::make_unique<SharedLoginCounts>(pool, options.now, options.login_limits.window));
    shared_jobs = std::make_unique<SharedJobs>(pool, options.now);
  }
  w->host_->jobs = std::make_unique<JobManager>(options.db, -1, std::move(shared_jobs));
  w->Gate();
  w->AfterRouting();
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
  const std::string& name = host_->options.host;
  const std::string host = name.find(':') != std::string::npos ? "[" + name + "]" : name;
  return std::string(host_->tls ? "https" : "http") + "://" + host + ":" + std::to_string(port_);
}

std::string WebServer::TokenUrl() const {
  return token().empty() ? BaseUrl() + "/" : BaseUrl() + "/login?token=" + token();
}

bool WebServer::Run() { return http_->listen_after_bind(); }

void WebServer::Stop() {
  if (host_) host_->stopping = true;
  if (http_) http_->Shutdown();
}

// What every request passes before any room: its host name, its address,
// its session and CSRF token.
void WebServer::Gate() {
  GatedServer& http = *http_;
  // The rooms and hooks outlive this call: they hold the host by pointer.
  web::WebHost* host = host_.get();
  http.set_canned_headers(SecurityHeaders(host->tls));

  // The Host header must name this server: a page of another site whose name
  // was pointed at the loopback address (DNS rebinding) is refused.
  auto allowed_hosts = [this, host] {
    std::vector<std::string> names = host->options.server_names;
    names.push_back(host->options.host);
    if (loopback_) names.insert(names.end(), {"127.0.0.1", "localhost", "[::1]"});
    if (host->options.host.find(':') != std::string::npos) {
      names.push_back("[" + host->options.host + "]");
    }
    return names;
  };

  http.set_pre_routing_handler([this, host, allowed_hosts](const httplib::Request& req,
                                                            httplib::Response& res) {
    const std::string named = req.get_header_value("Host");
    const bool proxied = host->FromProxy(req);
    bool host_ok = false;
    for (const std::string& name : allowed_hosts()) {
      if (named == name + ":" + std::to_string(port_) || (proxied && named == name)) host_ok = true;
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
    const std::optional<WebSession> session = host->SessionOf(req);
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
}

// What every answer carries, and the answers of requests no room answered
// (an unknown path, a body too large, a room that threw).
void WebServer::AfterRouting() {
  GatedServer& http = *http_;
  web::WebHost* host = host_.get();
  http.set_post_routing_handler([host](const httplib::Request& req, httplib::Response& res) {
    for (const auto& [name, value] : SecurityHeaders(host->Secure(req))) {
      res.set_header(name, value);
    }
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
      [host](const httplib::Request& req, httplib::Response& res, const std::exception_ptr& ep) {
        std::string why = "an unknown exception";
        try {
          if (ep) std::rethrow_exception(ep);
        } catch (const std::exception& e) {
          why = e.what();
        } catch (...) {
        }
        std::fprintf(stderr, "ppto serve: 500 for %s %s: %s\n", req.method.c_str(),
                     Printable(req.path).c_str(), WithoutSecret(why, host->options.db).c_str());
        SendError(res, 500, "the request could not be answered");
      });
}

// Registers every room of kRoutes, behind the check of its access.
void WebServer::Routes() {
  web::WebHost* host = host_.get();
  for (const Route& route : kRoutes) {
    auto enter = [host, &route](const httplib::Request& req, httplib::Response& res) {
      if (MayEnter(*host, route.access, req, res)) route.handler(*host, req, res);
    };
    if (route.method == Method::kGet) {
      http_->Get(route.pattern, enter);
    } else {
      http_->Post(route.pattern, enter);
    }
  }
}

}  // namespace ppto
