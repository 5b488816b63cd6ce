// The command line as a new user meets it: the version, the help of each
// command (options with their defaults, the exit statuses), plain words for
// values out of range, and the wait for another writer on every command that
// opens a database.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <string>
#include <vector>

#include "data/storage/database.h"
#include "support/cli.h"
#include "support/test_backend.h"

namespace ppto {
namespace {

using testing::RunCli;

const std::vector<std::string> kCommands = {"init",   "sample", "run",    "demo",   "explain",
                                            "log",    "import", "export", "report", "compare"};

TEST(CliHelp, VersionAndHelpOfEveryCommand) {
  const testing::CliResult version = RunCli({"--version"});
  EXPECT_EQ(version.exit_code, 0);
  EXPECT_EQ(version.out, std::string("ppto ") + PPTO_VERSION + "\n");

  const testing::CliResult top = RunCli({"--help"});
  EXPECT_EQ(top.exit_code, 0);
  EXPECT_EQ(top.out.rfind("ppto: payroll budgets", 0), 0u) << top.out;
  EXPECT_NE(top.out.find("Usage: ppto [OPTIONS] SUBCOMMAND\n"), std::string::npos) << top.out;
  EXPECT_EQ(RunCli({"help"}).out, top.out);

  for (const std::string& command : kCommands) {
    SCOPED_TRACE(command);
    const testing::CliResult help = RunCli({command, "--help"});
    EXPECT_EQ(help.exit_code, 0) << help.err;
    // Named as the user types it, not by the path the program was run from.
    EXPECT_NE(help.out.find("Usage: ppto " + command + " [OPTIONS]"), std::string::npos)
        << help.out;
    EXPECT_EQ(help.out.find(PPTO_CLI_PATH), std::string::npos) << help.out;
    const testing::CliResult same = RunCli({"help", command});
    EXPECT_EQ(same.exit_code, 0);
    EXPECT_EQ(same.out, help.out);

    // Every command opens a database, and says how long it waits for
    // another writer: a run a minute (or, with 0, as long as it takes),
    // the others five seconds.
    const std::string wait = command == "run" ? "(default: 60000 ms; 0: as long as it takes)"
                                              : "(default: 5000 ms)";
    EXPECT_NE(help.out.find("--busy-timeout MS"), std::string::npos) << help.out;
    EXPECT_NE(help.out.find(wait), std::string::npos) << help.out;

    // The help ends with the exit statuses; the commands that run a budget
    // also end early (3) or at a stop message (4).
    const std::size_t statuses = help.out.find("\nExit status:\n  0  done\n  2  ");
    ASSERT_NE(statuses, std::string::npos) << help.out;
    const std::string tail = help.out.substr(statuses);
    const bool runs = command == "run" || command == "demo";
    EXPECT_EQ(tail.find("\n  3  the run ended early") != std::string::npos, runs) << tail;
    EXPECT_EQ(tail.find("\n  4  the run was ended at a stop message") != std::string::npos, runs)
        << tail;
    EXPECT_EQ(std::count(tail.begin(), tail.end(), '\n'), runs ? 6 : 4) << "nothing after:\n"
                                                                        << tail;
  }

  // Defaults and ranges in words, not as CLI11's type descriptions.
  const std::string demo = RunCli({"help", "demo"}).out;
  EXPECT_NE(demo.find("--employees N "), std::string::npos) << demo;
  EXPECT_NE(demo.find("1 to 1000000 (default: 200)"), std::string::npos) << demo;
  EXPECT_NE(demo.find("(default: ppto-demo.db)"), std::string::npos) << demo;
  EXPECT_EQ(demo.find("INT"), std::string::npos) << demo;
  EXPECT_NE(RunCli({"help", "report"}).out.find("(default: concept)"), std::string::npos);

  const testing::CliResult unknown = RunCli({"help", "frobnicate"});
  EXPECT_EQ(unknown.exit_code, 2);
  EXPECT_EQ(unknown.err, "ppto: no command is called 'frobnicate' (see `ppto --help`)\n");
}

TEST(CliHelp, ValuesOutOfRangeAreNamedInPlainWords) {
  struct Case {
    std::vector<std::string> args;
    std::string err;
  };
  const Case cases[] = {
      {{"log", "--db", "x.db", "--tail", "0"},
       "ppto: --tail: 0 is not a whole number of at least 1 (see `ppto log --help`)\n"},
      {{"log", "--db", "x.db", "--run", "-2"},
       "ppto: --run: -2 is not a whole number of at least 1 (see `ppto log --help`)\n"},
      {{"run", "--db", "x.db", "--budget", "B", "--busy-timeout", "-5"},
       "ppto: --busy-timeout: -5 is not a whole number of at least 0 (see `ppto run --help`)\n"},
      {{"report", "--db", "x.db", "--budget", "B", "--busy-timeout", "1.5"},
       "ppto: --busy-timeout: 1.5 is not a whole number of at least 0 (see `ppto report "
       "--help`)\n"},
      {{"demo", "--employees", "0"},
       "ppto: --employees: 0 is not a whole number from 1 to 1000000 (see `ppto demo --help`)\n"},
      {{"demo", "--employees", "1000001"},
       "ppto: --employees: 1000001 is not a whole number from 1 to 1000000 (see `ppto demo "
       "--help`)\n"},
      {{"log", "--db", "x.db", "--tail", "many"},
       "ppto: --tail: many is not a whole number of at least 1 (see `ppto log --help`)\n"},
      {{"log", "--db", "x.db", "--tail", "99999999999"},
       "ppto: --tail: 99999999999 is not a whole number of at least 1 (see `ppto log "
       "--help`)\n"},
  };
  for (const Case& c : cases) {
    const testing::CliResult r = RunCli(c.args);
    EXPECT_EQ(r.exit_code, 2) << c.err;
    EXPECT_EQ(r.err, c.err);
  }
}

// A writer holds the database: each command that writes gives up after the
// wait it was given, not after its default of five seconds.
TEST(CliHelp, BusyTimeoutReachesEveryCommandThatWrites) {
  if (testing::OnPostgres()) GTEST_SKIP() << "a test of SQLite's file lock";
  const std::string dir = testing::TempFolder();
  const std::string db = dir + "/budget.db";
  ASSERT_EQ(RunCli({"init", "--db", db}).exit_code, 0);
  const std::string csv = dir + "/CPT.csv";
  std::ofstream(csv) << "CONCEPTO\n0001\n";
  std::string why;
  auto writer = OpenDatabase(db, OpenOptions{}, &why);
  ASSERT_NE(writer, nullptr) << why;
  ASSERT_TRUE(writer->Begin());
  ASSERT_GE(writer->Execute("DELETE FROM VSY"), 0);

  const std::vector<std::vector<std::string>> commands = {
      {"init", "--db", db},
      {"sample", "--db", db},
      {"import", "--db", db, csv},
      {"demo", "--db", db, "--employees", "5"},
  };
  for (std::vector<std::string> args : commands) {
    args.insert(args.end(), {"--busy-timeout", "200"});
    const auto start = std::chrono::steady_clock::now();
    const testing::CliResult r = RunCli(args);
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_EQ(r.exit_code, 2) << args[0] << ": " << r.err;
    EXPECT_NE(r.err.find("locked"), std::string::npos) << args[0] << ": " << r.err;
    EXPECT_LT(seconds, 3.0) << args[0];
  }
  writer->Rollback();
}

}  // namespace
}  // namespace ppto
