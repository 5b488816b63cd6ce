// The run's turn at its budget: taken before the run's transaction begins and
// released exactly once, after that transaction (and the log written again)
// is committed or rolled back, whichever way the run ends.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "run/kriva.h"
#include "run/run_support.h"
#include "support/fixture.h"
#include "support/test_backend.h"

namespace ppto::testing {
namespace {

// The test backend, with the turn and the transaction calls written down and
// some of them made to fail.
class TurnRecordingDatabase final : public Database {
 public:
  explicit TurnRecordingDatabase(std::unique_ptr<Database> db) : db_(std::move(db)) {
    lost_.text = "disk full";
    lost_.message = "database or disk is full";
    lost_.fatal = true;
  }

  bool TakeTurn(std::string_view name) override {
    events.push_back("take " + std::string(name));
    return !refuse_turn && db_->TakeTurn(name);
  }
  void ReleaseTurn(std::string_view name) override {
    events.push_back("release " + std::string(name));
    db_->ReleaseTurn(name);
  }
  bool Begin() override {
    events.emplace_back("begin");
    return !refuse_begin && db_->Begin();
  }
  bool Commit() override {
    events.emplace_back("commit");
    return !refuse_commit && db_->Commit();
  }
  bool Rollback() override {
    events.emplace_back("rollback");
    return db_->Rollback();
  }
  const DbError* FatalError() const override { return lose_a_statement ? &lost_ : nullptr; }

  bool Send(const TableRef& t, std::string_view sql) override { return db_->Send(t, sql); }
  bool Fetch(const TableRef& t) override { return db_->Fetch(t); }
  const AlteredText& LastFetchAltered() const override { return db_->LastFetchAltered(); }
  bool Get(const TableRef& t, const KeyDesc& k, int n) override { return db_->Get(t, k, n); }
  bool Insert(const TableRef& t) override { return db_->Insert(t); }
  bool DeleteCurrent(const TableRef& t) override { return db_->DeleteCurrent(t); }
  int64_t Count(const TableDef& t) override { return db_->Count(t); }
  int64_t Execute(std::string_view sql) override { return db_->Execute(sql); }
  std::vector<std::string> ColumnNames(std::string_view t) override { return db_->ColumnNames(t); }
  const DbError& LastError() const override { return db_->LastError(); }
  bool LastErrorIsDuplicate() const override { return db_->LastErrorIsDuplicate(); }
  bool InTransaction() const override { return db_->InTransaction(); }
  std::string_view Backend() const override { return db_->Backend(); }
  std::string RealAsText(double v) override { return db_->RealAsText(v); }

  std::vector<std::string> events;
  bool refuse_turn = false;
  bool refuse_begin = false;
  bool refuse_commit = false;
  bool lose_a_statement = false;  // the backend reports a statement lost

 private:
  std::unique_ptr<Database> db_;
  DbError lost_;
};

TEST(RunTurn, ReleasedOnceAfterTheRunsLastTransactionOnEveryWayOut) {
  constexpr char kTake[] = "take ppto budget B24";
  constexpr char kRelease[] = "release ppto budget B24";
  struct Case {
    const char* name;
    void (*arrange)(Session& s, TurnRecordingDatabase& db);
    Session::RunOutcome outcome;
    std::vector<std::string> events;
  };
  const Case cases[] = {
      {"stored", [](Session&, TurnRecordingDatabase&) {}, Session::RunOutcome::kStored,
       {kTake, "begin", "commit", kRelease}},
      {"declined",
       [](Session& s, TurnRecordingDatabase&) {
         AddLedgerRow(s, "B24", "X1", "01");
         Ui(s).answer_ok = false;
       },
       Session::RunOutcome::kDeclined,
       {kTake, "begin", "commit", kRelease}},
      // Rolled back; its log lines are written again in a transaction of
      // their own, still inside the turn.
      {"no period",
       [](Session& s, TurnRecordingDatabase&) {
         s.glo.f_inicial = DayFromYmd(2024, 1, 15);
         s.glo.f_final = DayFromYmd(2024, 1, 20);
       },
       Session::RunOutcome::kNoPeriod,
       {kTake, "begin", "rollback", "begin", "commit", kRelease}},
      {"failed",
       [](Session&, TurnRecordingDatabase& db) { db.lose_a_statement = true; },
       Session::RunOutcome::kFailed,
       {kTake, "begin", "rollback", "begin", "commit", kRelease}},
      {"commit refused",
       [](Session&, TurnRecordingDatabase& db) { db.refuse_commit = true; },
       Session::RunOutcome::kFailed,
       {kTake, "begin", "commit", "rollback", "begin", "commit", "rollback", kRelease}},
      {"transaction refused",
       [](Session&, TurnRecordingDatabase& db) { db.refuse_begin = true; },
       Session::RunOutcome::kFailed,
       {kTake, "begin", kRelease}},
      // Nothing to release.
      {"turn refused",
       [](Session&, TurnRecordingDatabase& db) { db.refuse_turn = true; },
       Session::RunOutcome::kFailed,
       {kTake}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string error;
    auto inner = OpenTestDatabase(&error);
    ASSERT_NE(inner, nullptr) << error;
    ASSERT_TRUE(CreateSchema(*inner, &error)) << error;
    auto owned = std::make_unique<TurnRecordingDatabase>(std::move(inner));
    TurnRecordingDatabase& db = *owned;
    Session s(std::move(owned), nullptr, std::make_unique<RecordingUi>(),
              std::make_unique<FixedClock>(Timestamp{DayFromYmd(2024, 3, 5), 3600001}));
    BuildTinyCompany(s);
    AddEmployee(s, "E1", 3000);
    c.arrange(s, db);
    db.events.clear();

    Kriva(s);

    EXPECT_EQ(s.outcome, c.outcome) << s.run_error;
    EXPECT_EQ(db.events, c.events);
    EXPECT_FALSE(s.run_active);
    EXPECT_FALSE(s.db().InTransaction());
  }
}

// A host that holds a transaction of its own keeps it, and the run takes no
// turn of its own.
TEST(RunTurn, NotTakenInsideTheHostsTransaction) {
  std::string error;
  auto inner = OpenTestDatabase(&error);
  ASSERT_NE(inner, nullptr) << error;
  ASSERT_TRUE(CreateSchema(*inner, &error)) << error;
  auto owned = std::make_unique<TurnRecordingDatabase>(std::move(inner));
  TurnRecordingDatabase& db = *owned;
  Session s(std::move(owned), nullptr, std::make_unique<RecordingUi>(), nullptr);
  BuildTinyCompany(s);
  AddEmployee(s, "E1", 3000);
  ASSERT_TRUE(s.db().Begin());
  db.events.clear();

  Kriva(s);

  EXPECT_EQ(s.outcome, Session::RunOutcome::kStored) << s.run_error;
  EXPECT_TRUE(db.events.empty());
  EXPECT_TRUE(s.db().InTransaction());
  EXPECT_TRUE(s.db().Rollback());
}

}  // namespace
}  // namespace ppto::testing
