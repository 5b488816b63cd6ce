// Who the web workspace lets in and what it refuses: the token, the Host
// header, roles, CSRF tokens, body sizes, hostile codes, static paths, login
// delays and the headers of every response.
#include <gtest/gtest.h>

#include <filesystem>

#include "web/users.h"
#include "web_fixture.h"

namespace ppto::testing {
namespace {

using nlohmann::json;

// The small budget B1 and budgets and employees whose codes are made to break
// out of a statement (within the 20 characters of a code), each with one row
// of a value of its own.
const std::vector<std::string>& HostileCodes() {
  // B1 is a real budget, so a code would reach its rows or those of others if it were read as SQL
  // or as a pattern: a quote that closes the string, % and _ as LIKE wildcards, -- as a comment, a
  // backslash, and a second statement. The last one uses all 20 characters.
  static const std::vector<std::string> codes = {
      "B1' OR '1'='1", "B1%", "B_", "B1'--", "B1\\", "B1\";DELETE FROM PTOM"};
  return codes;
}

std::string HostileDatabase() {
  const std::string db = EmptyDatabase(ScratchDir());
  AddSmallBudget(db);
  auto s = NewSessionOnFile(db);
  int n = 0;
  for (const std::string& code : HostileCodes()) {
    ++n;
    AddRow(*s, "PTO", {{"PRESUPUESTO", code}, {"FIV", "2024-01-01"}, {"FFV", "2024-01-31"}});
    // Each code is used twice: as a budget with one row of value n, and as an employee of B1 with
    // one row of 100 * n. The third code, B_, gets 3 and 300, so a total shows whose rows were
    // added up.
    AddLedgerRow(*s, code, code, "CONCEPTOS", "0001", "2024", "01", std::to_string(n), "0", "");
    AddLedgerRow(*s, "B1", code, "CONCEPTOS", "0001", "2024", "01", std::to_string(100 * n), "0", "");
  }
  return db;
}

// The database is made once for the whole suite, while each test starts a server of its own, so
// that logins, sessions and the test clock begin anew. The tests count on B1's rows and on B9 not
// existing, so requests that would write must be refused.
class WebAccess : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    db_ = new std::string(HostileDatabase());
    AddTestUser(*db_, "vera", Role::kViewer, "vera's secret");
    AddTestUser(*db_, "pablo", Role::kPlanner, "pablo's secret");
  }
  static void TearDownTestSuite() { delete db_; }
  static std::string* db_;
};
std::string* WebAccess::db_ = nullptr;

TEST_F(WebAccess, WithoutASessionOnlyTheLoginPageIsServed) {
  TestServer server(*db_);
  Browser stranger(server.port());
  auto page = stranger.Get("/");
  ASSERT_TRUE(page);
  EXPECT_EQ(page->status, 200);
  EXPECT_NE(page->body.find("id=\"login\""), std::string::npos);
  EXPECT_EQ(page->body.find("app.js"), std::string::npos);
  EXPECT_EQ(stranger.Get("/static/login.js")->status, 200);
  for (const char* path : {"/static/app.js", "/api/budgets", "/api/budgets/B1/pivot",
                           "/api/session", "/api/runs"}) {
    auto r = stranger.Get(path);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 401) << path;
    EXPECT_EQ(r->body, R"({"error":"log in first"})") << path;
  }
  EXPECT_EQ(stranger.Post("/api/runs", {{"budget", "B1"}})->status, 401);
  // A token of the right length with the wrong value and an empty token are refused, and these
  // failures do not keep the right one from working next.
  EXPECT_FALSE(stranger.OpenToken(std::string(64, '0')));
  EXPECT_FALSE(stranger.OpenToken(""));
  ASSERT_TRUE(stranger.OpenToken(server.token()));
  auto app = stranger.Get("/");
  EXPECT_NE(app->body.find("/static/app.js"), std::string::npos);
  EXPECT_EQ(server.token().size(), 64u);  // 256 bits
}

