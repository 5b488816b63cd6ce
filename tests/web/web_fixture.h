// Test support for the web workspace: a server on an ephemeral loopback port
// over a database of the tests' backend, and a client that holds a session as
// a browser does (cookie and CSRF token).
#pragma once

#include <gtest/gtest.h>
#include <httplib.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>

#include "data/storage/database.h"
#include "report/report_fixture.h"
#include "web/server.h"
#include "web/users.h"

namespace ppto::testing {

// The server's clock: the real one, moved forward by the test.
struct MovableClock {
  std::shared_ptr<std::atomic<int64_t>> offset_s = std::make_shared<std::atomic<int64_t>>(0);
  SteadyNow now() const {
    auto offset = offset_s;
    return [offset] { return std::chrono::steady_clock::now() + std::chrono::seconds(offset->load()); };
  }
  void Advance(std::chrono::seconds by) { *offset_s += by.count(); }
};

class TestServer {
 public:
  // On `shared_clock` when given: servers that share a database and a clock
  // see the same times.
  explicit TestServer(const std::string& db, ServeOptions options = {},
                      const MovableClock* shared_clock = nullptr) {
    if (shared_clock != nullptr) clock = *shared_clock;
    options.db = db;
    options.host = "127.0.0.1";
    options.port = 0;
    options.now = clock.now();
    std::string error;
    server = WebServer::Create(options, &error);
    EXPECT_NE(server, nullptr) << error;
    // The socket already listens: requests wait in its backlog until Run
    // accepts them.
    if (server) thread = std::thread([this] { server->Run(); });
  }
  ~TestServer() {
    if (server) server->Stop();
    if (thread.joinable()) thread.join();
  }
  int port() const { return server ? server->port() : 0; }
  const std::string& token() const { return server->token(); }

  MovableClock clock;
  std::unique_ptr<WebServer> server;
  std::thread thread;
};

inline std::string UrlEncoded(const std::string& text) {
  static const char* hex = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : text) {
    if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  return out;
}

// A client with the session of one browser.
class Browser {
 public:
  explicit Browser(int port) : port_(port), cli_("127.0.0.1", port) {
    cli_.set_read_timeout(std::chrono::seconds(600));
  }
  // At `base` ("https://127.0.0.1:PORT"); a certificate is taken as it is.
  Browser(const std::string& base, int port) : port_(port), cli_(base) {
    cli_.set_read_timeout(std::chrono::seconds(600));
#ifdef CPPHTTPLIB_OPENSSL_SUPPORT
    cli_.enable_server_certificate_verification(false);
#endif
  }

  // Opens the loopback token address; true when it gave a session.
  bool OpenToken(const std::string& token) {
    auto r = cli_.Get(("/login?token=" + token).c_str());
    if (!r || r->status != 303) return false;
    return TakeCookie(*r) && FetchCsrf();
  }
  // Logs in with a password; returns the status.
  int Login(const std::string& user, const std::string& password) {
    const nlohmann::json body = {{"user", user}, {"password", password}};
    auto r = cli_.Post("/api/login", Headers(false), body.dump(), "application/json");
    if (!r) return -1;
    if (r->status == 200) {
      TakeCookie(*r);
      csrf_ = nlohmann::json::parse(r->body)["csrf"];
    }
    last_retry_after_ = r->get_header_value("Retry-After");
    last_set_cookie_ = r->get_header_value("Set-Cookie");
    return r->status;
  }

