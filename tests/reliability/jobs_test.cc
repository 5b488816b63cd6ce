// `ppto run --jobs N`: a complete run computed on N connections stores the
// rows and log of a run on one, a failing share or a killed run leaves the
// budget whole, and the run is refused where it cannot work.
#include "run/jobs.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "demo/demo_company.h"
#include "service/exit_codes.h"
#include "support/cli.h"
#include "support/fixture.h"
#include "support/temp_dir.h"
#include "support/test_backend.h"

namespace ppto::testing {
namespace {

// A demo company in a database of the tests' backend, with the run's trace
// on, so that the run log carries every statement and figure.
class Company {
 public:
  explicit Company(int employees = 60) : database_(dir_.path(), "company.db") {
    EXPECT_FALSE(database_.name().empty()) << database_.error();
    auto s = Open(true);
    std::string error;
    EXPECT_TRUE(GenerateDemoCompany(*s, DemoOptions{employees}, &error)) << error;
    SetOption(*s, "Kriva:Debug", "1");
  }

  const std::string& name() const { return database_.name(); }

  // Creating the tables would wait for the locks of prepared transactions.
  std::unique_ptr<Session> Open(bool create_schema = false) {
    std::string error;
    auto db = OpenDatabase(name(), OpenOptions{}, &error);
    EXPECT_NE(db, nullptr) << error;
    if (create_schema) {
      EXPECT_TRUE(CreateSchema(*db, &error)) << error;
    }
    return std::make_unique<Session>(std::move(db));
  }

  // `ppto run` of the demo budget with `more` options.
  CliResult Run(std::vector<std::string> more) {
    std::vector<std::string> args = {"run", "--db", name(), "--budget", kDemoBudget, "--quiet"};
    args.insert(args.end(), more.begin(), more.end());
    return RunCli(args);
  }

  std::vector<std::string> Ledger() {
    auto s = Open();
    return Dump(*s, "PTOM", {"CONSECUTIVO"});
  }
  std::vector<std::string> Snapshot() {
    auto s = Open();
    return Dump(*s, "PTMC");
  }
  std::vector<std::string> Log() {
    auto s = Open();
    return LogLines(*s);
  }
  // The number a statement of one count gives.
  int64_t Count(const std::string& sql) {
    auto s = Open();
    s->wdum.Clear();
    EXPECT_TRUE(s->Send(s->wdum, sql));
    EXPECT_TRUE(s->Fetch(s->wdum));
    return std::strtoll(s->wdum.c1.Str().c_str(), nullptr, 10);
  }
  // The run's prepared transactions the server still holds, and the
  // decision rows.
  int64_t Leftovers() {
    return Count("SELECT COUNT(*) FROM pg_prepared_xacts WHERE gid LIKE 'ppto:' || "
                 "current_schema() || ':%'") +
           Count("SELECT COUNT(*) FROM PTOJ");
  }
  // Loads of runs that were not switched in.
  int64_t LoadsLeft() {
    return Count(
        "SELECT COUNT(*) FROM pg_tables WHERE schemaname = current_schema() AND "
        "tablename LIKE 'ptom\\_v%\\_load'");
  }
  // An employee the run computes.
  std::string ActiveEmployee() {
    auto s = Open();
    s->wdum.Clear();
    EXPECT_TRUE(s->Send(s->wdum, "SELECT MIN(EMPLEADO) FROM EMP WHERE ESTADO = ''"));
    EXPECT_TRUE(s->Fetch(s->wdum));
    return s->wdum.c1.Str();
  }
  // Rows of the earlier budget no run writes: one of an employee a share
  // computes, one of an employee the run does not select.
  void AddStrangerRows() {
    const std::string active = ActiveEmployee();
    auto s = Open();
    for (const std::string& employee : {active, std::string("NOBODY")}) {
      Exec(*s, std::string("INSERT INTO PTOM (PRESUPUESTO, CONSECUTIVO, EMPLEADO, CONCEPTO, "
                           "TP_ITEM, VALORP) VALUES ('") +
                   kDemoBudget + "', 'X-" + employee + "', '" + employee +
                   "', 'ZZ', 'CONCEPTOS', 1)");
    }
  }

