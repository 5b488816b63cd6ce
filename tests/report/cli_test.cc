// The commands through the ppto program itself: they are on its command line,
// print to its standard output and end it with their status.
#include <gtest/gtest.h>

#include "report_fixture.h"

namespace ppto {
namespace {

TEST(PptoProgram, RunsTheUserCommands) {
  const std::string& db = testing::DemoDatabase();
  const std::string dir = testing::ScratchDir();
  int status = -1;
  const std::string csv =
      testing::Shell(std::string(PPTO_CLI_PATH) + " report --db " + testing::ShellQuoted(db) +
                         " --budget " + kDemoBudget + " --format csv",
                     &status);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(
      csv,
      testing::RunUser({"report", "--db", db, "--budget", kDemoBudget, "--format", "csv"}).out);

  testing::WriteFile(dir + "/CPT.csv", "CONCEPTO,DESCRIPCION\n0001,ok\n00002,too long\n");
  const std::string empty = testing::EmptyDatabase(dir);
  const std::string err =
      testing::Shell(std::string(PPTO_CLI_PATH) + " import --db " + testing::ShellQuoted(empty) +
                         " " + dir + "/CPT.csv 2>&1 >/dev/null",
                     &status);
  EXPECT_EQ(status, kExitUsage);
  EXPECT_EQ(err,
            "ppto: CPT.csv, line 3, column CONCEPTO, value '00002': longer than the column's 4 "
            "characters; nothing loaded from CPT.csv\n");
}

}  // namespace
}  // namespace ppto