TEST_F(WebAccess, ARequestForAnotherHostNameIsRefused) {
  TestServer server(*db_);
  auto browser = PlannerBrowser(server);
  const std::string port = std::to_string(server.port());
  for (const std::string& host : std::vector<std::string>{"evil.example:" + port, "127.0.0.1:1", "127.0.0.1",
                                  "attacker.example", std::string()}) {
    auto r = browser->Get("/api/budgets", {{"Host", host}});
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 403) << host;
    EXPECT_EQ(json::parse(r->body)["error"], "this server does not answer to that host name");
  }
  EXPECT_EQ(browser->Get("/api/budgets", {{"Host", "localhost:" + port}})->status, 200);
}

TEST_F(WebAccess, ViewersReadButGet403OnRunsAndScenarios) {
  TestServer server(*db_);
  Browser viewer(server.port());
  ASSERT_EQ(viewer.Login("vera", "vera's secret"), 200);
  EXPECT_EQ(viewer.GetJson("/api/session")["role"], "viewer");
  EXPECT_EQ(viewer.Get("/api/budgets/B1/pivot")->status, 200);
  for (const auto& [path, body] :
       std::vector<std::pair<std::string, json>>{{"/api/runs", {{"budget", "B1"}}},
                                                 {"/api/runs/0123abcd/stop", json::object()},
                                                 {"/api/scenarios", {{"from", "B1"}, {"to", "B9"}}},
                                                 {"/api/scenarios/B1/delete", {{"confirm", "B1"}}}}) {
    auto r = viewer.Post(path, body);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 403) << path;
    EXPECT_EQ(json::parse(r->body)["error"], "only a planner may do this");
  }
  Browser planner(server.port());
  ASSERT_EQ(planner.Login("pablo", "pablo's secret"), 200);
  // Past the role check: B1 has no items to copy a general raise into.
  EXPECT_EQ(planner.Post("/api/scenarios", {{"from", "B1"}, {"to", "B9"}, {"raise", 5}})->status, 400);
}

TEST_F(WebAccess, StateChangingRequestsNeedTheSessionsCsrfToken) {
  TestServer server(*db_);
  auto browser = PlannerBrowser(server);
  auto without = browser->Post("/api/scenarios", {{"from", "B1"}, {"to", "B9"}}, false);
  ASSERT_TRUE(without);
  EXPECT_EQ(without->status, 403);
  EXPECT_EQ(json::parse(without->body)["error"], "the request lacks this session's CSRF token");
  // Another session's token is no better.
  Browser other(server.port());
  ASSERT_EQ(other.Login("pablo", "pablo's secret"), 200);
  const std::string others = other.GetJson("/api/session")["csrf"];
  auto crossed = browser->Post("/api/logout", json::object(), others);
  ASSERT_TRUE(crossed);
  EXPECT_EQ(crossed->status, 403);
  EXPECT_EQ(browser->Post("/api/logout", json::object(), false)->status, 403);
  // With the token a body must still be JSON, as no form of another site
  // can send.
  auto form = browser->PostText("/api/runs", "budget=B1", "application/x-www-form-urlencoded");
  ASSERT_TRUE(form);
  EXPECT_EQ(form->status, 415);
  // The session is still there after two refused logouts; this one, with its token, ends it, and
  // the same browser then gets 401.
  EXPECT_EQ(browser->Post("/api/logout", json::object())->status, 200);
  EXPECT_EQ(browser->Get("/api/budgets")->status, 401);
}

