// The `ppto` program as a user runs it: exit statuses, the reasons it gives
// and the effects on the database.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "host/sample.h"
#include "support/cli.h"
#include "support/fixture.h"
#include "support/test_backend.h"
#include "support/temp_dir.h"

namespace ppto {
namespace {

struct Result {
  int status = -1;
  std::string out;
  std::string err;
};

using Args = std::vector<std::string>;

class CliTest : public ::testing::Test {
 protected:
  // The database the run tests work on: a file, or in the PostgreSQL run of
  // the tests a scratch schema of the test server.
  void SetUp() override {
    database_ = std::make_unique<testing::BackendDatabase>(dir_.path(), "budget.db");
    ASSERT_FALSE(database_->name().empty()) << database_->error();
    db_ = database_->name();
  }

  // Runs `ppto <args>` with no terminal: input from /dev/null, output to files.
  Result Ppto(const Args& args) { return PptoIn("", args); }
  // The same in folder `cwd` (blank: this program's).
  Result PptoIn(const std::string& cwd, const Args& args) {
    const std::string out = dir_.File("out.txt");
    const std::string err = dir_.File("err.txt");
    Result r;
    r.status = testing::WaitCli(testing::Spawn(args, testing::ToFiles(out, err, cwd)));
    r.out = testing::ReadFile(out);
    r.err = testing::ReadFile(err);
    return r;
  }

  // Writes the sample company into `db` (the test's database by default).
  std::string Sample(std::string db = "") {
    if (db.empty()) db = db_;
    const Result r = Ppto({"sample", "--db", db});
    EXPECT_EQ(r.status, 0) << r.err;
    return db;
  }

  Args Run(std::initializer_list<std::string> more) {
    Args args = {"run", "--db", db_, "--budget", kSampleBudget};
    args.insert(args.end(), more);
    return args;
  }

  int64_t Rows(const std::string& table, const std::string& where = "") {
    auto s = testing::NewSessionOnFile(db_);
    return testing::CountRows(*s, table, where);
  }
  std::vector<std::string> Ptom() {
    auto s = testing::NewSessionOnFile(db_);
    return testing::Dump(*s, "PTOM");
  }
  void Exec(const std::string& sql) {
    auto s = testing::NewSessionOnFile(db_);
    testing::Exec(*s, sql);
  }
  // The run log's last line, as `ppto log` prints it.
  std::string LastLogLine(std::string db = "") {
    const Result r = Ppto({"log", "--db", db.empty() ? db_ : db, "--tail", "1"});
    EXPECT_EQ(r.status, 0) << r.err;
    const std::size_t header_end = r.out.find('\n');
    if (header_end == std::string::npos || r.out.back() != '\n') return "";
    return r.out.substr(header_end + 1, r.out.size() - header_end - 2);
  }