 private:
  TempDir dir_;
  BackendDatabase database_;
};

// An environment variable set for the commands a test runs.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const char* value) : name_(name) { setenv(name, value, 1); }
  ~ScopedEnv() { unsetenv(name_); }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  const char* name_;
};

// An employee whose code is stored with a trailing blank (written with SQL)
// would read as another code: the run leaves it out and names it in the log,
// on one connection and on four, where a share once waited forever on the
// run's own deletion of that employee's rows.
TEST(Jobs, AnEmployeeStoredWithATrailingBlankIsLeftOutAndNamed) {
  Company c(40);
  ASSERT_EQ(c.Run({"--yes"}).exit_code, kExitOk);
  const std::string e = c.ActiveEmployee();
  {
    auto s = c.Open();
    for (const char* t : {"EMP", "HSL", "ESE", "HPG"}) {
      Exec(*s, std::string("UPDATE ") + t + " SET EMPLEADO = EMPLEADO || ' ' WHERE EMPLEADO = '" +
                   e + "'");
    }
    ASSERT_EQ(CountRows(*s, "EMP", "EMP.EMPLEADO = '" + e + "'"), 0) << "the blank was not stored";
  }
  std::vector<std::string> jobs = {"1"};
  if (OnPostgres()) jobs.push_back("4");
  for (const std::string& n : jobs) {
    SCOPED_TRACE("--jobs " + n);
    // A bounded wait: a share waiting on the run fails the test instead of hanging it.
    const CliResult r = c.Run({"--yes", "--jobs", n, "--busy-timeout", "20000"});
    ASSERT_EQ(r.exit_code, kExitOk) << r.err;
    auto s = c.Open();
    EXPECT_EQ(CountRows(*s, "PTOM", "PTOM.EMPLEADO = '" + e + "'"), 0);
    EXPECT_GT(CountRows(*s, "PTOM"), 100);
    int named = 0;
    for (const std::string& line : c.Log()) {
      if (line.find("Employee '" + e + " ' left out of the run: its code ends in blanks") !=
          std::string::npos)
        ++named;
    }
    EXPECT_EQ(named, n == "1" ? 1 : 2);  // once per run so far
  }
}

// A number a statement of `s` gives (0 when it fails).
int64_t Number(Session& s, const std::string& sql) {
  s.wdum.Clear();
  if (!s.Send(s.wdum, sql) || !s.Fetch(s.wdum)) return 0;
  return std::strtoll(s.wdum.c1.Str().c_str(), nullptr, 10);
}

// Polls `done` every 50 ms for at most `seconds`; true once it holds.
template <class Done>
bool Within(double seconds, Done done) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return true;
}

// The server process of a `ppto run` that waits on PTOM, which another
// connection holds locked; 0 when none waits within 10 s.
int64_t WaitingRunPid(Session& watcher) {
  int64_t pid = 0;
  Within(10, [&] {
    pid = Number(watcher,
                 "SELECT MIN(pid) FROM pg_locks WHERE NOT granted AND relation = "
                 "CAST('ptom' AS regclass)");
    return pid > 0;
  });
  return pid;
}

