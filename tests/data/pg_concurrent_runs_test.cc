// Two budgets run at the same time from two threads on one database of the
// tests' backend (on PostgreSQL: one schema, two connections) both complete,
// each with the rows it has when run alone.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <thread>

#include "data/state/host_ui.h"
#include "data/state/run_log.h"
#include "demo/demo_company.h"
#include "service/budget.h"
#include "run/kriva.h"
#include "support/fixture.h"
#include "support/forwarding_library.h"
#include "support/temp_dir.h"
#include "support/test_backend.h"

namespace ppto::testing {
namespace {

// A database of the tests' backend that several sessions open.
class Company {
 public:
  Company() : database_(dir_.path(), "company.db"), name_(database_.name()) {
    EXPECT_FALSE(name_.empty()) << database_.error();
    std::string error;
    auto s = Open();
    if (s) {
      EXPECT_TRUE(GenerateDemoCompany(*s, DemoOptions{60}, &error)) << error;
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
  // `prepare` may give the session another library before the run.
  std::string Run(const char* budget, int busy_timeout_ms = 120000,
                  const std::function<void(Session&)>& prepare = {}) {
    auto s = Open(busy_timeout_ms, false);
    if (!s) return "no session";
    if (prepare) prepare(*s);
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
  TempDir dir_;
  BackendDatabase database_;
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

// A company written just before its first run (by an import, or by hand)
// has no planner statistics yet, and the server's autovacuum gathers them
// only later: the run gathers them first, so that its statements are not
// planned blind (a share's employee read once scanned every employee).
TEST(RunStatistics, ACompanyJustWrittenIsPlannedOnWhatItHolds) {
  if (!OnPostgres()) GTEST_SKIP() << "statistics of a server's planner";
  Company c;
  auto s = c.Open();
  ASSERT_TRUE(s);
  // Only the run may gather them here.
  ASSERT_GE(s->db().Execute("ALTER TABLE EMP SET (autovacuum_enabled = off)"), 0)
      << s->db().LastError().message;
  const char* analyzed =
      "SELECT COUNT(*) FROM pg_class WHERE oid = to_regclass('emp') AND reltuples > 0";
  ASSERT_TRUE(s->Send(s->wdum, analyzed) && s->Fetch(s->wdum));
  ASSERT_EQ(s->wdum.c1.Trimmed(), "0");
  s.reset();
  ASSERT_EQ(c.Run(kDemoBudget), "");
  s = c.Open();
  ASSERT_TRUE(s);
  ASSERT_TRUE(s->Send(s->wdum, analyzed) && s->Fetch(s->wdum));
  EXPECT_EQ(s->wdum.c1.Trimmed(), "1");
  // The budget's new rows too, switched in with statistics of their own:
  // readers right after the commit do not plan on an empty table.
  ASSERT_TRUE(s->Send(s->wdum,
                      "SELECT COUNT(*) FROM pg_inherits i JOIN pg_class c ON c.oid = i.inhrelid "
                      "WHERE i.inhparent = to_regclass('ptom') AND c.reltuples > 0") &&
              s->Fetch(s->wdum));
  EXPECT_EQ(s->wdum.c1.Trimmed(), "1");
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

// A writer that holds the ledger, or another run that holds the budget's
// turn, longer than the run may wait: the run does not go on inside a failed
// transaction but ends, says what it waited on and why it gave up, and
// leaves the earlier budget as it was.
TEST(ConcurrentRuns, AWaitGivenUpEndsTheRunNamingWhatItWaitedOn) {
  struct Case {
    const char* what;
    bool server_only;
    std::function<bool(Session&)> hold;
    const char* says;  // on PostgreSQL
    const char* says_sqlite;
  };
  const Case cases[] = {
      {"the ledger locked", false,
       [](Session& holder) {
         // Begin takes SQLite's write lock already.
         return holder.db().Begin() &&
                (!OnPostgres() ||
                 holder.db().Execute("LOCK TABLE PTOM IN ACCESS EXCLUSIVE MODE") >= 0);
       },
       "a lock another transaction holds on table PTOM was not granted within the wait allowed",
       "locked by another writer on the database file"},
      {"the budget's turn held", true,
       [](Session& holder) {
         return holder.db().TakeTurn(std::string("ppto budget ") + kDemoBudget);
       },
       "another run of this budget kept the turn \"ppto budget PPTO2027\" longer than the wait "
       "allowed",
       nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.server_only && !OnPostgres()) continue;  // SQLite's one writer is the turn
    Company company;
    ASSERT_EQ(company.Run(kDemoBudget), "");
    const std::vector<std::string> before = company.Ledger(kDemoBudget);
    auto holder = company.Open();
    ASSERT_NE(holder, nullptr);
    ASSERT_TRUE(c.hold(*holder)) << holder->db().LastError().message;
    const std::string error = company.Run(kDemoBudget, 300);
    EXPECT_NE(error.find(OnPostgres() ? c.says : c.says_sqlite), std::string::npos) << error;
    holder.reset();  // its transaction and its turn end with its connection
    EXPECT_EQ(company.Ledger(kDemoBudget), before);
  }
}

// A library that does something to the database from another connection
// once the run has made `after` calls of the policy variables (0: at the
// first run option, right after the run's snapshot is taken).
class Meddler : public ForwardingLibrary {
 public:
  Meddler(Session& other, std::string statement, int after)
      : other_(other), statement_(std::move(statement)), after_(after) {}
  std::string LeerVsv(Session& s, std::string_view name, std::string_view description,
                      std::string_view type, std::string_view default_value) override {
    std::string v = ForwardingLibrary::LeerVsv(s, name, description, type, default_value);
    if (after_ == 0) {
      EXPECT_TRUE(s.Send(s.wdum, "SELECT COUNT(*) FROM PTOM"));  // the snapshot is taken now
      while (s.Fetch(s.wdum)) {
      }
      Meddle();
    }
    return v;
  }
  std::string VarCptGen(Session& s, std::string_view name, std::string_view d1,
                        std::string_view d2, std::string_view concept_code,
                        uint8_t flag) override {
    if (after_ > 0 && ++calls_ == after_) Meddle();
    return ForwardingLibrary::VarCptGen(s, name, d1, d2, concept_code, flag);
  }

 private:
  void Meddle() {
    if (done_) return;
    done_ = true;
    EXPECT_GE(other_.db().Execute(statement_), 0) << other_.db().LastError().message;
  }
  Session& other_;
  const std::string statement_;
  const int after_;
  int calls_ = 0;
  bool done_ = false;
};

// The server ends the run's connection in the middle of the run: the run
// ends with its reason and the earlier budget is exactly as it was, neither
// lost nor doubled. Another writer that changes the earlier budget's rows
// after the run took its snapshot changes rows the run replaces whole: the
// run stores its own, as it would just after that writer.
TEST(ConcurrentRuns, ServerSideFailuresLeaveTheEarlierBudget) {
  if (!OnPostgres()) GTEST_SKIP() << "faults of a server";
  struct Case {
    const char* what;
    std::string statement;  // {pid} stands for the run's server process
    int after;
    const char* says;
  };
  const Case cases[] = {
      {"connection ended", "SELECT pg_terminate_backend({pid})", 400, "57P01"},
      {"rows changed under the run's snapshot",
       "UPDATE PTOM SET VALORP = VALORP + 1 WHERE PRESUPUESTO = 'PPTO2027'", 0, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Company company;
    ASSERT_EQ(company.Run(kDemoBudget), "");
    const std::vector<std::string> before = company.Ledger(kDemoBudget);
    auto other = company.Open();
    ASSERT_NE(other, nullptr);
    const std::string error = company.Run(kDemoBudget, 120000, [&](Session& s) {
      ASSERT_TRUE(s.Send(s.wdum, "SELECT pg_backend_pid()"));
      ASSERT_TRUE(s.Fetch(s.wdum));
      std::string statement = c.statement;
      const std::size_t at = statement.find("{pid}");
      if (at != std::string::npos) statement.replace(at, 5, s.wdum.c1.Str());
      s.set_library(std::make_unique<Meddler>(*other, statement, c.after));
    });
    if (c.says != nullptr) {
      EXPECT_NE(error, "");
      EXPECT_NE(error.find(c.says), std::string::npos) << error;
    } else {
      EXPECT_EQ(error, "");
    }
    EXPECT_EQ(company.Ledger(kDemoBudget), before);
  }
}

// A host that asks the run to stop (as Ctrl-C does) once it is well under
// way.
class StopsMidRun : public HostUi {
 public:
  void CheckStop() override {
    if (++checks_ == 3) throw RunFailed("the run was interrupted");
  }

 private:
  int checks_ = 0;
};

// A stop asked in the middle of a run ends it at its next step and rolls it
// back, also in a web run, which shows no progress as it goes (these runs
// are web runs).
TEST(ConcurrentRuns, AStopMidRunEndsItAtTheNextStep) {
  Company company;
  ASSERT_EQ(company.Run(kDemoBudget), "");
  const std::vector<std::string> before = company.Ledger(kDemoBudget);
  const std::string error = company.Run(
      kDemoBudget, 120000, [](Session& s) { s.set_ui(std::make_unique<StopsMidRun>()); });
  EXPECT_NE(error.find("the run was interrupted"), std::string::npos) << error;
  EXPECT_EQ(company.Ledger(kDemoBudget), before);
}

// Rows sent with COPY are stored while the run goes on, and the server's
// refusal is read only as the next statement starts: the run's error and
// its log name the COPY of the rows refused, not the statement that read
// the failure, and the earlier budget stays.
TEST(ConcurrentRuns, ARefusedCopyIsReportedAgainstTheCopy) {
  if (!OnPostgres()) GTEST_SKIP() << "SQLite stores each row as it comes";
  Company company;
  ASSERT_EQ(company.Run(kDemoBudget), "");
  const std::vector<std::string> before = company.Ledger(kDemoBudget);
  {
    auto s = company.Open();
    ASSERT_NE(s, nullptr);
    // Checked for the rows stored from now on only.
    ASSERT_GE(s->db().Execute(
                  "ALTER TABLE PTOM ADD CONSTRAINT PTOM_SMALL CHECK (VALORP < 1) NOT VALID"),
              0)
        << s->db().LastError().message;
  }
  const std::string error = company.Run(kDemoBudget);
  EXPECT_NE(error.find("23514"), std::string::npos) << error;
  EXPECT_NE(error.find("- in COPY PTOM ("), std::string::npos) << error;
  auto s = company.Open();
  ASSERT_NE(s, nullptr);
  std::vector<std::string> errors;
  for (const std::string& row : Dump(*s, "RRU", {"ID"})) {
    if (row.find("23514") != std::string::npos) errors.push_back(row);
  }
  ASSERT_FALSE(errors.empty()) << error;
  for (const std::string& row : errors) {
    EXPECT_NE(row.find("COPY PTOM ("), std::string::npos) << row;
    EXPECT_EQ(row.find("DELETE"), std::string::npos) << row;
  }
  EXPECT_EQ(company.Ledger(kDemoBudget), before);
}

// The server stops (immediate shutdown, as at a crash) in the middle of a
// run: the run ends with the lost connection as its reason, and once the
// server is up again the earlier budget is exactly as it was. It stops the
// server every other test uses, so it runs only when asked, on its own.
TEST(ServerStopped, MidRunLosesNothing) {
  if (!OnPostgres()) GTEST_SKIP() << "a fault of a server";
  const char* asked = std::getenv("PPTO_TEST_SERVER_STOP");
  const char* bin = std::getenv("PPTO_TEST_PG_BIN");
  const char* data = std::getenv("PPTO_TEST_PG_DATA");
  if (asked == nullptr || bin == nullptr || data == nullptr) {
    GTEST_SKIP() << "stops the test server: run alone with PPTO_TEST_SERVER_STOP=1";
  }
  const char* runas = std::getenv("PPTO_TEST_PG_RUNAS");
  const std::string pg_ctl = std::string(runas != nullptr ? runas : "") + " " + bin +
                             "/pg_ctl -D " + data + " -w -t 60 -l " + data + "/../restart.log";
  Company company;
  ASSERT_EQ(company.Run(kDemoBudget), "");
  const std::vector<std::string> before = company.Ledger(kDemoBudget);
  {
    // The test server runs without durability (no synchronous commit): what
    // it has committed is made durable before the crash, as a real server's
    // commit is.
    auto s = company.Open();
    ASSERT_NE(s, nullptr);
    ASSERT_GE(s->db().Execute("CHECKPOINT"), 0) << s->db().LastError().message;
  }

  class Stopper : public ForwardingLibrary {
   public:
    explicit Stopper(std::string command) : command_(std::move(command)) {}
    std::string VarCptGen(Session& s, std::string_view name, std::string_view d1,
                          std::string_view d2, std::string_view concept_code,
                          uint8_t flag) override {
      if (++calls_ == 400) {
        EXPECT_EQ(std::system((command_ + " -m immediate stop").c_str()), 0);
      }
      return ForwardingLibrary::VarCptGen(s, name, d1, d2, concept_code, flag);
    }

   private:
    const std::string command_;
    int calls_ = 0;
  };
  const std::string error = company.Run(kDemoBudget, 120000, [&](Session& s) {
    s.set_library(std::make_unique<Stopper>(pg_ctl));
  });
  ASSERT_EQ(std::system((pg_ctl + " start > /dev/null").c_str()), 0);
  EXPECT_NE(error, "");
  EXPECT_NE(error.find("connection"), std::string::npos) << error;
  EXPECT_EQ(error.find('\n'), std::string::npos) << "one line: " << error;
  EXPECT_EQ(company.Ledger(kDemoBudget), before);
}

}  // namespace
}  // namespace ppto::testing
