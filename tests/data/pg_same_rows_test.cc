// The same budget on SQLite and on PostgreSQL stores the same rows (all
// columns but the row key) and the same run log, also when the PostgreSQL
// backend's read caches can hardly keep anything. Needs the server: it runs in
// the PostgreSQL registration of the tests and is skipped in the other.
#include <gtest/gtest.h>

#include <cstdlib>

#include "demo/demo_company.h"
#include "service/budget.h"
#include "run/kriva.h"
#include "support/fixture.h"
#include "support/test_backend.h"

namespace ppto::testing {
namespace {

struct Outcome {
  std::string error;
  std::vector<std::string> ptom, ptmc, log;
};

Outcome RunDemo(Session& s, const char* budget) {
  Outcome out;
  if (!GenerateDemoCompany(s, DemoOptions{40}, &out.error)) return out;
  if (!LoadBudget(s, budget, &out.error)) return out;
  s.glo.proceso_web = "Vesk.exe";
  SetOption(s, "Kriva:Debug", "1");  // traces carry the statements and their numbers
  SetCurrentSession(&s);
  Kriva(s);
  SetCurrentSession(nullptr);
  out.error = s.run_error;
  out.ptom = Dump(s, "PTOM", {"CONSECUTIVO"});
  out.ptmc = Dump(s, "PTMC");
  out.log = LogLines(s);
  return out;
}

// Equal lists, or the first lines where they differ.
void ExpectSame(const std::vector<std::string>& a, const std::vector<std::string>& b,
                const std::string& what) {
  EXPECT_EQ(a.size(), b.size()) << what;
  int shown = 0;
  for (std::size_t i = 0; i < a.size() && i < b.size() && shown < 3; ++i) {
    if (a[i] != b[i]) {
      ADD_FAILURE() << what << " line " << i << "\n sqlite:     " << a[i]
                    << "\n postgresql: " << b[i];
      ++shown;
    }
  }
}

TEST(BothBackends, SameBudgetGivesTheSameRowsAndLog) {
  if (!OnPostgres()) GTEST_SKIP() << "compares with PostgreSQL: runs in the PostgreSQL tests";
  for (const char* budget : {kDemoBudget, kDemoBudgetScenario}) {
    auto on_sqlite = NewSessionOnFile(":memory:");
    auto on_postgres = NewSession();
    ASSERT_EQ(on_sqlite->db().Backend(), "sqlite");
    ASSERT_EQ(on_postgres->db().Backend(), "postgresql");
    const Outcome a = RunDemo(*on_sqlite, budget);
    const Outcome b = RunDemo(*on_postgres, budget);
    EXPECT_EQ(a.error, "");
    EXPECT_EQ(b.error, "");
    EXPECT_GT(a.ptom.size(), 100u) << budget;
    ExpectSame(a.ptom, b.ptom, std::string(budget) + " PTOM");
    ExpectSame(a.ptmc, b.ptmc, std::string(budget) + " PTMC");
    ExpectSame(a.log, b.log, std::string(budget) + " RRU");
  }
}

// The read caches keep only the most recently used entries. With room for
// one entry each, nearly every read goes to the server again, and an entry
// that outlived a write, or came back for another key, would show as a
// different row.
TEST(ReadCaches, WithRoomForOneEntryTheRunStoresTheSameRows) {
  if (!OnPostgres()) GTEST_SKIP() << "the read caches are the PostgreSQL backend's";
  auto usual = NewSession();
  ASSERT_EQ(setenv("PPTO_PG_READ_CACHE", "1", 1), 0);
  auto tiny = NewSession();
  ASSERT_EQ(unsetenv("PPTO_PG_READ_CACHE"), 0);
  const Outcome a = RunDemo(*usual, kDemoBudget);
  const Outcome b = RunDemo(*tiny, kDemoBudget);
  EXPECT_EQ(a.error, "");
  EXPECT_EQ(b.error, "");
  EXPECT_GT(a.ptom.size(), 100u);
  ExpectSame(a.ptom, b.ptom, "PTOM");
  ExpectSame(a.ptmc, b.ptmc, "PTMC");
  ExpectSame(a.log, b.log, "RRU");
}

}  // namespace
}  // namespace ppto::testing