// Ctrl-C (or SIGTERM) while the run waits on a lock another writer holds:
// the server cancels the waiting statement (SQLite's wait gives up) and the
// run rolls back at once, saying so, instead of waiting for the writer; also
// in a web run, which shows no progress as it goes.
TEST(Waits, AnInterruptEndsARunBlockedOnAnotherWriter) {
  Company c(20);
  ASSERT_EQ(c.Run({"--yes"}).exit_code, kExitOk);
  const std::vector<std::string> before = c.Ledger();
  struct Case {
    int sig;
    bool web;
  };
  for (const Case k : {Case{SIGINT, false}, Case{SIGTERM, false}, Case{SIGINT, true}}) {
    SCOPED_TRACE(std::to_string(k.sig) + (k.web ? " web" : ""));
    auto holder = c.Open();
    auto watcher = c.Open();
    ASSERT_TRUE(holder->db().Begin());  // SQLite's write lock
    if (OnPostgres()) {
      ASSERT_GE(holder->db().Execute("LOCK TABLE PTOM IN ACCESS EXCLUSIVE MODE"), 0);
    }
    const std::string dir = TempFolder();
    const Launch how = ToFiles(dir + "/out", dir + "/err");
    std::vector<std::string> args = {"run",   "--db",    c.name(), "--budget",       kDemoBudget,
                                     "--yes", "--quiet", "--busy-timeout", "0"};
    if (k.web) args.push_back("--web");
    const pid_t run = Spawn(args, how);
    if (OnPostgres()) {
      ASSERT_GT(WaitingRunPid(*watcher), 0);
    } else {
      ASSERT_TRUE(Within(10, [&] {
        return Slurp(how.err).find("waiting...") != std::string::npos;
      })) << Slurp(how.err);
    }
    const auto sent = std::chrono::steady_clock::now();
    kill(run, k.sig);
    int code = -2;
    const bool ended = Within(10, [&] {
      int status = 0;
      if (waitpid(run, &status, WNOHANG) != run) return false;
      code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
      return true;
    });
    const double took =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - sent).count();
    if (!ended) {
      kill(run, SIGKILL);  // before the writer lets it go on
      WaitCli(run);
    }
    holder->db().Rollback();
    ASSERT_TRUE(ended) << "the run still waits on the writer";
    EXPECT_EQ(code, kExitAborted);
    EXPECT_LT(took, 5.0);
    EXPECT_NE(Slurp(how.err).find("the run was interrupted (Ctrl-C or a stop signal): its "
                                  "statements were cancelled and it was rolled back"),
              std::string::npos)
        << Slurp(how.err);
    EXPECT_EQ(c.Ledger(), before);
  }
}

// A run killed while it waits on the server: the server notices the dead
// client within seconds and ends its process, with the locks and the turn
// it held, rather than keeping them for as long as the wait lasts.
TEST(Waits, TheServerNoticesAKilledRunAndEndsItsWaits) {
  if (!OnPostgres()) GTEST_SKIP() << "a client of a server";
  Company c(20);
  auto holder = c.Open();
  auto watcher = c.Open();
  ASSERT_TRUE(holder->db().Begin());
  ASSERT_GE(holder->db().Execute("LOCK TABLE PTOM IN ACCESS EXCLUSIVE MODE"), 0);
  const pid_t run = StartCli(
      {"run", "--db", c.name(), "--budget", kDemoBudget, "--yes", "--quiet", "--busy-timeout", "0"});
  const int64_t server = WaitingRunPid(*watcher);
  ASSERT_GT(server, 0);
  kill(run, SIGKILL);
  WaitCli(run);
  EXPECT_TRUE(Within(8, [&] {
    return Number(*watcher, "SELECT COUNT(*) FROM pg_stat_activity WHERE pid = " +
                                std::to_string(server)) == 0;
  })) << "the killed run's server process still waits";
  holder->db().Rollback();
}

TEST(Jobs, FourJobsStoreTheRowsAndLogOfOne) {
  if (!OnPostgres()) GTEST_SKIP() << "--jobs is for PostgreSQL";
  Company one;
  Company four;
  // Twice, so that the second run also deletes an earlier budget.
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    const CliResult a = one.Run({"--yes", "--jobs", "1"});
    const CliResult b = four.Run({"--yes", "--jobs", "4"});
    ASSERT_EQ(a.exit_code, kExitOk) << a.err;
    ASSERT_EQ(b.exit_code, kExitOk) << b.err;
    const std::vector<std::string> rows = one.Ledger();
    EXPECT_GT(rows.size(), 1000u);
    EXPECT_EQ(four.Ledger(), rows);
    EXPECT_EQ(four.Snapshot(), one.Snapshot());
    EXPECT_EQ(four.Log(), one.Log());
  }
  EXPECT_EQ(four.Leftovers(), 0);
  EXPECT_EQ(four.LoadsLeft(), 0);
}