  httplib::Result Get(const std::string& path, httplib::Headers extra = {}) {
    httplib::Headers h = Headers(false);
    h.insert(extra.begin(), extra.end());
    return cli_.Get(path.c_str(), h);
  }
  httplib::Result Post(const std::string& path, const nlohmann::json& body, bool csrf = true) {
    return cli_.Post(path.c_str(), Headers(csrf), body.dump(), "application/json");
  }
  // With `token` in place of this session's CSRF token.
  httplib::Result Post(const std::string& path, const nlohmann::json& body,
                       const std::string& token) {
    httplib::Headers h = Headers(false);
    h.emplace("X-CSRF-Token", token);
    return cli_.Post(path.c_str(), h, body.dump(), "application/json");
  }
  httplib::Result PostText(const std::string& path, const std::string& body,
                           const std::string& type) {
    return cli_.Post(path.c_str(), Headers(true), body, type.c_str());
  }
  // GET `path`, its body handed to `receive` as it arrives until it returns
  // false (the connection is then closed).
  httplib::Result Stream(const std::string& path, httplib::ContentReceiver receive) {
    return cli_.Get(path.c_str(), Headers(false), std::move(receive));
  }
  // The JSON answer of GET `path`, expecting `status`.
  nlohmann::json GetJson(const std::string& path, int status = 200) {
    auto r = Get(path);
    EXPECT_TRUE(r) << path;
    if (!r) return nullptr;
    EXPECT_EQ(r->status, status) << path << ": " << r->body;
    return nlohmann::json::parse(r->body, nullptr, false);
  }

  // A browser holding this one's session, talking to the server on `port`
  // (another instance behind the same proxy).
  std::unique_ptr<Browser> At(int port) const {
    auto other = std::make_unique<Browser>(port);
    other->cookie_ = cookie_;
    other->csrf_ = csrf_;
    return other;
  }
  // The session's token, as its cookie carries it.
  std::string token() const { return cookie_.substr(cookie_.find('=') + 1); }

  const std::string& retry_after() const { return last_retry_after_; }
  const std::string& set_cookie() const { return last_set_cookie_; }
  httplib::Client& client() { return cli_; }
  int port() const { return port_; }

 private:
  httplib::Headers Headers(bool csrf) const {
    httplib::Headers h;
    if (!cookie_.empty()) h.emplace("Cookie", cookie_);
    if (csrf && !csrf_.empty()) h.emplace("X-CSRF-Token", csrf_);
    return h;
  }
  bool TakeCookie(const httplib::Response& r) {
    const std::string set = r.get_header_value("Set-Cookie");
    cookie_ = set.substr(0, set.find(';'));
    return !cookie_.empty();
  }
  bool FetchCsrf() {
    auto r = Get("/api/session");
    if (!r || r->status != 200) return false;
    csrf_ = nlohmann::json::parse(r->body)["csrf"];
    return true;
  }

  int port_;
  httplib::Client cli_;
  std::string cookie_;
  std::string csrf_;
  std::string last_retry_after_;
  std::string last_set_cookie_;
};

// Blocks every run of `budget` until released: holds the writers' turn and a
// writing transaction on a connection of its own.
class HeldBudget {
 public:
  HeldBudget(const std::string& db, const std::string& budget) : turn_("ppto budget " + budget) {
    std::string error;
    db_ = OpenExistingDatabase(db, OpenOptions{}, &error);
    EXPECT_NE(db_, nullptr) << error;
    EXPECT_TRUE(db_->TakeTurn(turn_));
    EXPECT_TRUE(db_->Begin());
    EXPECT_GE(db_->Execute("DELETE FROM VSV WHERE NOMBRE = 'nothing-is-called-this'"), 0);
  }
  void Release() {
    if (!db_) return;
    db_->Rollback();
    db_->ReleaseTurn(turn_);
    db_.reset();
  }
  ~HeldBudget() { Release(); }

 private:
  std::string turn_;
  std::unique_ptr<Database> db_;
};

// Adds the user `name` to the database `db`.
inline void AddTestUser(const std::string& db, const std::string& name, Role role,
                        const std::string& password) {
  auto s = NewSessionOnFile(db);
  bool replaced = false;
  std::string error;
  ASSERT_TRUE(AddUser(*s, name, role, password, &replaced, &error)) << error;
}

// A browser that opened the server's token address.
inline std::unique_ptr<Browser> PlannerBrowser(TestServer& server) {
  auto b = std::make_unique<Browser>(server.port());
  EXPECT_TRUE(b->OpenToken(server.token()));
  return b;
}

// The JSON the command line prints for `args`.
inline nlohmann::json CliJson(const std::vector<std::string>& args) {
  const CommandResult r = RunUser(args);
  EXPECT_EQ(r.code, 0) << r.err;
  return nlohmann::json::parse(r.out, nullptr, false);
}

}  // namespace ppto::testing