TEST_F(WebAccess, AnOversizedBodyGets413) {
  TestServer server(*db_);
  auto browser = PlannerBrowser(server);
  // The description alone is 102400 bytes. The refusal must still be JSON like other errors, and
  // must come before anything is stored, which the request for B9 at the end shows.
  const json big = {{"from", "B1"}, {"to", "B9"}, {"description", std::string(100 * 1024, 'x')}};
  auto r = browser->Post("/api/scenarios", big);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 413);
  EXPECT_EQ(r->body, R"({"error":"the request body is too large"})");
  EXPECT_EQ(r->get_header_value("Content-Type"), "application/json");
  EXPECT_EQ(browser->GetJson("/api/budgets/B9/pivot", 404)["error"], "budget B9 is not in PTO");
}

TEST_F(WebAccess, HostileCodesInUrlsSelectExactlyTheirOwnRows) {
  TestServer server(*db_);
  auto browser = PlannerBrowser(server);
  int n = 0;
  for (const std::string& code : HostileCodes()) {
    ++n;
    SCOPED_TRACE(code);
    const json pivot = browser->GetJson("/api/budgets/" + UrlEncoded(code) + "/pivot");
    EXPECT_EQ(pivot["budget"], code);
    EXPECT_EQ(pivot["totals"]["total"], n);
    EXPECT_EQ(pivot["ledger_rows"], 1);
    const json employee = browser->GetJson("/api/budgets/B1/employees/" + UrlEncoded(code));
    EXPECT_EQ(employee["totals"]["total"], 100 * n);
    const json of_concept = browser->GetJson("/api/budgets/" + UrlEncoded(code) + "/employees?concept=0001");
    ASSERT_EQ(of_concept["employees"].size(), 1u);
    EXPECT_EQ(of_concept["employees"][0]["code"], code);
    // Longer than a concept code: refused, not cut to "0001".
    EXPECT_EQ(browser->GetJson("/api/budgets/" + UrlEncoded(code) + "/employees?concept=" +
                                   UrlEncoded("0001' OR '1'='1"),
                               400)["error"],
              "concept code '0001' OR '1'='1' has 15 characters, more than the 4 its column holds");
  }
  EXPECT_EQ(browser->GetJson("/api/budgets/" + UrlEncoded("X' OR '1'='1") + "/pivot", 404)["error"],
            "budget X' OR '1'='1 is not in PTO");
  // Nothing was deleted on the way.
  const CommandResult cli = RunUser({"report", "--db", *db_, "--budget", "B1", "--format", "json"});
  EXPECT_EQ(json::parse(cli.out)["ledger_rows"], 4 + static_cast<int>(HostileCodes().size()));
}

// Bytes that are not UTF-8 and control characters (NUL among them) in a code
// or a search answer 400, with the reason on the server's standard error.
TEST_F(WebAccess, MalformedTextInAnAddressIs400WithItsReasonLogged) {
  TestServer server(*db_);
  auto browser = PlannerBrowser(server);
  const struct {
    const char* path;
    const char* problem;
  } cases[] = {
      {"/api/budgets/%ff%fe/pivot", "a byte that is not UTF-8"},
      {"/api/budgets/B1/employees?q=%ff", "a byte that is not UTF-8"},
      {"/api/budgets/%C0%AF/pivot", "a byte that is not UTF-8"},  // an overlong "/"
      {"/api/budgets/%ED%A0%80/pivot", "a byte that is not UTF-8"},  // a surrogate
      {"/api/budgets/B1%00/pivot", "a control character"},
      {"/api/budgets/B1/employees?concept=0001%0A", "a control character"},
      {"/api/compare?a=B1&b=B1%7F", "a control character"},
      {"/static/app.js%00.css", "a control character"},
  };
  for (const auto& c : cases) {
    ::testing::internal::CaptureStderr();
    auto r = browser->Get(c.path);
    const std::string logged = ::testing::internal::GetCapturedStderr();
    ASSERT_TRUE(r) << c.path;
    EXPECT_EQ(r->status, 400) << c.path;
    EXPECT_EQ(json::parse(r->body)["error"], std::string("the address holds ") + c.problem);
    EXPECT_NE(logged.find(std::string("ppto serve: 400 for GET ")), std::string::npos) << c.path;
    EXPECT_NE(logged.find(c.problem), std::string::npos) << logged;
  }
  // Letters outside ASCII, well encoded, are codes like any other.
  EXPECT_EQ(browser->GetJson("/api/budgets/" + UrlEncoded("AÑO") + "/pivot", 404)["error"],
            "budget AÑO is not in PTO");
}

