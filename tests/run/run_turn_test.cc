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
#include "support/forwarding_database.h"
#include "support/test_backend.h"

namespace ppto::testing {
namespace {

// The test backend, with the turn and the transaction calls written down and
// some of them made to fail.
class TurnRecordingDatabase final : public ForwardingDatabase {
 public:
  explicit TurnRecordingDatabase(std::unique_ptr<Database> db)
      : ForwardingDatabase(std::move(db)) {
    lost_.text = "disk full";
    lost_.message = "database or disk is full";
    lost_.fatal = true;
  }

  bool TakeTurn(std::string_view name) override {
    events.push_back("take " + std::string(name));
    return !refuse_turn && inner().TakeTurn(name);
  }
  void ReleaseTurn(std::string_view name) override {
    events.push_back("release " + std::string(name));
    inner().ReleaseTurn(name);
  }
  bool Begin() override {
    events.emplace_back("begin");
    return !refuse_begin && ForwardingDatabase::Begin();
  }
  bool Commit() override {
    events.emplace_back("commit");
    return !refuse_commit && ForwardingDatabase::Commit();
  }
  bool Rollback() override {
    events.emplace_back("rollback");
    return ForwardingDatabase::Rollback();
  }
  const DbError* FatalError() const override { return lose_a_statement ? &lost_ : nullptr; }

  std::vector<std::string> events;
  bool refuse_turn = false;
  bool refuse_begin = false;
  bool refuse_commit = false;
  bool lose_a_statement = false;  // the backend reports a statement lost

 private:
  DbError lost_;
};

// A session on the tests' backend seen through a TurnRecordingDatabase, with
// the tiny company and one employee, and nothing recorded yet.
struct RecordedSession {
  TurnRecordingDatabase* db = nullptr;
  std::unique_ptr<Session> s;
};
RecordedSession NewRecordedSession() {
  RecordedSession out;
  std::string error;
  auto inner = OpenTestDatabase(&error);
  if (inner == nullptr || !CreateSchema(*inner, &error)) {
    ADD_FAILURE() << error;
    return out;
  }
  auto db = std::make_unique<TurnRecordingDatabase>(std::move(inner));
  out.db = db.get();
  out.s = std::make_unique<Session>(
      std::move(db), nullptr, std::make_unique<RecordingUi>(),
      std::make_unique<FixedClock>(Timestamp{DayFromYmd(2024, 3, 5), 3600001}));
  BuildTinyCompany(*out.s);
  AddEmployee(*out.s, "E1", 3000);
  return out;
}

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
    RecordedSession run = NewRecordedSession();
    ASSERT_NE(run.s, nullptr);
    Session& s = *run.s;
    TurnRecordingDatabase& db = *run.db;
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
  RecordedSession run = NewRecordedSession();
  ASSERT_NE(run.s, nullptr);
  Session& s = *run.s;
  TurnRecordingDatabase& db = *run.db;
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
