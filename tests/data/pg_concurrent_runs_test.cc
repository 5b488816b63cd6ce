// Two budgets run at the same time from two threads on one database of the
// tests' backend (on PostgreSQL: one schema, two connections) both complete,
// each with the rows it has when run alone.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <thread>

#include "demo/demo_company.h"
#include "host/budget_setup.h"
#include "run/kriva.h"
#include "support/fixture.h"
#include "support/test_backend.h"

namespace ppto::testing {
namespace {

// A database of the tests' backend that several sessions open.
class Company {
 public:
  Company() {
    std::string error;
    if (OnPostgres()) {
      schema_ = ScratchSchema::Create(&error);
      EXPECT_NE(schema_, nullptr) << error;
      if (schema_) name_ = schema_->uri();
    } else {
      char pattern[] = "/tmp/ppto-company-XXXXXX";
      const int fd = mkstemp(pattern);
      close(fd);
      name_ = pattern;
      std::remove(name_.c_str());
    }
    auto s = Open();
    if (s) {
      EXPECT_TRUE(GenerateDemoCompany(*s, DemoOptions{60}, &error)) << error;
    }
  }
  ~Company() {
    if (!schema_) {
      for (const char* suffix : {"", "-wal", "-shm"}) std::remove((name_ + suffix).c_str());
    }
  }

  std::unique_ptr<Session> Open(int busy_timeout_ms = 120000, bool create_schema = true) {
    std::string error;
    OpenOptions options;
    options.busy_timeout_ms = busy_timeout_ms;  // on SQLite the second run waits for the first
    auto db = OpenDatabase(name_, options, &error);
    EXPECT_NE(db, nullptr) << error;
    if (!db || (create_schema && !CreateSchema(*db, &error))) {
      ADD_FAILURE() << error;
      return nullptr;
    }
    return std::make_unique<Session>(std::move(db));
  }

  // Runs `budget` on a session of its own; returns the run's error.
  std::string Run(const char* budget, int busy_timeout_ms = 120000) {
    auto s = Open(busy_timeout_ms, false);
    if (!s) return "no session";
    std::string error;
    if (!LoadBudget(*s, budget, &error)) return error;
    s->glo.proceso_web = "Vesk.exe";
    SetCurrentSession(s.get());
    Kriva(*s);
    SetCurrentSession(nullptr);
    return s->run_error;
  }

  std::vector<std::string> Ledger(const char* budget) {
    auto s = Open();
    if (!s) return {};
    std::vector<std::string> rows;
    for (const std::string& row : Dump(*s, "PTOM", {"CONSECUTIVO"})) {
      if (row.find(std::string("PRESUPUESTO=") + budget + "|") != std::string::npos)
        rows.push_back(row);
    }
    return rows;
  }

 private:
  std::unique_ptr<ScratchSchema> schema_;
  std::string name_;
};

TEST(ConcurrentRuns, TwoBudgetsAtOnceGiveTheRowsOfEachAlone) {
  // Two runs that start together in the same hundredths: on a server each
  // writer's keys carry its own stretch of the sequence, so neither waits for
  // or is refused by the other's open transaction. SQLite runs the two one
  // after the other.
  std::vector<std::string> alone_a, alone_b;
  {
    Company a;
    EXPECT_EQ(a.Run(kDemoBudget), "");
    alone_a = a.Ledger(kDemoBudget);
  }
  {
    Company b;
    EXPECT_EQ(b.Run(kDemoBudgetScenario), "");
    alone_b = b.Ledger(kDemoBudgetScenario);
  }
  ASSERT_FALSE(alone_a.empty());
  ASSERT_FALSE(alone_b.empty());

  Company both;
  std::string error_a, error_b;
  std::thread ta([&] { error_a = both.Run(kDemoBudget); });
  std::thread tb([&] { error_b = both.Run(kDemoBudgetScenario); });
  ta.join();
  tb.join();
  EXPECT_EQ(error_a, "");
  EXPECT_EQ(error_b, "");
  EXPECT_EQ(both.Ledger(kDemoBudget), alone_a);
  EXPECT_EQ(both.Ledger(kDemoBudgetScenario), alone_b);
}

// Two runs of the same budget at once take turns: the budget ends up stored
// once, as one run alone stores it, and both runs complete.
TEST(ConcurrentRuns, OneBudgetTwiceAtOnceIsStoredOnce) {
  Company c;
  ASSERT_EQ(c.Run(kDemoBudget), "");
  const std::vector<std::string> alone = c.Ledger(kDemoBudget);
  ASSERT_FALSE(alone.empty());
  std::string error_a, error_b;
  std::thread ta([&] { error_a = c.Run(kDemoBudget); });
  std::thread tb([&] { error_b = c.Run(kDemoBudget); });
  ta.join();
  tb.join();
  EXPECT_EQ(error_a, "");
  EXPECT_EQ(error_b, "");
  EXPECT_EQ(c.Ledger(kDemoBudget), alone);
}

// A writer that holds the ledger longer than the run may wait: the run does
// not go on inside a failed transaction but ends, says the budget is locked
// by another writer, and leaves the earlier budget as it was.
TEST(ConcurrentRuns, ALockHeldTooLongEndsTheRunWithItsReason) {
  Company c;
  ASSERT_EQ(c.Run(kDemoBudget), "");
  const std::vector<std::string> before = c.Ledger(kDemoBudget);
  auto holder = c.Open();
  ASSERT_NE(holder, nullptr);
  ASSERT_TRUE(holder->db().Begin());
  if (OnPostgres()) {
    ASSERT_GE(holder->db().Execute("LOCK TABLE PTOM IN ACCESS EXCLUSIVE MODE"), 0);
  } else {
    // Begin takes SQLite's write lock already.
  }
  const std::string error = c.Run(kDemoBudget, 300);
  EXPECT_NE(error.find("locked by another writer"), std::string::npos) << error;
  holder->db().Rollback();
  EXPECT_EQ(c.Ledger(kDemoBudget), before);
}

}  // namespace
}  // namespace ppto::testing
