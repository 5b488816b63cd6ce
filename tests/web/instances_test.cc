// Several `ppto serve` on one PostgreSQL database serve one workspace: a
// session opened through one instance is valid on another, a logout through
// either ends it on both, failed logins count wherever they happen, and a run
// started through one is watched to its end from the other.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "web/jobs.h"
#include "web_fixture.h"

namespace ppto::testing {
namespace {

using nlohmann::json;

// Polls `get` until `done` holds of what it gives, for at most `bound`.
template <class Get, class Done>
auto PollUntil(Get get, Done done, std::chrono::seconds bound = std::chrono::seconds(60)) {
  const auto give_up = std::chrono::steady_clock::now() + bound;
  auto value = get();
  while (!done(value) && std::chrono::steady_clock::now() < give_up) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    value = get();
  }
  return value;
}

class TwoInstances : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!OnPostgres()) GTEST_SKIP() << "instances share their state only on PostgreSQL";
    db_ = NewDemoDatabase(ScratchDir(), 30);
    AddTestUser(db_, "pablo", Role::kPlanner, "pablo's secret");
    a_ = std::make_unique<TestServer>(db_, ServeOptions{}, &clock_);
    b_ = std::make_unique<TestServer>(db_, ServeOptions{}, &clock_);
  }
  std::string db_;
  MovableClock clock_;  // both instances' clock
  std::unique_ptr<TestServer> a_;
  std::unique_ptr<TestServer> b_;
};

TEST_F(TwoInstances, ASessionIsEveryInstancesAndItsLogoutToo) {
  Browser at_a(a_->port());
  ASSERT_EQ(at_a.Login("pablo", "pablo's secret"), 200);
  auto at_b = at_a.At(b_->port());
  const json seen = at_b->GetJson("/api/session");
  EXPECT_EQ(seen["user"], "pablo");
  EXPECT_EQ(seen["role"], "planner");
  // The CSRF token B derives is the one A gave: B takes A's writes.
  EXPECT_EQ(seen["csrf"], at_a.GetJson("/api/session")["csrf"]);

  // Neither the token nor the CSRF token is kept as it is.
  {
    auto s = NewSessionOnFile(db_);
    EXPECT_EQ(CountRows(*s, "USRS"), 1);
    EXPECT_EQ(CountRows(*s, "USRS", "HUELLA = '" + at_a.token() + "'"), 0);
    EXPECT_EQ(CountRows(*s, "USRS", "HUELLA = '" + seen["csrf"].get<std::string>() + "'"), 0);
  }

  auto out = at_b->Post("/api/logout", json::object());
  ASSERT_TRUE(out);
  EXPECT_EQ(out->status, 200);
  EXPECT_EQ(at_b->Get("/api/budgets")->status, 401);  // at once where it logged out
  // Elsewhere once A's read of the session is older than its cache.
  clock_.Advance(std::chrono::seconds(2));
  EXPECT_EQ(at_a.Get("/api/budgets")->status, 401);

  // Expired sessions go from the table as new ones come.
  ASSERT_EQ(at_a.Login("pablo", "pablo's secret"), 200);
  clock_.Advance(std::chrono::hours(8) + std::chrono::seconds(1));
  EXPECT_EQ(at_a.At(b_->port())->Get("/api/budgets")->status, 401);
  Browser later(b_->port());
  ASSERT_EQ(later.Login("pablo", "pablo's secret"), 200);
  auto s = NewSessionOnFile(db_);
  EXPECT_EQ(CountRows(*s, "USRS"), 1);
}

TEST_F(TwoInstances, FailedLoginsCountOnEveryInstance) {
  Browser at_a(a_->port());
  Browser at_b(b_->port());
  for (int i = 0; i < 3; ++i) EXPECT_EQ(at_a.Login("pablo", "wrong"), 401) << i;
  EXPECT_EQ(at_b.Login("pablo", "pablo's secret"), 429);
  EXPECT_EQ(at_b.retry_after(), "1");
  clock_.Advance(std::chrono::seconds(1));
  EXPECT_EQ(at_b.Login("pablo", "wrong"), 401);
  EXPECT_EQ(at_b.retry_after(), "2");  // the fourth failure, wherever made
  EXPECT_EQ(at_a.Login("pablo", "pablo's secret"), 429);
  clock_.Advance(std::chrono::seconds(2));
  EXPECT_EQ(at_a.Login("pablo", "pablo's secret"), 200);
  // The success forgot the failures for both.
  EXPECT_EQ(at_b.Login("pablo", "typo"), 401);
  EXPECT_EQ(at_b.Login("pablo", "pablo's secret"), 200);

  // Guesses sent at once through both instances: no more are checked than
  // the free failures allow before the first has failed.
  std::vector<std::thread> guessers;
  std::atomic<int> checked{0};
  for (int i = 0; i < 8; ++i) {
    guessers.emplace_back([&, i] {
      Browser b(i % 2 == 0 ? a_->port() : b_->port());
      if (b.Login("pablo", "guess " + std::to_string(i)) == 401) ++checked;
    });
  }
  for (std::thread& t : guessers) t.join();
  EXPECT_GE(checked.load(), 1);
  EXPECT_LE(checked.load(), 3);
}

