// What an analyst runs on a budget: the demo, a dry run and an explanation,
// none of which may change what is stored unless it is meant to.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "support/cli.h"
#include "support/fixture.h"

namespace ppto {
namespace {

std::string FileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

class UserCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    db_ = testing::TempFolder() + "/demo.db";
    const testing::CliResult demo = testing::RunCli({"demo", "--db", db_, "--employees", "40"});
    ASSERT_EQ(demo.exit_code, 0) << demo.err;
    demo_out_ = demo.out;
  }
  std::string db_;
  std::string demo_out_;
};

TEST_F(UserCommands, DemoRunsItsBudgetAndShowsWhereThingsAre) {
  EXPECT_NE(demo_out_.find("Salario b\xC3\xA1sico"), std::string::npos) << demo_out_;
  EXPECT_NE(demo_out_.find("Total"), std::string::npos);
  EXPECT_NE(demo_out_.find("report:   " + db_ + ".report.html"), std::string::npos) << demo_out_;
  EXPECT_NE(FileBytes(db_ + ".report.html").find("<svg"), std::string::npos);
  // A second demo reuses the company and replaces the budget.
  const testing::CliResult again = testing::RunCli({"demo", "--db", db_});
  EXPECT_EQ(again.exit_code, 0) << again.err;
  EXPECT_NE(again.out.find("already holds the demo company"), std::string::npos);
}

TEST_F(UserCommands, DryRunAndExplainLeaveTheDatabaseByteIdentical) {
  // The scenario budget emptied, so that the dry run has rows to compute
  // and store none of.
  int64_t scenario_rows = 0;
  {
    auto s = testing::NewSessionOnFile(db_);
    testing::Exec(*s, "DELETE FROM PTOM WHERE PRESUPUESTO = 'PPTO2027P'");
    scenario_rows = testing::CountRows(*s, "PTOM", "PRESUPUESTO = 'PPTO2027P'");
  }
  ASSERT_EQ(scenario_rows, 0);
  const std::string emptied = FileBytes(db_);
  const testing::CliResult dry =
      testing::RunCli({"run", "--db", db_, "--budget", "PPTO2027P", "--dry-run", "--yes"});
  EXPECT_EQ(dry.exit_code, 0) << dry.err;
  EXPECT_NE(dry.out.find("dry run: nothing stored"), std::string::npos) << dry.out;
  EXPECT_NE(dry.out.find("Cesant\xC3\xAD" "as"), std::string::npos) << dry.out;

  const testing::CliResult explain = testing::RunCli(
      {"explain", "--db", db_, "--budget", "PPTO2027", "--employee", "E000006", "--concept", "0001"});
  EXPECT_EQ(explain.exit_code, 0) << explain.err;
  // The values of the concept, then how they came about: the item, the
  // policy's computation and every stored row.
  EXPECT_NE(explain.out.find("concept 0001 Salario b\xC3\xA1sico: 12 periods"), std::string::npos)
      << explain.out;
  EXPECT_NE(explain.out.find("---Inicia Liquidacion del Concepto 0001 Para Empleado E000006"),
            std::string::npos);
  EXPECT_NE(explain.out.find("Grabando PTOM del Concepto 0001"), std::string::npos);
  EXPECT_EQ(explain.out.find("concept 0002"), std::string::npos);
  EXPECT_EQ(FileBytes(db_), emptied);

  // The dry run computed the scenario budget (its summary shows it) but
  // stored none of it.
  auto s = testing::NewSessionOnFile(db_);
  EXPECT_EQ(testing::CountRows(*s, "PTOM", "PRESUPUESTO = 'PPTO2027P'"), 0);
}

// The explanation is of the complete run: an item valid for nine months
// shows the nine months the run stores, not the whole year a one-employee
// run would give it.
TEST_F(UserCommands, ExplainShowsWhatTheCompleteRunStores) {
  {
    auto s = testing::NewSessionOnFile(db_);
    testing::Exec(*s, "UPDATE PTOI SET F_INICIAL = '2027-04-01' WHERE CODIGO = 'A0002'");
  }
  const testing::CliResult run = testing::RunCli({"run", "--db", db_, "--budget", "PPTO2027", "--yes"});
  ASSERT_EQ(run.exit_code, 0) << run.err;
  const testing::CliResult explain = testing::RunCli(
      {"explain", "--db", db_, "--budget", "PPTO2027", "--employee", "E000002", "--concept", "0002"});
  EXPECT_EQ(explain.exit_code, 0) << explain.err;
  EXPECT_NE(explain.out.find("concept 0002 Auxilio de transporte: 9 periods, total 1530900"),
            std::string::npos)
      << explain.out;
  EXPECT_NE(explain.out.find("the values are those the complete run stores"), std::string::npos);
  auto s = testing::NewSessionOnFile(db_);
  EXPECT_EQ(testing::CountRows(*s, "PTOM",
                               "PRESUPUESTO = 'PPTO2027' AND EMPLEADO = 'E000002' AND CONCEPTO = '0002'"),
            9);
}

TEST_F(UserCommands, ExplainNamesAnUnknownEmployee) {
  const testing::CliResult r = testing::RunCli(
      {"explain", "--db", db_, "--budget", "PPTO2027", "--employee", "NOBODY"});
  EXPECT_EQ(r.exit_code, 2);
  EXPECT_NE(r.err.find("NOBODY"), std::string::npos) << r.err;
}

}  // namespace
}  // namespace ppto