TEST(Jobs, AFailingShareRollsEveryShareBack) {
  if (!OnPostgres()) GTEST_SKIP() << "--jobs is for PostgreSQL";
  Company c;
  ASSERT_EQ(c.Run({"--yes"}).exit_code, kExitOk);
  c.AddStrangerRows();
  const std::vector<std::string> before = c.Ledger();
  const std::size_t lines_before = c.Log().size();
  CliResult r;
  {
    const ScopedEnv fault("PPTO_TEST_RUN_JOBS_FAULT", "fail:2");
    r = c.Run({"--yes", "--jobs", "4"});
  }
  EXPECT_EQ(r.exit_code, kExitUsage);
  EXPECT_NE(r.err.find("part 3 of 4 of the run failed"), std::string::npos) << r.err;
  EXPECT_EQ(c.Ledger(), before);
  EXPECT_EQ(c.Leftovers(), 0);
  EXPECT_EQ(c.LoadsLeft(), 0);
  // The rolled-back run's log is written again, its reason last.
  const std::vector<std::string> log = c.Log();
  ASSERT_GT(log.size(), lines_before);
  EXPECT_NE(log.back().find("failed on purpose"), std::string::npos) << log.back();
}

// A run killed once every row is in its load (before the load's indexes are
// built) or once the load is switched in (before the commit), on one
// connection and on three: the earlier budget stays whole for every reader,
// the killed run's record says it never ended, and the next run drops the
// load it left and stores the budget.
TEST(Jobs, AKilledRunLeavesTheEarlierBudgetWhole) {
  if (!OnPostgres()) GTEST_SKIP() << "loads are kept beside the budget on PostgreSQL";
  const auto log = [](Company& c) {
    return RunCli({"log", "--db", c.name(), "--budget", kDemoBudget}).out;
  };
  for (const char* fault : {"exit:loaded", "exit:switched"}) {
    for (const char* jobs : {"1", "3"}) {
      SCOPED_TRACE(std::string(fault) + " --jobs " + jobs);
      Company c(24);
      ASSERT_EQ(c.Run({"--yes"}).exit_code, kExitOk);
      const std::vector<std::string> computed = c.Ledger();
      c.AddStrangerRows();
      const std::vector<std::string> earlier = c.Ledger();
      {
        const ScopedEnv env("PPTO_TEST_RUN_JOBS_FAULT", fault);
        const CliResult r = c.Run({"--yes", "--jobs", jobs});
        ASSERT_NE(r.exit_code, kExitOk) << r.err;
      }
      EXPECT_EQ(c.Ledger(), earlier);
      EXPECT_EQ(c.LoadsLeft(), 1);
      const std::string ended = log(c);
      EXPECT_NE(ended.rfind(", running\n"), std::string::npos) << ended;
      const CliResult next = c.Run({"--yes", "--jobs", jobs});
      ASSERT_EQ(next.exit_code, kExitOk) << next.err;
      EXPECT_EQ(c.Ledger(), computed);
      EXPECT_EQ(c.LoadsLeft(), 0);
    }
  }
}

