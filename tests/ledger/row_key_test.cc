// Row keys of the ledger: unique without waiting for the clock.
#include "ledger/row_key.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

#include "ledger/ledger.h"
#include "ledger_fixture.h"
#include "support/test_backend.h"

namespace ppto::testing {
namespace {

// Hundredths of a second since midnight, counted from 1: 10 x 3600 x 100 + 1 = 3600001. The last
// one of a day is therefore 8640000.
constexpr TimeOfDay kTen = 3600001;  // 10:00:00.00

// A key is the date followed by the time number without leading zeros, plus "-1", "-2" and so on
// while the time stays the same. The session remembers the last time it used, so a clock that goes
// back does not bring old keys back. The steps build on each other and must run in this order.
TEST(RowKeyTest, KeysOfOneSessionFollowTheClockAndNeverRepeat) {
  auto s = NewSession();
  FixedClock& clock = TestClock(*s);
  const Day march5 = DayFromYmd(2024, 3, 5);
  const struct {
    const char* name;
    Timestamp now;
    const char* key;
  } steps[] = {
      {"first row of a hundredth", {march5, kTen}, "202403053600001"},
      {"same hundredth", {march5, kTen}, "202403053600001-1"},
      {"same hundredth again", {march5, kTen}, "202403053600001-2"},
      {"next hundredth", {march5, kTen + 1}, "202403053600002"},
      {"clock went back: keep counting", {march5, kTen}, "202403053600002-1"},
      {"early in the day", {DayFromYmd(2024, 3, 6), 5}, "202403065"},
      {"last hundredth of the day", {DayFromYmd(2024, 3, 6), 8640000}, "202403068640000"},
  };
  for (const auto& st : steps) {
    clock.Set(st.now);
    EXPECT_EQ(NextPtomKey(*s), st.key) << st.name;
  }
}

// Keys may have 20 characters. A 15-character stamp has room for "-9999", and the next number
// moves on to the following hundredth; a 14-character stamp lasts until "-99999". After the last
// hundredth of a day comes number 1 of the next day, which can also change the year: 31 December
// leads to "202501011".
TEST(RowKeyTest, SequenceThatNoLongerFitsMovesToTheFollowingHundredth) {
  const struct {
    Timestamp now;
    int64_t seq;
    const char* key;
    const char* following;
  } cases[] = {
      {{DayFromYmd(2024, 3, 5), kTen}, 9998, "202403053600001-9999", "202403053600002"},
      {{DayFromYmd(2024, 3, 5), kTen}, 9999, "202403053600002", "202403053600002-1"},
      {{DayFromYmd(2024, 3, 5), 360000}, 99999, "20240305360001", "20240305360001-1"},
      {{DayFromYmd(2024, 3, 5), 8640000}, 9999, "202403061", "202403061-1"},
      {{DayFromYmd(2024, 12, 31), 8640000}, 9999, "202501011", "202501011-1"},
  };
  for (const auto& c : cases) {
    auto s = NewSession();
    TestClock(*s).Set(c.now);
    // The first key ties the session to the clock's current stamp; the sequence set next then
    // counts for that stamp, without making thousands of keys.
    NextPtomKey(*s);
    s->ptom_key_seq = c.seq;
    const std::string key = NextPtomKey(*s);
    EXPECT_EQ(key, c.key);
    EXPECT_LE(key.size(), 20u);
    // The clock still stands at the old hundredth: the keys go on from there.
    EXPECT_EQ(NextPtomKey(*s), c.following);
  }
}

TEST(RowKeyTest, RowsWrittenInOneHundredthGetDistinctKeys) {
  auto s = LedgerSession();
  SetVar(*s, "C001", "Pto:Distribuir", "S");
  s->glo.w_vlr_liq = 1200;
  // The test clock never moves: waiting for it would never end.
  GrabaPtom(*s, "B24");
  GrabaPtom(*s, "B24");
  // A set keeps equal keys once, so 24 entries for two calls of twelve rows mean that no key was
  // repeated: one plain key, then "-1" to "-23".
  std::set<std::string> keys;
  for (const PtomRecord& r : LedgerRows(*s)) keys.insert(r.consecutivo.Str());
  EXPECT_EQ(keys.size(), 24u);
  EXPECT_EQ(keys.count("202403053600001"), 1u);
  EXPECT_EQ(keys.count("202403053600001-23"), 1u);
}

// Keys are unique per budget: a key an earlier run of the budget took is
// stepped over; the same key in another budget is no clash.
TEST(RowKeyTest, KeyTakenInTheBudgetIsRetriedWithTheNextOne) {
  auto s = LedgerSession();
  for (const char* budget : {"B24", "OTHER"}) {
    AddRow(*s, "PTOM", {{"PRESUPUESTO", budget}, {"CONSECUTIVO", "202403053600001"}});
    AddRow(*s, "PTOM", {{"PRESUPUESTO", budget}, {"CONSECUTIVO", "202403053600001-1"}});
  }
  s->glo.w_vlr_liq = 10;
  GrabaPtom(*s, "B24");
  const auto rows = LedgerRows(*s, "PRESUPUESTO = 'B24' AND VALORP <> 0");
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].consecutivo.Str(), "202403053600001-2");
  EXPECT_TRUE(LogLines(*s).empty());
}

// A refusal for a reason other than a taken key would come back with each new key, so trying again
// would never end. It is logged once and the row is given up.
TEST(RowKeyTest, OtherRefusalIsReportedOnceAndNotRetried) {
  auto s = LedgerSession();
  s->glo.proceso_web = "Vesk.exe";
  RefuseInserts(*s, "PTOM", "closed");
  s->glo.w_vlr_liq = 10;
  GrabaPtom(*s, "B24");
  const auto log = LogLines(*s);
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0].rfind(" error ", 0), 0u) << log[0];
  EXPECT_NE(log[0].find("closed"), std::string::npos) << log[0];
  EXPECT_EQ(CountRows(*s, "PTOM"), 0);
  // One key was spent, not an endless run of them.
  EXPECT_EQ(NextPtomKey(*s), "202403053600001-1");
}

}  // namespace
}  // namespace ppto::testing