TEST_F(WebAccess, PathsOutsideTheCompiledInFilesAre404) {
  TestServer server(*db_);
  auto browser = PlannerBrowser(server);
  EXPECT_EQ(browser->Get("/static/app.js")->status, 200);
  for (const char* path :
       {"/static/../../etc/passwd", "/static/..%2f..%2fetc%2fpasswd", "/static/%2e%2e/index.html",
        "/static/app.js/../../etc/passwd", "/static/", "/static/.", "/../etc/passwd",
        "/static/APP.JS", "/etc/passwd", "/index.html"}) {
    auto r = browser->Get(path);
    ASSERT_TRUE(r) << path;
    EXPECT_EQ(r->status, 404) << path;
    EXPECT_EQ(r->body.find("root:"), std::string::npos) << path;
  }
}

TEST_F(WebAccess, FailedLoginsSlowTheNextOnesDownPerUserAndAddress) {
  TestServer server(*db_);
  Browser b(server.port());
  for (int i = 0; i < 3; ++i) EXPECT_EQ(b.Login("pablo", "wrong"), 401) << i;
  // The right password must now wait, and says how long.
  EXPECT_EQ(b.Login("pablo", "pablo's secret"), 429);
  EXPECT_EQ(b.retry_after(), "1");
  // Another account from the same address is not delayed by pablo's failures.
  EXPECT_EQ(b.Login("vera", "vera's secret"), 200);
  server.clock.Advance(std::chrono::seconds(1));
  EXPECT_EQ(b.Login("pablo", "wrong"), 401);
  EXPECT_EQ(b.retry_after(), "2");  // twice as long after each failure
  // Tries during the wait are refused without counting: the wait stays 2 s.
  for (int i = 0; i < 5; ++i) EXPECT_EQ(b.Login("pablo", "wrong"), 429);
  server.clock.Advance(std::chrono::seconds(2));
  EXPECT_EQ(b.Login("pablo", "pablo's secret"), 200);
  // The success forgot the failures: a typo after it is free again.
  for (int round = 0; round < 6; ++round) {
    EXPECT_EQ(b.Login("pablo", "typo"), 401) << round;
    EXPECT_EQ(b.Login("pablo", "pablo's secret"), 200) << round;
  }
  // A name that is not a user fails as a wrong password does.
  Browser c(server.port());
  EXPECT_EQ(c.Login("nobody", "pablo's secret"), 401);
}

// A guesser who tries once a second gets at most ten guesses checked in a
// minute, and the wrong tokens of one address never refuse the right one.
TEST_F(WebAccess, GuessingIsHeldToTenTriesAMinute) {
  TestServer server(*db_);
  Browser guesser(server.port());
  int checked = 0;
  for (int second = 0; second < 60; ++second) {
    const int status = guesser.Login("vera", "guess " + std::to_string(second));
    EXPECT_TRUE(status == 401 || status == 429) << status;
    if (status == 401) ++checked;
    server.clock.Advance(std::chrono::seconds(1));
  }
  EXPECT_GE(checked, 3);
  EXPECT_LE(checked, 10);
  for (int i = 0; i < 5; ++i) EXPECT_FALSE(guesser.OpenToken(std::string(64, 'a' + i)));
  auto refused = guesser.client().Get("/login?token=" + std::string(64, 'f'));
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->status, 429);
  EXPECT_FALSE(refused->get_header_value("Retry-After").empty());
  EXPECT_TRUE(guesser.OpenToken(server.token()));
}