// Databases of an earlier release committed runs over several connections
// in two phases: a decision row such a run left after its parts were
// committed (its deletion failed) is shown by `ppto log` and `ppto report`
// and removed by the next run of the budget, which says so.
TEST(Jobs, ADecisionRowOfAnEarlierReleaseIsShownAndRemoved) {
  if (!OnPostgres()) GTEST_SKIP() << "two-phase commit was for PostgreSQL";
  const char* pending = "left its decision row in PTOJ";
  const auto log = [](Company& c) {
    return RunCli({"log", "--db", c.name(), "--budget", kDemoBudget}).out;
  };
  Company c(24);
  ASSERT_EQ(c.Run({"--yes"}).exit_code, kExitOk);
  const std::vector<std::string> earlier = c.Ledger();
  {
    auto s = c.Open();
    Exec(*s, std::string("INSERT INTO PTOJ (EJECUCION, PRESUPUESTO, PARTES) VALUES "
                         "('00112233aabbccdd', '") +
                 kDemoBudget + "', 3)");
  }
  EXPECT_EQ(c.Leftovers(), 1);
  const std::string shown = log(c);
  EXPECT_NE(shown.find(pending), std::string::npos) << shown;
  const CliResult report = RunCli({"report", "--db", c.name(), "--budget", kDemoBudget});
  EXPECT_EQ(report.exit_code, kExitOk) << report.err;
  EXPECT_NE(report.err.find(pending), std::string::npos) << report.err;
  // A run that is declined still resolves it first, and says so.
  const CliResult next = c.Run({"--no"});
  EXPECT_EQ(next.exit_code, kExitEndedEarly) << next.err;
  EXPECT_EQ(c.Leftovers(), 0);
  EXPECT_EQ(c.Ledger(), earlier);
  const std::string after = log(c);
  EXPECT_EQ(after.find("pending:"), std::string::npos) << after;
  EXPECT_NE(after.find("left in PTOJ after its parts were committed; removed"), std::string::npos)
      << after;
}

// A database made by an earlier release holds the ledger in one table, its
// row key unique alone. `ppto init`, or else the first run, splits it by
// budget in one transaction, every row of every budget kept.
TEST(Jobs, ALedgerMadeWholeIsSplitByBudgetWithEveryRow) {
  if (!OnPostgres()) GTEST_SKIP() << "the ledger is split by budget on PostgreSQL";
  const auto kind = [](Company& c) {
    auto s = c.Open();
    s->wdum.Clear();
    EXPECT_TRUE(s->Send(s->wdum, "SELECT relkind::text FROM pg_class WHERE oid = to_regclass('ptom')"));
    EXPECT_TRUE(s->Fetch(s->wdum));
    return s->wdum.c1.Str();
  };
  for (const bool by_init : {true, false}) {
    SCOPED_TRACE(by_init ? "ppto init" : "first run");
    Company c(24);
    ASSERT_EQ(c.Run({"--yes"}).exit_code, kExitOk);
    {
      auto s = c.Open();
      for (const char* sql :
           {"INSERT INTO PTOM (PRESUPUESTO, CONSECUTIVO, EMPLEADO, CONCEPTO, TP_ITEM, VALORP) "
            "VALUES ('OTRO', 'K-1', 'E000001', '0001', 'CONCEPTOS', 5)",
            "CREATE TABLE ptom_earlier AS SELECT * FROM PTOM", "DROP TABLE PTOM",
            "ALTER TABLE ptom_earlier RENAME TO PTOM",
            "CREATE UNIQUE INDEX PTOMLLAVE ON PTOM (CONSECUTIVO)",
            "CREATE INDEX PTOMBASE ON PTOM (PRESUPUESTO,EMPLEADO,CONCEPTO)"}) {
        Exec(*s, sql);
      }
    }
    ASSERT_EQ(kind(c), "r");
    const std::vector<std::string> earlier = c.Ledger();
    if (by_init) {
      const CliResult init = RunCli({"init", "--db", c.name()});
      ASSERT_EQ(init.exit_code, kExitOk) << init.err;
      EXPECT_EQ(kind(c), "p");
      EXPECT_EQ(c.Ledger(), earlier);
    }
    const CliResult r = c.Run({"--yes", "--jobs", "2"});
    ASSERT_EQ(r.exit_code, kExitOk) << r.err;
    EXPECT_EQ(kind(c), "p");
    EXPECT_EQ(c.Ledger(), earlier);
    EXPECT_EQ(c.LoadsLeft(), 0);
  }
}

