// Two budgets run from two threads on one SQLite database: both complete,
// each with the rows it has when run alone, and neither sees the other's
// globals or buffers.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include "demo/demo_company.h"
#include "service/budget.h"
#include "run/kriva.h"
#include "support/cli.h"
#include "support/fixture.h"
#include "support/test_backend.h"

namespace ppto {
namespace {

std::unique_ptr<Session> Open(const std::string& db) {
  std::string error;
  OpenOptions options;
  options.busy_timeout_ms = 120000;  // the second run waits for the first
  auto conn = OpenDatabase(db, options, &error);
  EXPECT_TRUE(conn) << error;
  return std::make_unique<Session>(std::move(conn));
}

std::vector<std::string> RunAlone(const std::string& db, const char* budget) {
  auto s = Open(db);
  std::string error;
  EXPECT_TRUE(LoadBudget(*s, budget, &error)) << error;
  s->glo.proceso_web = "Vesk.exe";
  Kriva(*s);
  EXPECT_TRUE(s->run_error.empty()) << s->run_error;
  testing::Exec(*s, std::string("DELETE FROM PTOM WHERE PRESUPUESTO <> '") + budget + "'");
  return testing::Dump(*s, "PTOM", {"CONSECUTIVO"});
}

TEST(Concurrency, TwoBudgetsFromTwoThreadsOnOneDatabase) {
  if (testing::OnPostgres()) GTEST_SKIP() << "a test of SQLite files";
  const std::string dir = testing::TempFolder();
  const std::string base = dir + "/company.db";
  {
    auto s = testing::NewSessionOnFile(base);
    std::string error;
    ASSERT_TRUE(GenerateDemoCompany(*s, DemoOptions{80}, &error)) << error;
  }
  // Each budget alone, on its own copy of the company.
  auto copy = [&](const std::string& name) {
    const std::string path = dir + "/" + name;
    auto s = testing::NewSessionOnFile(base);
    testing::Exec(*s, "VACUUM INTO '" + path + "'");
    return path;
  };
  const std::vector<std::string> alone_a = RunAlone(copy("a.db"), kDemoBudget);
  const std::vector<std::string> alone_b = RunAlone(copy("b.db"), kDemoBudgetScenario);
  ASSERT_FALSE(alone_a.empty());
  ASSERT_FALSE(alone_b.empty());

  auto run = [&](const char* budget, std::string* error) {
    auto s = Open(base);
    if (!LoadBudget(*s, budget, error)) return;
    s->glo.proceso_web = "Vesk.exe";
    SetCurrentSession(s.get());
    Kriva(*s);
    if (CurrentSession() != s.get()) *error = "current session changed under the run";
    if (!s->run_error.empty()) *error = s->run_error;
    if (s->glo.convenio.Trimmed() != budget) *error = "globals changed under the run";
  };
  std::string error_a, error_b;
  std::thread ta(run, kDemoBudget, &error_a);
  std::thread tb(run, kDemoBudgetScenario, &error_b);
  ta.join();
  tb.join();
  EXPECT_EQ(error_a, "");
  EXPECT_EQ(error_b, "");

  auto s = Open(base);
  const std::vector<std::string> both = testing::Dump(*s, "PTOM", {"CONSECUTIVO"});
  std::vector<std::string> expected = alone_a;
  expected.insert(expected.end(), alone_b.begin(), alone_b.end());
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(both, expected);
}

}  // namespace
}  // namespace ppto

namespace ppto {
namespace {

// Three `ppto run` processes started together on one file: they take turns,
// each waiting as long as the one before it needs (the default), and all
// complete; the budget is stored once.
TEST(Concurrency, RunsOfTheCommandTakeTurnsAndAllComplete) {
  if (testing::OnPostgres()) GTEST_SKIP() << "a test of SQLite files";
  const std::string dir = testing::TempFolder();
  const std::string db = dir + "/budget.db";
  ASSERT_EQ(testing::RunCli({"demo", "--db", db, "--employees", "150"}).exit_code, 0);
  std::vector<std::string> alone;
  {
    auto s = Open(db);
    alone = testing::Dump(*s, "PTOM", {"CONSECUTIVO"});
  }
  std::vector<pid_t> runs;
  for (int i = 0; i < 3; ++i) {
    const std::string n = std::to_string(i);
    runs.push_back(testing::Spawn({"run", "--db", db, "--budget", kDemoBudget, "--yes"},
                                  testing::ToFiles(dir + "/out" + n, dir + "/err" + n)));
  }
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(testing::WaitCli(runs[static_cast<std::size_t>(i)]), 0)
        << testing::Slurp(dir + "/err" + std::to_string(i));
  }
  auto s = Open(db);
  EXPECT_EQ(testing::Dump(*s, "PTOM", {"CONSECUTIVO"}), alone);

  // A writer that holds the file for longer than any fixed wait would allow:
  // the run says that it waits, and completes once the writer is done.
  ASSERT_TRUE(s->db().Begin());
  const pid_t waiting = testing::Spawn({"run", "--db", db, "--budget", kDemoBudget, "--yes"},
                                       testing::ToFiles(dir + "/out-w", dir + "/err-w"));
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  while (testing::Slurp(dir + "/err-w").find("waiting") == std::string::npos) {
    ASSERT_LT(std::chrono::steady_clock::now(), give_up) << "the run never said it waits";
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(5500));
  s->db().Rollback();
  EXPECT_EQ(testing::WaitCli(waiting), 0) << testing::Slurp(dir + "/err-w");
  EXPECT_EQ(testing::Dump(*s, "PTOM", {"CONSECUTIVO"}), alone);
}

}  // namespace
}  // namespace ppto