TEST(LoginThrottleRules, PairsOfAccountAndAddressAreCountedApart) {
  MovableClock clock;
  LoginThrottle throttle({.free_failures = 2, .max_wait = std::chrono::seconds(8),
                          .window = std::chrono::seconds(60)},
                         clock.now());
  auto fail = [&](const char* account, const char* address) {
    EXPECT_EQ(throttle.Attempt(account, address), 0) << account << " " << address;
    return throttle.Failed(account, address);
  };
  EXPECT_EQ(fail("ana", "10.0.0.1"), 0);
  EXPECT_EQ(fail("ana", "10.0.0.1"), 1);
  EXPECT_EQ(throttle.Attempt("ana", "10.0.0.1"), 1);
  EXPECT_EQ(throttle.Attempt("ana", "10.0.0.2"), 0);  // her, elsewhere
  throttle.Abandoned("ana", "10.0.0.2");
  EXPECT_EQ(throttle.Attempt("bea", "10.0.0.1"), 0);  // another account, here
  throttle.Succeeded("bea", "10.0.0.1");
  // Waits double up to their limit.
  for (int expected : {2, 4, 8, 8}) {
    clock.Advance(std::chrono::seconds(10));
    EXPECT_EQ(fail("ana", "10.0.0.1"), expected);
  }
  // A window without failures forgets them.
  clock.Advance(std::chrono::seconds(61));
  EXPECT_EQ(fail("ana", "10.0.0.1"), 0);
  // Attempts under way count: with one under way at the limit, the next waits.
  EXPECT_EQ(throttle.Attempt("ana", "10.0.0.1"), 0);
  EXPECT_EQ(throttle.Attempt("ana", "10.0.0.1"), 1);
  throttle.Succeeded("ana", "10.0.0.1");
  EXPECT_EQ(throttle.Attempt("ana", "10.0.0.1"), 0);
}

TEST_F(WebAccess, SessionCookiesAreHttpOnlyStrictAndExpire) {
  TestServer server(*db_);
  Browser b(server.port());
  auto r = b.client().Get(("/login?token=" + server.token()).c_str());
  ASSERT_TRUE(r);
  const std::string cookie = r->get_header_value("Set-Cookie");
  EXPECT_NE(cookie.find("; HttpOnly"), std::string::npos) << cookie;
  EXPECT_NE(cookie.find("; SameSite=Strict"), std::string::npos) << cookie;
  EXPECT_EQ(cookie.find("Secure"), std::string::npos) << cookie;  // plain HTTP on loopback
  ASSERT_TRUE(b.OpenToken(server.token()));
  EXPECT_EQ(b.Get("/api/budgets")->status, 200);
  // One second past eight hours on the test clock, the session that was just accepted is refused.
  server.clock.Advance(std::chrono::hours(8) + std::chrono::seconds(1));
  EXPECT_EQ(b.Get("/api/budgets")->status, 401);
}

TEST_F(WebAccess, EveryResponseCarriesTheContentSecurityPolicy) {
  TestServer server(*db_);
  auto browser = PlannerBrowser(server);
  Browser stranger(server.port());
  std::vector<httplib::Result> answers;
  answers.push_back(browser->Get("/"));
  answers.push_back(browser->Get("/static/app.css"));
  answers.push_back(browser->Get("/api/budgets"));
  answers.push_back(browser->Get("/api/nothing"));
  answers.push_back(stranger.Get("/api/budgets"));
  answers.push_back(browser->Get("/", {{"Host", "evil.example"}}));
  answers.push_back(browser->Post("/api/scenarios", {{"x", std::string(70 * 1024, 'x')}}));
  for (const auto& r : answers) {
    ASSERT_TRUE(r);
    EXPECT_EQ(r->get_header_value("Content-Security-Policy").rfind("default-src 'self'", 0), 0u)
        << r->status;
    EXPECT_EQ(r->get_header_value("X-Frame-Options"), "DENY") << r->status;
    EXPECT_FALSE(r->has_header("Strict-Transport-Security")) << "plain HTTP";
  }
}