// A reader that polls the budget's totals while runs with alternating
// inputs replace it sees the one budget or the other, never rows of both:
// every connection's rows become visible at the run's one commit.
TEST(Jobs, AReaderSeesTheEarlierBudgetOrTheNewOneNeverAMixture) {
  if (!OnPostgres()) GTEST_SKIP() << "--jobs is for PostgreSQL";
  Company c(40);
  const std::string leaver = c.ActiveEmployee();
  const auto totals = [](Session& s) {
    s.wdum.Clear();
    EXPECT_TRUE(s.Send(s.wdum, std::string("SELECT COUNT(*), SUM(VALORP) FROM PTOM WHERE "
                                           "PRESUPUESTO = '") + kDemoBudget + "'"));
    EXPECT_TRUE(s.Fetch(s.wdum));
    return s.wdum.c1.Str() + " rows, " + s.wdum.c2.Str();
  };
  // The two budgets the runs store in turn: with every employee, and with
  // one of them gone.
  std::set<std::string> stored;
  const auto set_leaver = [&](bool gone) {
    auto s = c.Open();
    Exec(*s, std::string("UPDATE EMP SET ESTADO = '") + (gone ? "R" : "") +
                 "' WHERE EMPLEADO = '" + leaver + "'");
  };
  for (const bool gone : {true, false}) {
    set_leaver(gone);
    ASSERT_EQ(c.Run({"--yes", "--jobs", "4"}).exit_code, kExitOk);
    auto s = c.Open();
    stored.insert(totals(*s));
  }
  ASSERT_EQ(stored.size(), 2u);
  std::atomic<bool> done{false};
  std::set<std::string> seen;
  std::thread reader([&] {
    auto s = c.Open();
    while (!done) seen.insert(totals(*s));
  });
  for (int round = 0; round < 6; ++round) {
    set_leaver(round % 2 == 0);
    const CliResult r = c.Run({"--yes", "--jobs", "4"});
    EXPECT_EQ(r.exit_code, kExitOk) << r.err;
  }
  done = true;
  reader.join();
  EXPECT_FALSE(seen.empty());
  for (const std::string& t : seen) EXPECT_EQ(stored.count(t), 1u) << "a mixture: " << t;
}

// Runs of two budgets over several connections each, started together,
// both complete: each writes a load of its own, and their row keys need
// only differ within a budget.
TEST(Jobs, RunsOfTwoBudgetsStartedTogetherBothComplete) {
  if (!OnPostgres()) GTEST_SKIP() << "--jobs is for PostgreSQL";
  Company c(40);
  const auto run = [&c](const char* budget) {
    return RunCli({"run", "--db", c.name(), "--budget", budget, "--quiet", "--yes", "--jobs", "4"});
  };
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    CliResult a, b;
    std::thread ta([&] { a = run(kDemoBudget); });
    std::thread tb([&] { b = run(kDemoBudgetScenario); });
    ta.join();
    tb.join();
    EXPECT_EQ(a.exit_code, kExitOk) << a.err;
    EXPECT_EQ(b.exit_code, kExitOk) << b.err;
  }
  EXPECT_EQ(c.LoadsLeft(), 0);
}

