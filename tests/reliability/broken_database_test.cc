// Databases the engine cannot use: each a one-line error naming what is
// wrong, exit code 2, nothing written. And a disk that fills up during a run.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "demo/demo_company.h"
#include "service/budget.h"
#include "support/cli.h"
#include "run/kriva.h"
#include "support/fixture.h"
#include "support/test_backend.h"

namespace ppto {
namespace {

std::string Contents(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

int Lines(const std::string& text) {
  int n = 0;
  for (char c : text) n += c == '\n';
  return n;
}

struct Case {
  const char* name;
  void (*prepare)(const std::string& db);
  const char* says;  // part of the one-line error
};

TEST(BrokenDatabase, EachIsAOneLineErrorWithExitCodeTwoAndNothingWritten) {
  if (testing::OnPostgres()) GTEST_SKIP() << "a test of SQLite files";
  const Case cases[] = {
      {"not a database",
       [](const std::string& db) { std::ofstream(db) << "this is not a database, just text\n"; },
       "not a usable database"},
      // SQLite would take it for an empty database and write its first page.
      {"an empty file", [](const std::string& db) { std::ofstream{db}; },
       "not a usable database: the file is empty"},
      {"a file shorter than a database header",
       [](const std::string& db) { std::ofstream(db) << "SQLite"; },
       "not a usable database: the file is not an SQLite database"},
      {"no engine tables",
       [](const std::string& db) {
         auto s = testing::NewSessionOnFile(db);
         testing::Exec(*s, "DROP TABLE PTOM");
       },
       "ppto init"},
      {"a table missing a column",
       [](const std::string& db) {
         auto s = testing::NewSessionOnFile(db);
         testing::Exec(*s, "ALTER TABLE EMP DROP COLUMN CDGCIA");
       },
       "CDGCIA"},
      {"a read-only file",
       [](const std::string& db) {
         testing::NewSessionOnFile(db);
         chmod(db.c_str(), 0444);
       },
       "read-only"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string db = testing::TempFolder() + "/budget.db";
    c.prepare(db);
    const std::string before = Contents(db);
    const bool read_only = std::string(c.name) == "a read-only file";
    // Root writes to read-only files anyway; the user the engine serves does not.
    const testing::CliResult r = testing::RunCli(
        {"run", "--db", db, "--budget", "B24", "--yes", "--quiet"}, read_only);
    EXPECT_EQ(r.exit_code, 2) << r.err;
    EXPECT_EQ(Lines(r.err), 1) << r.err;
    EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
    EXPECT_EQ(Contents(db), before);
  }
}

TEST(DiskFull, RunIsRolledBackWithAClearErrorAndTheEarlierBudgetIntact) {
  if (testing::OnPostgres()) GTEST_SKIP() << "a test of SQLite files";
  const std::string db = testing::TempFolder() + "/budget.db";
  auto s = testing::NewSessionOnFile(db);
  std::string error;
  ASSERT_TRUE(GenerateDemoCompany(*s, DemoOptions{60}, &error)) << error;
  ASSERT_TRUE(LoadBudget(*s, kDemoBudget, &error)) << error;
  s->glo.proceso_web = "Vesk.exe";
  Kriva(*s);
  ASSERT_TRUE(s->run_error.empty()) << s->run_error;
  const std::vector<std::string> before = testing::Dump(*s, "PTOM");

  // The database may not grow: the scenario budget's rows do not fit beside
  // the main budget's.
  WdumRecord pages;
  s->db().Send(Ref(pages), "PRAGMA page_count");
  ASSERT_TRUE(s->db().Fetch(Ref(pages)));
  const std::string limit = std::to_string(std::stoi(std::string(pages.c1.Trimmed())) + 2);
  s->db().Send(Ref(pages), "PRAGMA max_page_count = " + limit);
  s->db().Fetch(Ref(pages));
  ASSERT_TRUE(LoadBudget(*s, kDemoBudgetScenario, &error)) << error;
  s->glo.proceso_web = "Vesk.exe";
  Kriva(*s);
  EXPECT_NE(s->run_error.find("full"), std::string::npos) << s->run_error;
  EXPECT_EQ(s->outcome, Session::RunOutcome::kFailed);
  EXPECT_TRUE(testing::Dump(*s, "PTOM") == before) << "the main budget changed";

  s->db().Send(Ref(pages), "PRAGMA max_page_count = 1073741823");
  s->db().Fetch(Ref(pages));
  ASSERT_TRUE(LoadBudget(*s, kDemoBudgetScenario, &error)) << error;
  s->glo.proceso_web = "Vesk.exe";
  Kriva(*s);
  EXPECT_TRUE(s->run_error.empty()) << s->run_error;
  EXPECT_GT(testing::Dump(*s, "PTOM").size(), before.size());
}

}  // namespace
}  // namespace ppto

namespace ppto {
namespace {

// A user who may only read the database (and not write its folder) can still
// report, export, compare and read the log; a run refuses before it asks
// anything. Nothing changes either way.
TEST(ReadOnlyDatabase, ReadingCommandsWorkAndARunRefusesFirst) {
  if (testing::OnPostgres()) GTEST_SKIP() << "a test of SQLite files";
  if (geteuid() != 0) GTEST_SKIP() << "needs root, to run the commands as another user";
  const std::string db = testing::TempFolder() + "/budget.db";
  {
    auto s = testing::NewSessionOnFile(db);
    std::string error;
    ASSERT_TRUE(GenerateDemoCompany(*s, DemoOptions{8}, &error)) << error;
    ASSERT_TRUE(LoadBudget(*s, kDemoBudget, &error)) << error;
    s->glo.proceso_web = "Vesk.exe";
    Kriva(*s);
    ASSERT_TRUE(s->run_error.empty()) << s->run_error;
  }
  const std::string before = Contents(db);
  const std::vector<std::vector<std::string>> reading = {
      {"report", "--db", db, "--budget", kDemoBudget, "--format", "csv"},
      {"export", "--db", db, "--table", "CPT"},
      {"compare", "--db", db, "--budget", kDemoBudget, "--budget", kDemoBudget},
      {"log", "--db", db},
  };
  for (const auto& args : reading) {
    const testing::CliResult r = testing::RunCli(args, true);
    EXPECT_EQ(r.exit_code, 0) << args[0] << ": " << r.err;
    EXPECT_FALSE(args[0] != "log" && r.out.empty()) << args[0];
  }
  // May write the file but not create the journal beside it.
  chmod(db.c_str(), 0666);
  const testing::CliResult run =
      testing::RunCli({"run", "--db", db, "--budget", kDemoBudget}, true);
  EXPECT_EQ(run.exit_code, 2) << run.err;
  EXPECT_NE(run.err.find("journal"), std::string::npos) << run.err;
  EXPECT_EQ(run.err.find("Existe Presupuesto"), std::string::npos) << run.err;
  EXPECT_EQ(Contents(db), before);
}

}  // namespace
}  // namespace ppto