TEST(WebServerRules, OffLoopbackNeedsUsersAndTlsUnlessPlainHttpIsSpeltOut) {
  const std::string db = EmptyDatabase(ScratchDir());
  ServeOptions options;
  options.db = db;
  options.host = "0.0.0.0";
  options.port = 0;
  std::string error;
  // Each step repairs what the last refusal named, so the messages also show the order of the
  // checks: users first, then TLS, then both halves of the key pair, then whether the files can be
  // used. Port 0 lets the system choose a free port.
  EXPECT_EQ(WebServer::Create(options, &error), nullptr);
  EXPECT_EQ(error, "listening on 0.0.0.0 needs users: add one with `ppto user add NAME --role "
                   "viewer|planner`");
  AddTestUser(db, "pablo", Role::kPlanner, "secret");
  EXPECT_EQ(WebServer::Create(options, &error), nullptr);
  EXPECT_EQ(error, "listening on 0.0.0.0 needs TLS (--tls-cert and --tls-key), or --insecure-http "
                   "to go without");
  options.tls_cert = "cert.pem";
  EXPECT_EQ(WebServer::Create(options, &error), nullptr);
  EXPECT_EQ(error, "TLS needs both --tls-cert and --tls-key");
  options.tls_key = "/nonexistent/key.pem";
  EXPECT_EQ(WebServer::Create(options, &error), nullptr);
  EXPECT_EQ(error, "cannot use the TLS certificate and key given");
}

// Over TLS the session cookie is also Secure, the browser is told to keep to
// TLS, and plain HTTP gets no answer.
TEST(WebServerRules, OverTlsTheCookieIsSecureAndTlsIsKeptTo) {
#ifndef CPPHTTPLIB_OPENSSL_SUPPORT
  GTEST_SKIP() << "built without TLS";
#else
  const std::string dir = ScratchDir();
  int status = -1;
  Shell("openssl req -x509 -newkey rsa:2048 -nodes -days 1 -subj /CN=127.0.0.1 -keyout " + dir +
            "/key.pem -out " + dir + "/cert.pem 2>&1",
        &status);
  if (status != 0) GTEST_SKIP() << "openssl cannot make a certificate here";
  ServeOptions options;
  options.tls_cert = dir + "/cert.pem";
  options.tls_key = dir + "/key.pem";
  TestServer server(EmptyDatabase(dir), options);
  EXPECT_EQ(server.server->TokenUrl().rfind("https://127.0.0.1:", 0), 0u);
  httplib::SSLClient tls("127.0.0.1", server.port());
  tls.enable_server_certificate_verification(false);
  auto r = tls.Get(("/login?token=" + server.token()).c_str());
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 303);
  EXPECT_NE(r->get_header_value("Set-Cookie").find("; Secure"), std::string::npos);
  EXPECT_EQ(r->get_header_value("Strict-Transport-Security"), "max-age=31536000");
  httplib::Client plain("127.0.0.1", server.port());
  EXPECT_FALSE(plain.Get("/"));
#endif
}

// A failure inside the server answers 500 with nothing of its reason.
TEST(WebServerRules, AnInternalFailureLeaksNothing) {
  if (OnPostgres()) GTEST_SKIP() << "removes the database file";
  const std::string dir = ScratchDir();
  const std::string db = EmptyDatabase(dir);
  AddSmallBudget(db);
  TestServer server(db);
  auto browser = PlannerBrowser(server);
  // The file is moved only after the login, so that the next request is the one that fails. The
  // answer is a fixed text, without the path or the database's own message.
  std::filesystem::rename(db, dir + "/moved.db");
  auto r = browser->Get("/api/budgets");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 500);
  EXPECT_EQ(r->body, R"({"error":"the request could not be answered"})");
}

}  // namespace
}  // namespace ppto::testing
