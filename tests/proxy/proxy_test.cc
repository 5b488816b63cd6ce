// The web workspace behind Debian's nginx configured as docs/web.md says (TLS
// at nginx, the snippet docs/nginx/ppto-proxy.conf): logging in, the budgets,
// pivots and downloads, and a run watched on its progress stream all pass
// through it unchanged, and the server believes the forwarded client address
// and scheme from nginx only.
#include <gtest/gtest.h>

#include "proxy/nginx.h"
#include "web/web_fixture.h"

namespace ppto::testing {
namespace {

using nlohmann::json;

constexpr const char* kProxyAddress = "127.0.0.3";  // nginx's side towards the server

class ThroughNginx : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    const std::string dir = ScratchDir();
    db_ = new std::string(NewDemoDatabase(dir, 40));
    AddTestUser(*db_, "ana", Role::kPlanner, "ana's secret");
    AddTestUser(*db_, "vera", Role::kViewer, "vera's secret");
    int status = -1;
    Shell("openssl req -x509 -newkey rsa:2048 -nodes -days 1 -subj /CN=localhost "
          "-addext subjectAltName=DNS:localhost -keyout " + dir + "/key.pem -out " + dir +
              "/cert.pem 2>&1",
          &status);
    ASSERT_EQ(status, 0) << "openssl cannot make a certificate";
    ServeOptions options;
    options.trusted_proxies = {kProxyAddress};
    // A proxy that held events back would show them only when the stream
    // ends: long after the run's test has given up on its first event.
    options.stream_lifetime = std::chrono::seconds(60);
    server_ = new TestServer(*db_, options);
    Nginx::Options proxy;
    proxy.upstream_ports = {server_->port()};
    proxy.cert = dir + "/cert.pem";
    proxy.key = dir + "/key.pem";
    proxy.bind = kProxyAddress;
    nginx_ = new Nginx(proxy);
    cert_ = new std::string(proxy.cert);
    key_ = new std::string(proxy.key);
  }
  static void TearDownTestSuite() {
    delete nginx_;
    delete server_;
    delete db_;
    delete cert_;
    delete key_;
  }
  static std::string Base() { return "https://127.0.0.1:" + std::to_string(nginx_->port()); }
  // A browser through nginx, logged in as `user`.
  static std::unique_ptr<Browser> LoggedIn(const std::string& user, const std::string& password) {
    auto b = std::make_unique<Browser>(Base(), nginx_->port());
    EXPECT_EQ(b->Login(user, password), 200) << nginx_->ErrorLog();
    return b;
  }

  static std::string* db_;
  static std::string* cert_;
  static std::string* key_;
  static TestServer* server_;
  static Nginx* nginx_;
};
std::string* ThroughNginx::db_ = nullptr;
std::string* ThroughNginx::cert_ = nullptr;
std::string* ThroughNginx::key_ = nullptr;
TestServer* ThroughNginx::server_ = nullptr;
Nginx* ThroughNginx::nginx_ = nullptr;

// What nginx hands on is what the server answers directly, byte for byte,
// and the session is a TLS one (the browser spoke TLS to nginx).
TEST_F(ThroughNginx, AnswersAreTheServersAndTheSessionIsSecure) {
  ASSERT_GT(nginx_->port(), 0);
  auto proxied = LoggedIn("vera", "vera's secret");
  EXPECT_NE(proxied->set_cookie().find("; Secure"), std::string::npos);
  auto r = proxied->Get("/api/session");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200);
  EXPECT_EQ(json::parse(r->body)["user"], "vera");
  EXPECT_EQ(r->get_header_value("Strict-Transport-Security"), "max-age=31536000");

  auto direct = PlannerBrowser(*server_);
  const std::string budget = std::string("/api/budgets/") + kDemoBudget;
  for (const std::string& path :
       {std::string("/api/budgets"), budget + "/pivot?by=concept&measure=value",
        budget + "/pivot?by=employee&measure=hours", budget + "/employees/E000013",
        budget + "/export?format=csv&by=month", std::string("/api/compare?a=") + kDemoBudget +
                                                     "&b=" + kDemoBudgetScenario}) {
    SCOPED_TRACE(path);
    auto via = proxied->Get(path);
    auto own = direct->Get(path);
    ASSERT_TRUE(via);
    ASSERT_TRUE(own);
    EXPECT_EQ(via->status, 200);
    EXPECT_EQ(via->get_header_value("Content-Type"), own->get_header_value("Content-Type"));
    EXPECT_EQ(via->body, own->body);
  }
  // A viewer through the proxy is still a viewer.
  auto refused = proxied->Post("/api/runs", json{{"budget", kDemoBudget}});
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->status, 403);
}