TEST_F(TwoInstances, ARunStartedOnOneIsWatchedToItsEndFromTheOther) {
  auto at_a = PlannerBrowser(*a_);
  auto at_b = PlannerBrowser(*b_);
  std::string id;
  {
    // The run waits for its turn while the budget is held, so that B sees
    // it going on.
    HeldBudget held(db_, kDemoBudget);
    auto started = at_a->Post("/api/runs", {{"budget", kDemoBudget}});
    ASSERT_TRUE(started);
    ASSERT_EQ(started->status, 202) << started->body;
    id = json::parse(started->body)["id"];

    const json going = at_b->GetJson("/api/runs/" + id);
    EXPECT_EQ(going["state"], "running");
    EXPECT_EQ(going["done"], false);
    EXPECT_EQ(going["budget"], kDemoBudget);
    EXPECT_EQ(going["kind"], "budget");
    bool listed = false;
    const json runs = at_b->GetJson("/api/runs")["runs"];
    for (const json& run : runs) listed |= run["id"] == id;
    EXPECT_TRUE(listed) << runs.dump();
    // A second run of the budget is refused on the other instance too.
    auto again = at_b->Post("/api/runs", {{"budget", kDemoBudget}});
    ASSERT_TRUE(again);
    EXPECT_EQ(again->status, 409) << again->body;

    // B's progress stream, opened while the run waits, ends with the run.
    std::thread watcher([&] {
      std::string stream;
      at_b->Stream("/api/runs/" + id + "/events", [&](const char* data, size_t n) {
        stream.append(data, n);
        return stream.find("event: end") == std::string::npos;
      });
      const std::size_t end = stream.find("event: end\ndata: ");
      ASSERT_NE(end, std::string::npos) << stream;
      const std::string data = stream.substr(end + 17, stream.find('\n', end + 17) - end - 17);
      EXPECT_EQ(json::parse(data)["state"], "stored") << data;
    });
    held.Release();
    watcher.join();
  }

  // What B shows of the ended run is what A shows.
  const json at_end = PollUntil([&] { return at_b->GetJson("/api/runs/" + id); },
                                [](const json& j) { return j["done"] == true; });
  const json own = at_a->GetJson("/api/runs/" + id);
  EXPECT_EQ(own["state"], "stored") << own["error"];
  for (const char* field : {"state", "done", "rows", "progress", "warnings", "log"}) {
    EXPECT_EQ(at_end[field], own[field]) << field;
  }
  EXPECT_EQ(at_end["progress"]["share"], 100.0);
  EXPECT_GT(at_end["rows"].get<int64_t>(), 0);
  EXPECT_EQ(at_end["log"].back().get<std::string>().rfind("run stored from the web workspace", 0),
            0u);
  // Asked from a line on, B gives the lines from there.
  const std::size_t lines = own["log"].size();
  const json tail = at_b->GetJson("/api/runs/" + id + "?from=" + std::to_string(lines - 1));
  EXPECT_EQ(tail["log_from"], lines - 1);
  EXPECT_EQ(tail["log"], json::array({own["log"].back()}));
  const json past = at_b->GetJson("/api/runs/" + id + "?from=" + std::to_string(lines + 5));
  EXPECT_EQ(past["log_from"], lines);
  EXPECT_TRUE(past["log"].empty());
  EXPECT_EQ(at_b->GetJson("/api/runs/0123abcd", 404)["error"], "no run has that id");
}

// A job whose server was killed keeps its record "running" but is no
// longer written: it is shown as failed, and its budget can be run again.
TEST_F(TwoInstances, AJobWhoseServerStoppedIsShownEndedAndHoldsNothing) {
  {
    auto s = NewSessionOnFile(db_);
    ASSERT_GE(s->db().Execute(
                  "INSERT INTO PTOR (PRESUPUESTO, ANFITRION, INICIO, RESULTADO, TAREA, CLASE, "
                  "ESTADO, LATIDO, CAMBIOS) VALUES ('PPTO2027', 'web', '2027-01-04 09:30:12', "
                  "'running', '00ff', 'budget', 'running', 1000, 7)"),
              1);
  }
  auto at_b = PlannerBrowser(*b_);
  const json lost = at_b->GetJson("/api/runs/00ff");
  EXPECT_EQ(lost["done"], true);
  EXPECT_EQ(lost["state"], "failed");
  EXPECT_EQ(lost["error"], "the server that ran this run stopped while it was going on");
  const json runs = at_b->GetJson("/api/runs");
  for (const json& run : runs["runs"]) EXPECT_NE(run["id"], "00ff");
  auto started = at_b->Post("/api/runs", {{"budget", kDemoBudget}});
  ASSERT_TRUE(started);
  EXPECT_EQ(started->status, 202) << started->body;
  const auto done = b_->server->jobs().WaitUntilDone(json::parse(started->body)["id"]);
  ASSERT_TRUE(done);
  EXPECT_EQ(done->state, "stored") << done->error;
}

}  // namespace
}  // namespace ppto::testing