// A run as another database role than the one that stored the budget must
// drop the budget's partition: the run's rows go to the role that owns the
// ledger, and a role that cannot give them is told what it needs.
TEST(Jobs, ARunAsAnotherRoleSaysWhatItNeedsToReplaceTheBudget) {
  if (!OnPostgres()) GTEST_SKIP() << "roles of a server";
  Company c(12);
  ASSERT_EQ(c.Run({"--yes"}).exit_code, kExitOk);
  const std::vector<std::string> earlier = c.Ledger();
  const std::string role = "ppto_runner_" + std::to_string(getpid());
  {
    auto s = c.Open();
    Exec(*s, "DROP ROLE IF EXISTS " + role);
    Exec(*s, "CREATE ROLE " + role + " LOGIN");
    Exec(*s, "DO $$ BEGIN EXECUTE 'GRANT USAGE, CREATE ON SCHEMA ' || current_schema() || ' TO " +
                 role + "'; EXECUTE 'GRANT ALL ON ALL TABLES IN SCHEMA ' || current_schema() || "
                 "' TO " + role + "'; EXECUTE 'GRANT ALL ON ALL SEQUENCES IN SCHEMA ' || "
                 "current_schema() || ' TO " + role + "'; END $$");
  }
  std::string as_role = c.name();
  const std::size_t user = as_role.find("user=");
  ASSERT_NE(user, std::string::npos) << as_role;
  as_role.replace(user + 5, as_role.find('&', user) - user - 5, role);
  const auto run = [&] {
    return RunCli({"run", "--db", as_role, "--budget", kDemoBudget, "--quiet", "--yes"});
  };
  const CliResult refused = run();
  EXPECT_NE(refused.exit_code, kExitOk);
  EXPECT_NE(refused.err.find("must be a member of it (GRANT"), std::string::npos) << refused.err;
  EXPECT_EQ(c.Ledger(), earlier);
  {
    auto s = c.Open();
    Exec(*s, "DO $$ BEGIN EXECUTE 'GRANT ' || quote_ident(current_user) || ' TO " + role +
                 "'; END $$");
  }
  const CliResult stored = run();
  EXPECT_EQ(stored.exit_code, kExitOk) << stored.err;
  EXPECT_EQ(c.Ledger(), earlier);
  EXPECT_EQ(c.LoadsLeft(), 0);
  auto s = c.Open();
  Exec(*s, "DROP OWNED BY " + role);
  Exec(*s, "DROP ROLE " + role);
}

TEST(Jobs, RefusedWhereItCannotWork) {
  Company c(4);
  const std::vector<std::string> before = c.Ledger();
  struct Case {
    std::vector<std::string> args;
    const char* says;
  };
  std::vector<Case> cases = {
      {{"--yes", "--jobs", "2", "--employee", c.ActiveEmployee()}, "one employee"},
      {{"--yes", "--jobs", "2", "--dry-run"}, "dry run"}};
  if (!OnPostgres()) cases = {{{"--yes", "--jobs", "2"}, "needs a PostgreSQL database"}};
  for (const Case& k : cases) {
    const CliResult r = c.Run(k.args);
    EXPECT_EQ(r.exit_code, kExitUsage);
    EXPECT_NE(r.err.find(k.says), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << "one line: " << r.err;
  }
  EXPECT_EQ(c.Ledger(), before);
}

TEST(Jobs, EmployeesAreCutIntoBalancedRunsOfNeighbours) {
  struct Case {
    int employees;
    int shares;
    std::vector<std::size_t> sizes;
  };
  const std::size_t most = 2 * kChunksPerShare;  // runs for two shares at most
  const std::size_t many = most * kMinChunkEmployees + 3;
  std::vector<std::size_t> even(most, kMinChunkEmployees);
  for (std::size_t c = 0; c < 3; ++c) ++even[c];
  for (const Case& k : {Case{0, 3, {}}, Case{2, 4, {2}}, Case{9, 1, {5, 4}},
                        Case{static_cast<int>(many), 2, even}}) {
    std::vector<std::string> codes;
    for (int i = 0; i < k.employees; ++i) codes.push_back("E" + std::to_string(1000 + i));
    const std::vector<std::vector<std::string>> chunks = ChunkEmployees(codes, k.shares);
    std::vector<std::size_t> sizes;
    std::vector<std::string> joined;  // back in their order
    for (const std::vector<std::string>& chunk : chunks) {
      sizes.push_back(chunk.size());
      joined.insert(joined.end(), chunk.begin(), chunk.end());
    }
    EXPECT_EQ(sizes, k.sizes) << k.employees << " for " << k.shares;
    EXPECT_EQ(joined, codes);
  }
}

}  // namespace
}  // namespace ppto::testing