// The other setup of docs/web.md: TLS from nginx to the server too, the
// server's certificate checked by nginx.
TEST_F(ThroughNginx, TlsAtTheServerToo) {
  ServeOptions options;
  options.trusted_proxies = {kProxyAddress};
  options.tls_cert = *cert_;
  options.tls_key = *key_;
  TestServer tls_server(*db_, options);
  Nginx::Options proxy;
  proxy.upstream_ports = {tls_server.port()};
  proxy.cert = *cert_;
  proxy.key = *key_;
  proxy.bind = kProxyAddress;
  proxy.upstream_cert = *cert_;
  Nginx nginx(proxy);
  ASSERT_GT(nginx.port(), 0);

  Browser b("https://127.0.0.1:" + std::to_string(nginx.port()), nginx.port());
  ASSERT_EQ(b.Login("ana", "ana's secret"), 200) << nginx.ErrorLog();
  EXPECT_NE(b.set_cookie().find("; Secure"), std::string::npos);
  const std::string pivot = std::string("/api/budgets/") + kDemoBudget + "/pivot?by=month";
  auto via = b.Get(pivot);
  auto own = PlannerBrowser(*server_)->Get(pivot);
  ASSERT_TRUE(via);
  ASSERT_TRUE(own);
  EXPECT_EQ(via->status, 200);
  EXPECT_EQ(via->body, own->body);
}

// A planner starts a run through nginx and watches its progress stream: the
// first event arrives while the run still waits for its turn (nginx does not
// hold the stream back), and the stream ends with the stored run.
TEST_F(ThroughNginx, ARunIsStartedAndWatchedLive) {
  ASSERT_GT(nginx_->port(), 0);
  auto planner = LoggedIn("ana", "ana's secret");
  HeldBudget held(*db_, kDemoBudget);
  auto started = planner->Post("/api/runs", json{{"budget", kDemoBudget}});
  ASSERT_TRUE(started);
  ASSERT_EQ(started->status, 202) << started->body;
  const std::string id = json::parse(started->body)["id"];

  std::string stream;
  bool released_on_first_event = false;
  auto r = planner->Stream("/api/runs/" + id + "/events", [&](const char* data, size_t n) {
    stream.append(data, n);
    if (!released_on_first_event && stream.find("\n\n") != std::string::npos) {
      // Only now may the run go on.
      released_on_first_event = stream.rfind("event: progress", 0) == 0;
      held.Release();
    }
    return stream.find("event: end") == std::string::npos;
  });
  EXPECT_TRUE(released_on_first_event) << stream.substr(0, 200);
  const std::size_t end = stream.find("event: end\ndata: ");
  ASSERT_NE(end, std::string::npos) << stream.substr(0, 200);
  const json last =
      json::parse(stream.substr(end + 17, stream.find('\n', end + 17) - end - 17), nullptr, false);
  EXPECT_EQ(last["state"], "stored");

  const json job = planner->GetJson("/api/runs/" + id);
  EXPECT_EQ(job["state"], "stored");
  EXPECT_GT(job["rows"].get<int64_t>(), 0);
}

// nginx refuses a body the server would refuse, before passing it on.
TEST_F(ThroughNginx, BodiesOverTheServersLimitAreRefusedAtNginx) {
  ASSERT_GT(nginx_->port(), 0);
  auto planner = LoggedIn("ana", "ana's secret");
  auto r = planner->PostText("/api/scenarios", std::string(100 * 1024, ' '), "application/json");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 413);
}

// Failed logins are counted per client address as nginx forwards it: a
// guesser on another address (whatever X-Forwarded-For it sends) does not
// lock out the right password from this one, though both reach the server
// from nginx's one address.
TEST_F(ThroughNginx, ThrottlingCountsTheClientsAddressNotTheProxys) {
  ASSERT_GT(nginx_->port(), 0);
  Browser guesser(Base(), nginx_->port());
  guesser.client().set_interface("127.0.0.2");
  const json wrong = {{"user", "ana"}, {"password", "a guess"}};
  int last = 0;
  for (int i = 0; i < 4; ++i) {
    // Claims a new address each time: only nginx's own entry counts.
    auto r = guesser.client().Post(
        "/api/login", {{"X-Forwarded-For", "10.0.0." + std::to_string(i + 1)}}, wrong.dump(),
        "application/json");
    ASSERT_TRUE(r);
    last = r->status;
  }
  EXPECT_EQ(last, 429);
  EXPECT_EQ(guesser.Login("ana", "ana's secret"), 429);  // that pair waits

  Browser rightful(Base(), nginx_->port());
  EXPECT_EQ(rightful.Login("ana", "ana's secret"), 200);
}

// Connections that are not the proxy's are believed nothing: not the address
// nor the scheme they claim, nor a Host without this server's port.
TEST_F(ThroughNginx, OnlyTheProxyIsBelieved) {
  Browser direct(server_->port());
  const json wrong = {{"user", "vera"}, {"password", "a guess"}};
  for (int i = 0; i < 3; ++i) {
    auto r = direct.client().Post("/api/login", {{"X-Forwarded-For", "10.1.0." + std::to_string(i)}},
                                  wrong.dump(), "application/json");
    ASSERT_TRUE(r);
  }
  EXPECT_EQ(direct.Login("vera", "vera's secret"), 429);  // all three counted against one address

  Browser other(server_->port());
  other.client().set_interface("127.0.0.4");
  auto r = other.client().Post("/api/login", {{"X-Forwarded-Proto", "https"}},
                               json{{"user", "ana"}, {"password", "ana's secret"}}.dump(),
                               "application/json");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200);
  EXPECT_EQ(r->get_header_value("Set-Cookie").find("; Secure"), std::string::npos);
  EXPECT_TRUE(r->get_header_value("Strict-Transport-Security").empty());

  auto bare = other.client().Get("/login", {{"Host", "127.0.0.1"}});
  ASSERT_TRUE(bare);
  EXPECT_EQ(bare->status, 403);
}

}  // namespace
}  // namespace ppto::testing
