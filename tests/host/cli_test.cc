// The `ppto` program as a user runs it: exit statuses, the reasons it gives
// and the effects on the database.
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "host/sample.h"
#include "support/fixture.h"
#include "temp_dir.h"

namespace ppto {
namespace {

struct Result {
  int status = -1;
  std::string out;
  std::string err;
};

class CliTest : public ::testing::Test {
 protected:
  // Runs `ppto <args>` with no terminal: input from /dev/null, output to files.
  Result Ppto(const std::string& args) {
    const std::string out = dir_.File("out.txt");
    const std::string err = dir_.File("err.txt");
    const std::string command =
        std::string(PPTO_CLI_PATH) + " " + args + " </dev/null >" + out + " 2>" + err;
    const int raw = std::system(command.c_str());
    Result r;
    r.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    r.out = testing::ReadFile(out);
    r.err = testing::ReadFile(err);
    return r;
  }

  std::string SampleDb() {
    const std::string db = dir_.File("sample.db");
    const Result r = Ppto("sample --db " + db);
    EXPECT_EQ(r.status, 0) << r.err;
    return db;
  }

  int64_t Rows(const std::string& db, const std::string& table, const std::string& where = "") {
    auto s = testing::NewSessionOnFile(db);
    return testing::CountRows(*s, table, where);
  }

  testing::TempDir dir_;
};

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
  const std::string sample = SampleDb();

