// The cooperative yield and the deletion of earlier budget rows.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "run/kriva.h"
#include "run/run_support.h"
#include "support/fixture.h"

namespace ppto::testing {
namespace {

// The counter lives in rs and keeps only the remainder below 100, so steps carry over from one
// call to the next: 250 single steps yield at 100 and 200 and leave 50.
TEST(YieldTest, EveryHundredthStepLetsTheHostProcessEvents) {
  auto s = NewSession();
  RunState rs;
  for (int i = 0; i < 250; ++i) YieldStep(*s, rs);
  EXPECT_EQ(Ui(*s).events_processed, 2);
  EXPECT_EQ(rs.yield_counter, 50);
  // A bulk step counts as that many single steps.
  YieldSteps(*s, rs, 250);
  // The bulk step starts from the 50 left over: 50 + 250 = 300 gives three more yields and a
  // remainder of 0.
  EXPECT_EQ(Ui(*s).events_processed, 5);
  EXPECT_EQ(rs.yield_counter, 0);
  YieldSteps(*s, rs, 99);
  EXPECT_EQ(Ui(*s).events_processed, 5);
  // After 99 bulk steps this single one completes the hundred, which shows both functions advance
  // the same counter.
  YieldStep(*s, rs);
  EXPECT_EQ(Ui(*s).events_processed, 6);
}

TEST(YieldTest, WebRunNeverYields) {
  auto s = NewSession();
  // The host name is matched despite other case and a trailing blank. A web run leaves even the
  // counter untouched.
  s->glo.proceso_web = "VESK.exe ";
  RunState rs;
  for (int i = 0; i < 250; ++i) YieldStep(*s, rs);
  YieldSteps(*s, rs, 1000);
  EXPECT_EQ(Ui(*s).events_processed, 0);
  EXPECT_EQ(rs.yield_counter, 0);
}

TEST(DeletionTest, CompleteRunDeletesTheWholeBudget) {
  auto s = NewSession();
  BuildTinyCompany(*s);
  // The loop index serves as the period, which keeps every ledger key unique while three employees
  // share the 250 rows.
  for (int i = 0; i < 250; ++i)
    AddLedgerRow(*s, "B24", "E" + std::to_string(i % 3), std::to_string(i));
  AddLedgerRow(*s, "B23", "E1", "01");
  AddLedgerRow(*s, "B240", "E1", "01");  // a code that merely begins the same
  RunState rs;
  rs.debug = 1;

  DeleteEarlierRows(*s, rs);

  EXPECT_EQ(CountRows(*s, "PTOM", "PRESUPUESTO = 'B24'"), 0);
  EXPECT_EQ(CountRows(*s, "PTOM"), 2);
  EXPECT_EQ(Ui(*s).events_processed, 2);  // one step per deleted row
  EXPECT_EQ(rs.yield_counter, 50);
  EXPECT_EQ(s->glo.nmbemp.Str(), "BORRANDO Liquidacion");
  EXPECT_EQ(Ui(*s).wait_cursor, std::vector<bool>{true});  // the caller restores it
  EXPECT_EQ(LogLines(*s),
            std::vector<std::string>{" SELECT * FROM PTOM  WHERE  PTOM.PRESUPUESTO = 'B24'"});
}

// A complete run may empty the ledger at once only when its budget is every
// row of it: a row of any other budget, one either side of the code or one
// that merely begins like it, must stay. Codes compare without regard to
// case, so "b24" is the budget's own row.
TEST(DeletionTest, CompleteRunEmptiesTheLedgerOnlyWhenItHoldsNoOtherBudget) {
  struct Case {
    std::vector<std::string> others;
    int64_t deleted;
  };
  const Case cases[] = {
      {{}, 5},
      {{"B23"}, 5},
      {{"B25"}, 5},
      {{"B240", "B2"}, 5},
      {{"b24"}, 6},
      {{"A", "b24", "Z"}, 6},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.others));
    auto s = NewSession();
    BuildTinyCompany(*s);
    for (int i = 0; i < 5; ++i) AddLedgerRow(*s, "B24", "E1", std::to_string(i));
    for (const std::string& other : c.others) AddLedgerRow(*s, other, "E2", "01");
    std::vector<std::string> kept;
    for (const std::string& row : Dump(*s, "PTOM")) {
      if (row.rfind("PRESUPUESTO=B24|", 0) != 0 && row.rfind("PRESUPUESTO=b24|", 0) != 0)
        kept.push_back(row);
    }
    ASSERT_EQ(kept.size(), c.others.size() - static_cast<std::size_t>(c.deleted - 5));
    RunState rs;

    DeleteEarlierRows(*s, rs);

    EXPECT_EQ(CountRows(*s, "PTOM", "PRESUPUESTO = 'B24'"), 0);
    EXPECT_EQ(Dump(*s, "PTOM"), kept);
    EXPECT_EQ(rs.yield_counter, c.deleted);  // one step per deleted row
  }
}

TEST(DeletionTest, PartialRunDeletesTheSelectedCodeOnly) {
  auto s = NewSession();
  BuildTinyCompany(*s);
  AddLedgerRow(*s, "B24", "O'1", "01");
  AddLedgerRow(*s, "B24", "O'1", "02");
  AddLedgerRow(*s, "B24", "E1", "01");
  // Same employee in another budget: this row survives only if the delete filters on both columns.
  AddLedgerRow(*s, "B23", "O'1", "01");
  s->glo.tipprc = "P";
  // The quote has to be doubled in the SQL text, as the logged statement below shows.
  s->glo.e_d = "o'1";  // codes compare without regard to case
  RunState rs;
  rs.debug = 1;

  DeleteEarlierRows(*s, rs);

  EXPECT_EQ(CountRows(*s, "PTOM", "PRESUPUESTO = 'B24'"), 1);
  EXPECT_EQ(CountRows(*s, "PTOM", "PRESUPUESTO = 'B23'"), 1);
  EXPECT_EQ(rs.yield_counter, 2);
  EXPECT_EQ(LogLines(*s),
            std::vector<std::string>{" SELECT * FROM PTOM  WHERE  PTOM.PRESUPUESTO = 'B24' AND  "
                                     "PTOM.EMPLEADO = 'o''1'"});
}

}  // namespace
}  // namespace ppto::testing
