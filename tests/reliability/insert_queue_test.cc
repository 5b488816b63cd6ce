// Inside a writing transaction on a database file, inserted rows are stepped
// on a thread of their own while the session goes on. Each row must be
// stored with the values it had when it was inserted, reads must see every
// row inserted before them, and a row that cannot be stored must keep the
// transaction from being committed.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "data/storage/database.h"
#include "run/kriva.h"
#include "support/cli.h"
#include "support/fixture.h"
#include "support/test_backend.h"

namespace ppto {
namespace {

std::string Row(const PtomRecord& r) {
  return std::string(r.consecutivo.Trimmed()) + " " + std::string(r.empleado.Trimmed()) + " " +
         std::to_string(static_cast<int>(r.valorp)) + " " +
         (r.f_final.IsSet() ? FormatIsoDate(r.f_final) : "-") + " " +
         std::string(r.area.Trimmed());
}

std::vector<std::string> Stored(Session& s) {
  std::vector<std::string> rows;
  EXPECT_TRUE(s.Send(s.ptom, "SELECT * FROM PTOM ORDER BY CONSECUTIVO"));
  while (s.Fetch(s.ptom)) rows.push_back(Row(s.ptom));
  return rows;
}

class InsertQueue : public ::testing::Test {
 protected:
  void SetUp() override {
    if (testing::OnPostgres()) GTEST_SKIP() << "a test of SQLite files";
    s_ = testing::NewSessionOnFile(testing::TempFolder() + "/queue.db");
  }
  std::unique_ptr<Session> s_;
};

// Rows inserted at once (outside a transaction) and queued (inside one),
// from two buffers whose columns change in between (to a value, back, to a
// text that is not plain ASCII, to no date): each is stored with its own
// values, whichever way the row before it went, and a read between inserts
// sees every row inserted before it.
TEST_F(InsertQueue, EachRowKeepsItsOwnValuesAndReadsSeeEveryRowBefore) {
  Session& s = *s_;
  std::vector<std::string> expected;
  auto insert = [&](PtomRecord& rec, const std::string& key) {
    rec.consecutivo = key;
    ASSERT_TRUE(s.Insert(rec));
    expected.push_back(Row(rec));
  };
  PtomRecord r;
  r.Clear();
  r.presupuesto = "P";
  r.empleado = "E1";
  r.valorp = 10;
  r.f_final = DayFromYmd(2024, 6, 30);
  insert(r, "0");
  const PtomRecord first = r;

  ASSERT_TRUE(s.db().Begin());
  // Enough rows to fill several of the queue's blocks.
  for (int i = 0; i < 3000; ++i) {
    r.valorp = i % 7;
    r.empleado = i % 3 == 0 ? "Jos\xE9" : "E1";
    r.f_final = i % 5 == 0 ? Day() : DayFromYmd(2024, 6, 30);
    insert(r, "A" + std::to_string(100000 + i));
  }
  PtomRecord other = r;
  other.area = "A2";
  insert(other, "B1");
  r.empleado = "E9";  // the first buffer changes while the other is inserted again
  insert(other, "B2");
  insert(r, "B3");
  s.ptom.Clear();
  s.ptom.presupuesto = "P";
  s.ptom.consecutivo = "B3";
  ASSERT_TRUE(s.Get(s.ptom, "PTOMLLAVE").found());
  EXPECT_EQ(Row(s.ptom), expected.back());
  EXPECT_EQ(testing::CountRows(s, "PTOM"), static_cast<int64_t>(expected.size()));
  insert(r, "B4");
  const PtomRecord last_queued = r;
  ASSERT_TRUE(s.db().Commit());

  // At once again: the same values as the first row inserted at once, then
  // another buffer, which changes afterwards.
  r = first;
  insert(r, "C0");
  other.empleado = "E5";
  insert(other, "C1");
  other.empleado = "X";
  // Queued again, with the values of the last row queued.
  ASSERT_TRUE(s.db().Begin());
  r = last_queued;
  insert(r, "D1");
  r.valorp = 98;
  insert(r, "D2");
  ASSERT_TRUE(s.db().Commit());
  EXPECT_EQ(Stored(s), expected);
}

TEST_F(InsertQueue, ARowWhoseKeyIsTakenMakesTheCommitFailAndStoresNothing) {
  Session& s = *s_;
  testing::AddRow(s, "PTOM", {{"CONSECUTIVO", "K1"}, {"EMPLEADO", "E0"}});
  ASSERT_TRUE(s.db().Begin());
  for (const char* key : {"K2", "K1", "K3"}) {
    s.ptom.Clear();
    s.ptom.consecutivo = key;
    s.ptom.empleado = "E1";
    // Accepted: the key is found taken only when the row is stepped.
    EXPECT_TRUE(s.Insert(s.ptom)) << key;
  }
  // The row left out shows in what the transaction reads.
  EXPECT_EQ(testing::CountRows(s, "PTOM"), 3);
  EXPECT_FALSE(s.db().Commit());
  EXPECT_TRUE(s.db().LastErrorIsDuplicate());
  EXPECT_EQ(s.db().LastError().message, RefusedRowsMessage(1, "PTOM"));
  EXPECT_FALSE(s.db().InTransaction());
  EXPECT_EQ(Stored(s), std::vector<std::string>{"K1 E0 0 - "});

  // The next transaction starts afresh.
  ASSERT_TRUE(s.db().Begin());
  s.ptom.Clear();
  s.ptom.consecutivo = "K2";
  ASSERT_TRUE(s.Insert(s.ptom));
  ASSERT_TRUE(s.db().Commit());
  EXPECT_EQ(testing::CountRows(s, "PTOM"), 2);
}

// Another run on the file stored keys of the hundredth this run starts in:
// the run's rows reach the file only after their inserts have returned, too
// late to try the next key, so the run looks its first key up first.
TEST_F(InsertQueue, ARunStartingInTheHundredthOfAnotherRunsKeysStoresUnderFreeKeys) {
  Session& s = *s_;
  testing::BuildTinyCompany(s);
  testing::AddEmployee(s, "E1", 3000);
  testing::AddConceptItem(s, "I1", "0001", "LPP01");
  testing::SetVar(s, "0001", "PTO:TipoPL", "M");
  testing::SetVar(s, "0001", "Pto:Distribuir", "");
  // The keys a lone writer gives its first rows at the test clock's time.
  const std::vector<std::string> taken = {"202403053600001", "202403053600001-1",
                                          "202403053600001-2"};
  for (const std::string& key : taken) {
    testing::AddRow(s, "PTOM", {{"PRESUPUESTO", "OTHER"}, {"CONSECUTIVO", key}});
  }
  s.glo.proceso_web = "Vesk.exe";
  Kriva(s);
  EXPECT_EQ(s.run_error, "");
  EXPECT_EQ(testing::CountRows(s, "PTOM", "PRESUPUESTO = 'B24'"), 12);
  EXPECT_EQ(testing::CountRows(s, "PTOM", "PRESUPUESTO = 'B24' AND CONSECUTIVO = "
                                          "'202403053600001-3'"),
            1);
}

}  // namespace
}  // namespace ppto