  struct Case {
    std::string args;
    std::string says;  // part of the reason on stderr
  };
  const Case cases[] = {
      {"run --db " + sample + " --budget NOPE", "budget NOPE is not in PTO"},
      {"run --db " + junk + " --budget B", "not a usable database"},
      {"run --db " + empty + " --budget B", "ppto init"},
      {"run --db " + missing + " --budget B", "ppto init"},
      {"log --db " + empty, "ppto init"},
      {"run --db " + sample, "--budget"},
      {"run --db " + sample + " --budget MUESTRA2025 --employee E001 --office O1", "excludes"},
      {"run --db " + sample + " --budget MUESTRA2025 --yes --no", "excludes"},
      {"run --db " + sample + " --budget MUESTRA2025 --employee E999", "employee E999"},
      {"frobnicate", ""},
  };
  for (const Case& c : cases) {
    const Result r = Ppto(c.args);
    EXPECT_EQ(r.status, 2) << c.args << "\n" << r.err;
    EXPECT_NE(r.err.find(c.says), std::string::npos) << c.args << "\n" << r.err;
    EXPECT_EQ(Lines(r.err), 1) << c.args << "\n" << r.err;
  }
  // A mistyped name leaves no empty database behind.
  EXPECT_FALSE(std::filesystem::exists(missing));
  EXPECT_EQ(Ppto("--help").status, 0);
}

TEST_F(CliTest, InitIsIdempotentAndMakesADatabaseUsable) {
  const std::string db = dir_.File("new.db");
  for (int i = 0; i < 2; ++i) {
    const Result r = Ppto("init --db " + db);
    EXPECT_EQ(r.status, 0) << r.err;
  }
  const Result r = Ppto("run --db " + db + " --budget B");
  EXPECT_EQ(r.status, 2);
  EXPECT_NE(r.err.find("budget B is not in PTO"), std::string::npos) << r.err;
}

TEST_F(CliTest, NormalRunExitsWithZeroAndSummarises) {
  const std::string db = SampleDb();
  const Result r = Ppto("run --db " + db + " --budget MUESTRA2025");
  EXPECT_EQ(r.status, 0) << r.err;
  const int64_t rows = Rows(db, "PTOM", "PRESUPUESTO = 'MUESTRA2025'");
  EXPECT_EQ(rows, kSampleActiveEmployees * 2 * 12);
  EXPECT_NE(r.out.find("budget MUESTRA2025: " + std::to_string(rows) + " rows in PTOM"),
            std::string::npos)
      << r.out;
  // Not a terminal: no progress line.
  EXPECT_EQ(r.err, "");

  const Result quiet = Ppto("run --db " + db + " --budget MUESTRA2025 --yes --quiet");
  EXPECT_EQ(quiet.status, 0) << quiet.err;
  EXPECT_EQ(quiet.out, "");
  EXPECT_EQ(Rows(db, "PTOM", "PRESUPUESTO = 'MUESTRA2025'"), rows);
}

TEST_F(CliTest, DeclinedRunExitsWithThreeAndKeepsTheEarlierBudget) {
  const std::string db = SampleDb();
  ASSERT_EQ(Ppto("run --db " + db + " --budget MUESTRA2025 --quiet").status, 0);
  const auto before = [&] {
    auto s = testing::NewSessionOnFile(db);
    return testing::Dump(*s, "PTOM");
  }();
  ASSERT_FALSE(before.empty());

  for (const char* how : {"--no", ""}) {  // no terminal and no flag answers No too
    const Result r = Ppto("run --db " + db + " --budget MUESTRA2025 " + how);
    EXPECT_EQ(r.status, 3) << how << "\n" << r.err;
    EXPECT_NE(r.err.find("Existe Presupuesto Generado - Borrar y Continuar ?"), std::string::npos)
        << r.err;
    EXPECT_NE(r.err.find("not carried on"), std::string::npos) << r.err;
    auto s = testing::NewSessionOnFile(db);
    EXPECT_EQ(testing::Dump(*s, "PTOM"), before);
  }
}

TEST_F(CliTest, RunWithoutPeriodsExitsWithThree) {
  const std::string db = SampleDb();
  {
    auto s = testing::NewSessionOnFile(db);
    testing::Exec(*s, "DELETE FROM CPC");
  }
  const Result r = Ppto("run --db " + db + " --budget MUESTRA2025");
  EXPECT_EQ(r.status, 3) << r.err;
  EXPECT_NE(r.err.find("no period"), std::string::npos) << r.err;
}

TEST_F(CliTest, WebRunLogsInsteadOfAskingAndLogShowsIt) {
  const std::string db = SampleDb();
  ASSERT_EQ(Ppto("run --db " + db + " --budget MUESTRA2025 --quiet").status, 0);
  const Result r = Ppto("run --db " + db + " --budget MUESTRA2025 --web --quiet");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");  // a web run asks nothing

  const Result log = Ppto("log --db " + db + " --budget muestra2025");
  EXPECT_EQ(log.status, 0) << log.err;
  EXPECT_EQ(log.out,
            "Existe Presupuesto Generado - Borrar y Continuar Generacion de Presupuesto\n");
  EXPECT_EQ(Ppto("log --db " + db + " --budget OTHER").out, "");
}

TEST_F(CliTest, LogTailAndTraceLinesInUtf8) {
  const std::string db = SampleDb();
  ASSERT_EQ(Ppto("run --db " + db + " --budget MUESTRA2025 --trace --quiet").status, 0);
  const Result all = Ppto("log --db " + db);
  ASSERT_EQ(all.status, 0) << all.err;
  ASSERT_GT(Lines(all.out), 3) << all.out;
  const Result tail = Ppto("log --db " + db + " --tail 3");
  EXPECT_EQ(Lines(tail.out), 3);
  EXPECT_EQ(all.out.substr(all.out.size() - tail.out.size()), tail.out);
  EXPECT_EQ(Ppto("log --db " + db + " --tail 0").status, 2);

  // The engine's texts are in its code page; the log prints them in UTF-8.
  {
    auto s = testing::NewSessionOnFile(db);
    testing::AddRow(*s, "RRU", {{"MENSAJE", "Agrupaci\xF3n BASE sin conceptos - Revise"}});
  }
  EXPECT_EQ(Ppto("log --db " + db + " --tail 1").out, "Agrupación BASE sin conceptos - Revise\n");
}

TEST_F(CliTest, OneEmployeeRunRecomputesOnlyThatEmployee) {
  const std::string db = SampleDb();
  ASSERT_EQ(Ppto("run --db " + db + " --budget MUESTRA2025 --quiet").status, 0);
  const int64_t rows = Rows(db, "PTOM", "PRESUPUESTO = 'MUESTRA2025'");
  const int64_t e001 = Rows(db, "PTOM", "PRESUPUESTO = 'MUESTRA2025' AND EMPLEADO = 'E001'");
  ASSERT_GT(e001, 0);
  {
    auto s = testing::NewSessionOnFile(db);
    testing::Exec(*s, "UPDATE HSL SET SALARIO = 100 WHERE EMPLEADO = 'E001'");
  }
  const Result r = Ppto("run --db " + db + " --budget MUESTRA2025 --employee E001 --quiet");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(Rows(db, "PTOM", "PRESUPUESTO = 'MUESTRA2025'"), rows);
  EXPECT_EQ(Rows(db, "PTOM",
                 "PRESUPUESTO = 'MUESTRA2025' AND EMPLEADO = 'E001' AND CONCEPTO = '0001' AND "
                 "VALORP = 100"),
            12);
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
  const std::string db = SampleDb();
  ASSERT_EQ(Ppto("run --db " + db + " --budget MUESTRA2025 --quiet").status, 0);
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

  screen.clear();
  EXPECT_EQ(PptoOnTerminal(run, "\n", &screen), 0) << screen;
  // The progress line was drawn on the terminal.
  EXPECT_NE(screen.find("%"), std::string::npos) << screen;
}

}  // namespace
}  // namespace ppto