  testing::TempDir dir_;
  std::unique_ptr<testing::BackendDatabase> database_;
  std::string db_;
};

// A run's start time in its header.
const std::string kTime = "[0-9]{4}-[0-9]{2}-[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2}";

// A regex of the `ppto log` header of the n-th run, a command-line run of
// `budget` that ended with `outcome`.
std::string RunHeader(int n, const std::string& outcome,
                      const std::string& budget = "MUESTRA2025") {
  return "== run " + std::to_string(n) + " \\(id [0-9]+\\): budget " + budget +
         ", host cli, started " + kTime + ", ended " + kTime + ", " + outcome +
         "(, [0-9]+ rows)?, [0-9]+\\.[0-9]{2} s\n";
}

// Counts lines of `text`.
int Lines(const std::string& text) {
  int n = 0;
  for (char c : text) n += c == '\n';
  return n;
}

TEST_F(CliTest, UnusableDatabasesAndBadArgumentsExitWithTwo) {
  const std::string junk = dir_.File("junk.db");
  std::ofstream(junk) << "this is not a database\n";
  const std::string empty = dir_.File("empty.db");
  {
    std::string why;
    auto db = OpenDatabase(empty, OpenOptions{}, &why);
    ASSERT_NE(db, nullptr) << why;
    ASSERT_GE(db->Execute("CREATE TABLE T (A TEXT)"), 0);
  }
  const std::string missing = dir_.File("missing.db");
  Sample();

  struct Case {
    Args args;
    std::string says;  // part of the reason on stderr
  };
  const Case cases[] = {
      {{"run", "--db", db_, "--budget", "NOPE"}, "budget NOPE is not in PTO"},
      {{"run", "--db", junk, "--budget", "B"}, "not a usable database"},
      {{"run", "--db", empty, "--budget", "B"}, "ppto init"},
      {{"run", "--db", missing, "--budget", "B"}, "ppto init"},
      {{"log", "--db", empty}, "ppto init"},
      {{"run", "--db", db_}, "--budget"},
      {Run({"--employee", "E001", "--office", "O1"}), "excludes"},
      {Run({"--yes", "--no"}), "excludes"},
      {Run({"--employee", "E999"}), "employee E999"},
      // Selections that match nothing, or that a blank would turn into a
      // complete run.
      {Run({"--employee", ""}), "--employee needs a code"},
      {Run({"--office", " "}), "--office needs a code"},
      {Run({"--employee", "E005"}), "employee E005 is not active"},
      {Run({"--office", "NOPE"}), "office NOPE has no position item"},
      {{"log", "--db", db_, "--budget", "NOPE"}, "budget NOPE is not in PTO"},
      {{"explain", "--db", db_, "--budget", kSampleBudget, "--employee", "E001", "--concept",
        "9999"},
       "no item of concept 9999"},
      {{"frobnicate"}, ""},
      // A server that cannot be reached: named without its password.
      {{"report", "--db", "postgresql://alice:S3cretPw@127.0.0.1:1/x", "--budget", "B"},
       "postgresql://alice:***@127.0.0.1:1/x"},
      {{"run", "--db", "postgresql://alice@127.0.0.1:1/x?password=S3cretPw", "--budget", "B"},
       "password=***"},
  };
  for (const Case& c : cases) {
    const Result r = Ppto(c.args);
    EXPECT_EQ(r.status, 2) << c.args[0] << " " << c.says << "\n" << r.err;
    EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
    EXPECT_EQ(Lines(r.err), 1) << r.err;
    EXPECT_EQ(r.err.find("S3cretPw"), std::string::npos) << r.err;
    EXPECT_EQ(r.out.find("S3cretPw"), std::string::npos) << r.out;
  }
  // A mistyped name leaves no empty database behind.
  EXPECT_FALSE(std::filesystem::exists(missing));
  EXPECT_EQ(Ppto({"--help"}).status, 0);
}

// A budget without a usable window is refused before anything runs; a run
// that budgets nobody says why.
TEST_F(CliTest, BudgetsThatCannotBeComputedSayWhy) {
  Sample();
  Exec("UPDATE PTO SET FFV = '2020-01-01'");
  const Result reversed = Ppto(Run({"--yes"}));
  EXPECT_EQ(reversed.status, 2) << reversed.err;
  EXPECT_NE(reversed.err.find("no usable validity window"), std::string::npos) << reversed.err;
  Exec("UPDATE PTO SET FFV = NULL");
  EXPECT_EQ(Ppto(Run({"--yes"})).status, 2);

  Exec("UPDATE PTO SET FFV = '2025-12-31'");
  Exec("UPDATE HSL SET SALARIO = 0");
  const Result nobody = Ppto(Run({"--yes", "--quiet"}));
  EXPECT_EQ(nobody.status, 0) << nobody.err;
  EXPECT_NE(nobody.err.find("budgeted no employee: no active employee has a salary"),
            std::string::npos)
      << nobody.err;
}

// A code cut to its column, or with '?' for a character the code page lacks,
// would name another budget (or one in some statements and not in others):
// every command refuses it, and no scenario is stored under it.
TEST_F(CliTest, CodesThatCannotBeHeldExactlyAreRefusedByEveryCommand) {
  Sample();
  const std::string longer = std::string(kSampleBudget) + std::string(25, 'X');
  const std::string chinese = "B\xE4\xB8\xAD\xE6\x96\x87";
  const std::string too_long = "characters, more than the 20 its column holds";
  const std::string unheld = "which a code cannot hold";
  const std::vector<std::pair<Args, std::string>> cases = {
      {{"run", "--db", db_, "--budget", longer, "--yes"}, too_long},
      {{"run", "--db", db_, "--budget", chinese, "--yes"}, unheld},
      {Run({"--employee", "E00000\xC5\x9E"}), unheld},
      {{"report", "--db", db_, "--budget", longer}, too_long},
      {{"compare", "--db", db_, "--budget", kSampleBudget, "--budget", longer}, too_long},
      {{"explain", "--db", db_, "--budget", longer, "--employee", "E1"}, too_long},
      {{"log", "--db", db_, "--budget", chinese}, unheld},
      {{"export", "--db", db_, "--table", "PTOM", "--budget", longer}, too_long},
      {{"scenario", "--db", db_, "--from", kSampleBudget, "--to", chinese}, unheld},
  };
  for (const auto& [args, words] : cases) {
    SCOPED_TRACE(args[0] + " " + args[args.size() - 1]);
    const Result r = Ppto(args);
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find(words), std::string::npos) << r.err;
    EXPECT_EQ(r.out, "");
  }
  EXPECT_EQ(Rows("PTO"), 1);
}

TEST_F(CliTest, InitIsIdempotentAndMakesADatabaseUsable) {
  for (int i = 0; i < 2; ++i) {
    const Result r = Ppto({"init", "--db", db_});
    EXPECT_EQ(r.status, 0) << r.err;
  }
  const Result r = Ppto({"run", "--db", db_, "--budget", "B"});
  EXPECT_EQ(r.status, 2);
  EXPECT_NE(r.err.find("budget B is not in PTO"), std::string::npos) << r.err;
}

TEST_F(CliTest, NormalRunExitsWithZeroAndSummarises) {
  Sample();
  const Result r = Ppto(Run({}));
  EXPECT_EQ(r.status, 0) << r.err;
  const int64_t rows = Rows("PTOM", "PRESUPUESTO = 'MUESTRA2025'");
  EXPECT_EQ(rows, kSampleActiveEmployees * 2 * 12);
  EXPECT_NE(r.out.find("budget MUESTRA2025: " + std::to_string(rows) + " rows in PTOM"),
            std::string::npos)
      << r.out;
  // Not a terminal: no progress line.
  EXPECT_EQ(r.err, "");

  const Result quiet = Ppto(Run({"--yes", "--quiet"}));
  EXPECT_EQ(quiet.status, 0) << quiet.err;
  EXPECT_EQ(quiet.out, "");
  EXPECT_EQ(Rows("PTOM", "PRESUPUESTO = 'MUESTRA2025'"), rows);

  // The analyst's commands are part of the same program.
  const Result report = Ppto({"report", "--db", db_, "--budget", kSampleBudget});
  EXPECT_EQ(report.status, 0) << report.err;
  EXPECT_NE(report.out.find("Salario básico"), std::string::npos) << report.out;
}

TEST_F(CliTest, DeclinedRunExitsWithThreeAndKeepsTheEarlierBudget) {
  Sample();
  ASSERT_EQ(Ppto(Run({"--quiet"})).status, 0);
  const auto before = Ptom();
  ASSERT_FALSE(before.empty());

  // No terminal and no flag answers No too.
  for (const Args& args : {Run({"--no"}), Run({})}) {
    const Result r = Ppto(args);
    EXPECT_EQ(r.status, 3) << args.back() << "\n" << r.err;
    EXPECT_NE(r.err.find("Existe Presupuesto Generado - Borrar y Continuar ?"), std::string::npos)
        << r.err;
    // The budget left in place is not this run's: no summary line.
    EXPECT_EQ(r.out.find("rows in PTOM"), std::string::npos) << r.out;
    EXPECT_NE(r.err.find("not carried on"), std::string::npos) << r.err;
    EXPECT_EQ(Ptom(), before);
    EXPECT_EQ(LastLogLine(), "run declined: the question was answered No; nothing was changed");
  }
  // A dry run keeps nothing, not even that line.
  const int64_t lines = Rows("RRU");
  EXPECT_EQ(Ppto(Run({"--no", "--dry-run"})).status, 3);
  EXPECT_EQ(Rows("RRU"), lines);
}

// A run that finds no period, after it deleted the earlier budget, leaves
// that budget as it was and prints no summary of it.
TEST_F(CliTest, RunWithoutPeriodsExitsWithThreeAndKeepsTheEarlierBudget) {
  Sample();
  ASSERT_EQ(Ppto(Run({"--quiet"})).status, 0);
  const auto before = Ptom();
  ASSERT_FALSE(before.empty());
  Exec("DELETE FROM CPC");
  const Result r = Ppto(Run({"--yes"}));
  EXPECT_EQ(r.status, 3) << r.err;
  EXPECT_NE(r.err.find("no period"), std::string::npos) << r.err;
  // The hint can be pasted into a shell: a server's URI is quoted.
  EXPECT_NE(r.err.find("(see `ppto log --db " + ShellWord(db_) + " --budget MUESTRA2025`)"),
            std::string::npos)
      << r.err;
  EXPECT_EQ(r.out.find("rows in PTOM"), std::string::npos) << r.out;
  EXPECT_EQ(Ptom(), before);
  EXPECT_EQ(LastLogLine(),
            "run ended early: the validity window holds no period of the budget's calendar; the "
            "earlier budget is as it was");
}

TEST_F(CliTest, WebRunLogsInsteadOfAskingAndLogShowsIt) {
  Sample();
  ASSERT_EQ(Ppto(Run({"--quiet"})).status, 0);
  const Result r = Ppto(Run({"--web", "--quiet"}));
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");  // a web run asks nothing

  const Result log = Ppto({"log", "--db", db_, "--budget", "muestra2025"});
  EXPECT_EQ(log.status, 0) << log.err;
  // The first run wrote no line: the web run's is the only one, under its
  // header.
  EXPECT_TRUE(std::regex_match(
      log.out, std::regex(RunHeader(1, "stored") + RunHeader(2, "stored") +
                          "Existe Presupuesto Generado - Borrar y Continuar Generacion de "
                          "Presupuesto\n")))
      << log.out;
  EXPECT_EQ(Ppto({"log", "--db", db_, "--budget", "OTHER"}).out, "");
}

TEST_F(CliTest, LogTailAndTraceLinesInUtf8) {
  Sample();
  ASSERT_EQ(Ppto(Run({"--trace", "--quiet"})).status, 0);
  const Result all = Ppto({"log", "--db", db_});
  ASSERT_EQ(all.status, 0) << all.err;
  ASSERT_GT(Lines(all.out), 3) << all.out;
  // The last three lines, under the header of the run they belong to.
  const Result tail = Ppto({"log", "--db", db_, "--tail", "3"});
  EXPECT_EQ(Lines(tail.out), 4);
  const std::string last_lines = tail.out.substr(tail.out.find('\n') + 1);
  EXPECT_EQ(all.out.substr(all.out.size() - last_lines.size()), last_lines);
  EXPECT_EQ(tail.out.substr(0, tail.out.find('\n') + 1), all.out.substr(0, all.out.find('\n') + 1));
  EXPECT_EQ(Ppto({"log", "--db", db_, "--tail", "0"}).status, 2);

  // The engine's texts are in its code page; the log prints them in UTF-8.
  {
    auto s = testing::NewSessionOnFile(db_);
    testing::AddRow(*s, "RRU", {{"MENSAJE", "Agrupaci\xF3n BASE sin conceptos - Revise"}});
  }
  // A line no run wrote (no budget, no start time) is a run of its own.
  EXPECT_EQ(Ppto({"log", "--db", db_, "--tail", "1"}).out,
            "== run 2: lines of no run\nAgrupación BASE sin conceptos - Revise\n");
}

TEST_F(CliTest, OneEmployeeRunRecomputesOnlyThatEmployee) {
  Sample();
  ASSERT_EQ(Ppto(Run({"--quiet"})).status, 0);
  const int64_t rows = Rows("PTOM", "PRESUPUESTO = 'MUESTRA2025'");
  ASSERT_GT(Rows("PTOM", "PRESUPUESTO = 'MUESTRA2025' AND EMPLEADO = 'E001'"), 0);
  Exec("UPDATE HSL SET SALARIO = 100 WHERE EMPLEADO = 'E001'");
  const Result r = Ppto(Run({"--employee", "E001", "--quiet"}));
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(Rows("PTOM", "PRESUPUESTO = 'MUESTRA2025'"), rows);
  EXPECT_EQ(Rows("PTOM",
                 "PRESUPUESTO = 'MUESTRA2025' AND EMPLEADO = 'E001' AND CONCEPTO = '0001' AND "
                 "VALORP = 100"),
            12);
}

TEST_F(CliTest, RunThatCannotTakeItsTransactionExitsWithTwo) {
  // Another writer holds the database file for longer than the run waits.
  const std::string db = Sample(dir_.File("locked.db"));
  std::string why;
  auto writer = OpenDatabase(db, OpenOptions{}, &why);
  ASSERT_NE(writer, nullptr) << why;
  ASSERT_TRUE(writer->Begin());
  ASSERT_GE(writer->Execute("DELETE FROM VSY"), 0);
  const Result r = Ppto({"run", "--db", db, "--budget", kSampleBudget, "--busy-timeout", "200"});
  EXPECT_EQ(r.status, 2) << r.err;
  EXPECT_NE(r.err.find("another process is writing"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("ppto: the run cannot start"), std::string::npos) << r.err;
  writer->Rollback();
}

// Runs `ppto` on a pseudo-terminal, typing `answer` when it asks whether to
// end at a stop message. Returns the exit status; `screen` gets what it showed.
int PptoOnTerminal(const std::vector<std::string>& args, const std::string& answer,
                   std::string* screen) {
  int master = -1;
  const pid_t pid = forkpty(&master, nullptr, nullptr, nullptr);
  if (pid == 0) {
    std::vector<char*> argv;
    std::string cli = PPTO_CLI_PATH;
    argv.push_back(cli.data());
    std::vector<std::string> copy = args;
    for (std::string& a : copy) argv.push_back(a.data());
    argv.push_back(nullptr);
    execv(cli.c_str(), argv.data());
    _exit(127);
  }
  if (pid < 0) return -1;
  bool answered = false;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (std::chrono::steady_clock::now() < deadline) {
    pollfd p{master, POLLIN, 0};
    if (poll(&p, 1, 100) <= 0) continue;
    char buf[4096];
    const ssize_t n = read(master, buf, sizeof buf);
    if (n <= 0) break;  // the program has ended and closed the terminal
    screen->append(buf, static_cast<std::size_t>(n));
    if (!answered && screen->find("[end/CARRY ON]") != std::string::npos) {
      answered = write(master, answer.data(), answer.size()) == static_cast<ssize_t>(answer.size());
    }
  }
  close(master);
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST_F(CliTest, StopMessageOnATerminalEndsTheRunOrCarriesOn) {
  // The failure is made with an SQLite trigger, so this one stays on a file.
  const std::string db = Sample(dir_.File("terminal.db"));
  ASSERT_EQ(Ppto({"run", "--db", db, "--budget", kSampleBudget, "--quiet"}).status, 0);
  const auto ptom = [&] {
    auto s = testing::NewSessionOnFile(db);
    return testing::Dump(*s, "PTOM");
  };
  const auto before = ptom();
  {
    // The structure snapshot cannot be written: the run shows a stop message.
    auto s = testing::NewSessionOnFile(db);
    testing::Exec(*s,
                  "CREATE TRIGGER PTMC_FAILS BEFORE INSERT ON PTMC "
                  "BEGIN SELECT RAISE(ABORT, 'no snapshot today'); END");
  }
  const std::vector<std::string> run = {"run", "--db", db, "--budget", "MUESTRA2025", "--yes"};

  std::string screen;
  EXPECT_EQ(PptoOnTerminal(run, "end\n", &screen), 4) << screen;
  EXPECT_NE(screen.find("stop: "), std::string::npos) << screen;
  EXPECT_NE(screen.find("no snapshot today"), std::string::npos) << screen;
  EXPECT_NE(screen.find("rolled back"), std::string::npos) << screen;
  // The whole failing statement is kept beside the database.
  const std::string clipboard = testing::ReadFile(db + ".clipboard.txt");
  EXPECT_EQ(clipboard.rfind("INSERT INTO PTMC SELECT EMPLEADO, 'MUESTRA2025',", 0), 0u)
      << clipboard;
  EXPECT_EQ(ptom(), before);
  EXPECT_EQ(LastLogLine(db),
            "run ended at a stop message and rolled back; the earlier budget is as it was");

  screen.clear();
  EXPECT_EQ(PptoOnTerminal(run, "\n", &screen), 0) << screen;
  // The progress line was drawn on the terminal, never beyond 100 %, and
  // the stored run leaves it at 100 %.
  const std::regex share("([0-9]+\\.[0-9])%");
  int shares = 0;
  std::string last;
  for (auto it = std::sregex_iterator(screen.begin(), screen.end(), share);
       it != std::sregex_iterator(); ++it, ++shares) {
    last = (*it)[1];
    EXPECT_LE(std::stod(last), 100.0) << screen;
  }
  EXPECT_GT(shares, 0) << screen;
  EXPECT_EQ(last, "100.0") << screen;
}

// Each run under a header from its record, with its lines; --run shows one
// run, numbered as the headers number them.
TEST_F(CliTest, LogSeparatesRunsAndShowsOneByNumber) {
  Sample();
  ASSERT_EQ(Ppto(Run({"--quiet"})).status, 0);     // run 1, writes no line
  ASSERT_EQ(Ppto(Run({"--no"})).status, 3);        // run 2
  ASSERT_EQ(Ppto(Run({"--web", "--quiet"})).status, 0);  // run 3
  ASSERT_EQ(Ppto(Run({"--no"})).status, 3);        // run 4

  const std::string declined =
      RunHeader(2, "declined") + "run declined: the question was answered No; nothing was changed\n";
  const std::string web =
      RunHeader(3, "stored") +
      "Existe Presupuesto Generado - Borrar y Continuar Generacion de Presupuesto\n";
  const std::string declined_again =
      RunHeader(4, "declined") + "run declined: the question was answered No; nothing was changed\n";
  const Result all = Ppto({"log", "--db", db_});
  ASSERT_EQ(all.status, 0) << all.err;
  EXPECT_TRUE(std::regex_match(all.out,
                               std::regex(RunHeader(1, "stored") + declined + web + declined_again)))
      << all.out;

  struct Case {
    Args args;
    std::string wants;  // a regex of the whole output
  };
  const Case cases[] = {
      {{"--run", "3"}, web},
      {{"--run", "4", "--budget", "muestra2025"}, declined_again},
      {{"--run", "2", "--tail", "1"}, declined},
      {{"--run", "1"}, RunHeader(1, "stored")},
      {{"--tail", "2"}, web + declined_again},  // run 1 has none of the last lines
  };
  for (const Case& c : cases) {
    Args args = {"log", "--db", db_};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const Result r = Ppto(args);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(std::regex_match(r.out, std::regex(c.wants))) << c.args[1] << "\n" << r.out;
  }
  const Result beyond = Ppto({"log", "--db", db_, "--run", "5"});
  EXPECT_EQ(beyond.status, 2);
  EXPECT_EQ(beyond.err, "ppto: there is no run 5: the log holds 4 runs\n");
  EXPECT_EQ(Ppto({"log", "--db", db_, "--budget", "OTHER", "--run", "1"}).status, 2);
}

// Runs of two budgets within one second, one budget's run logging between
// two of the other's: each run is one of its own in the log, told apart by
// its id rather than by its budget and start time.
TEST_F(CliTest, LogTellsApartRunsOfTwoBudgetsInOneSecond) {
  Sample();
  ASSERT_EQ(Ppto(Run({"--quiet"})).status, 0);  // run 1
  const Result scenario = Ppto({"scenario", "--db", db_, "--from", kSampleBudget, "--to",
                                "OTRO2025", "--run"});
  ASSERT_EQ(scenario.status, 0) << scenario.err;  // run 2
  const auto run = [&](const char* budget, const char* how) {
    return Ppto({"run", "--db", db_, "--budget", budget, how, "--quiet"}).status;
  };
  ASSERT_EQ(run(kSampleBudget, "--web"), 0);  // run 3
  ASSERT_EQ(run("OTRO2025", "--web"), 0);     // run 4
  ASSERT_EQ(run(kSampleBudget, "--no"), 3);   // run 5
  // As a fast machine runs them: in one second.
  Exec("UPDATE RRU SET FECHA = '2027-01-04 09:30:12'");
  Exec("UPDATE PTOR SET INICIO = '2027-01-04 09:30:12'");

  const std::string existe =
      "Existe Presupuesto Generado - Borrar y Continuar Generacion de Presupuesto\n";
  const std::string declined =
      "run declined: the question was answered No; nothing was changed\n";
  const Result all = Ppto({"log", "--db", db_});
  ASSERT_EQ(all.status, 0) << all.err;
  EXPECT_TRUE(std::regex_match(
      all.out, std::regex(RunHeader(1, "stored") + RunHeader(2, "stored", "OTRO2025") +
                          RunHeader(3, "stored") + existe + RunHeader(4, "stored", "OTRO2025") +
                          existe + RunHeader(5, "declined") + declined)))
      << all.out;
  const Result third = Ppto({"log", "--db", db_, "--run", "3"});
  EXPECT_EQ(third.status, 0) << third.err;
  EXPECT_TRUE(std::regex_match(third.out, std::regex(RunHeader(3, "stored") + existe)))
      << third.out;
  const Result last_of_budget =
      Ppto({"log", "--db", db_, "--budget", kSampleBudget, "--run", "3"});
  EXPECT_TRUE(std::regex_match(last_of_budget.out, std::regex(RunHeader(3, "declined") + declined)))
      << last_of_budget.out;
}

// A database made before log lines carried their run's id: the commands
// that need the tables say how to add the column, `ppto init` adds it, and
// the older lines are shown grouped by budget and start time.
TEST_F(CliTest, InitAddsTheRunIdToAnOlderLog) {
  Sample();
  // In one statement: a test session opened again would add the column.
  Exec("DROP INDEX RRUEJECUCION; ALTER TABLE RRU DROP COLUMN EJECUCION; "
       "INSERT INTO RRU (PROCESO, FECHA, MENSAJE) VALUES ('MUESTRA2025', '2001-01-05 08:00:00', "
       "'an older line')");
  const Result refused = Ppto({"log", "--db", db_});
  EXPECT_EQ(refused.status, 2);
  EXPECT_NE(refused.err.find("table RRU has no column EJECUCION: run `ppto init --db "),
            std::string::npos)
      << refused.err;
  ASSERT_EQ(Ppto({"init", "--db", db_}).status, 0);
  ASSERT_EQ(Ppto(Run({"--quiet"})).status, 0);
  const Result log = Ppto({"log", "--db", db_});
  EXPECT_TRUE(std::regex_match(
      log.out, std::regex("== run 1: budget MUESTRA2025, started 2001-01-05 08:00:00, not "
                          "recorded\nan older line\n" +
                          RunHeader(2, "stored"))))
      << log.out;
}

// What the commands tell the user to type works when pasted into a shell,
// whatever the database is called.
TEST_F(CliTest, HintsCanBePastedIntoAShell) {
  if (testing::OnPostgres()) {
    // A server's name is shown without its password, so the hint cannot be
    // run as it stands; it is quoted all the same.
    const Result r = Ppto({"sample", "--db", db_});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("  ppto run --db '" + ShownName(db_) + "' --budget MUESTRA2025\n"),
              std::string::npos)
        << r.out;
    return;
  }
  const std::string db = dir_.File("it's a budget.db");
  const Result r = Ppto({"sample", "--db", db});
  ASSERT_EQ(r.status, 0) << r.err;
  const std::size_t at = r.out.find("  ppto run --db ");
  ASSERT_NE(at, std::string::npos) << r.out;
  const std::string hint = r.out.substr(at + 7, r.out.find('\n', at) - at - 7);
  const std::string command = std::string(PPTO_CLI_PATH) + " " + hint + " --quiet";
  EXPECT_EQ(WEXITSTATUS(std::system(command.c_str())), 0) << command;
  auto s = testing::NewSessionOnFile(db);
  EXPECT_GT(testing::CountRows(*s, "PTOM"), 0) << command;
}

// A database on a server has no folder: the demo's page goes to the current
// one, and the demo says where.
TEST_F(CliTest, DemoOnAServerSaysWhereItsPageIs) {
  if (!testing::OnPostgres()) GTEST_SKIP() << "a database on a server";
  const Result r = PptoIn(dir_.path(), {"demo", "--db", db_, "--employees", "12"});
  ASSERT_EQ(r.status, 0) << r.err;
  const std::string page = dir_.File("ppto-demo.report.html");
  EXPECT_NE(r.out.find("report:   " + page + " (in the current folder"), std::string::npos)
      << r.out;
  EXPECT_NE(testing::ReadFile(page).find("<svg"), std::string::npos);
  EXPECT_NE(r.out.find("ppto compare --db '" + ShownName(db_) + "'"), std::string::npos) << r.out;
}

}  // namespace
}  // namespace ppto
