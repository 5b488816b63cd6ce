// Every run from the command line, the demo and the web is kept as a record,
// and the web's "last run" is read from it: rewording the run log cannot
// change what the page reports.
#include <gtest/gtest.h>

#include <string>

#include "host/commands.h"
#include "service/budget.h"
#include "service/run_record.h"
#include "support/cli.h"
#include "web/api.h"
#include "web_fixture.h"

namespace ppto::testing {
namespace {

using nlohmann::json;

json LastRunOf(const std::string& db, const std::string& budget) {
  auto s = NewSessionOnFile(db);
  const ApiAnswer a = BudgetsAnswer(*s);
  EXPECT_EQ(a.status, 200) << a.body;
  const json answer = json::parse(a.body);
  for (const json& b : answer["budgets"]) {
    if (b["code"] == budget) return b["last_run"];
  }
  ADD_FAILURE() << "no budget " << budget << " in " << a.body;
  return nullptr;
}

TEST(RunRecords, EveryRunIsRecordedAndTheWebReadsTheRecord) {
  const std::string db = NewDemoDatabase(ScratchDir(), 6);
  RunArgs run;
  run.db = db;
  run.request.budget = kDemoBudget;
  run.yes = true;
  run.quiet = true;
  ASSERT_EQ(RunCommand(run), kExitOk);
  json last = LastRunOf(db, kDemoBudget);
  EXPECT_EQ(last["outcome"], "stored");
  EXPECT_EQ(last["host"], "cli");

  run.yes = false;
  run.no = true;
  ASSERT_EQ(RunCommand(run), kExitEndedEarly);
  {
    auto s = NewSessionOnFile(db);
    EXPECT_EQ(CountRows(*s, "PTOR", "PRESUPUESTO = 'PPTO2027'"), 2);
    EXPECT_EQ(CountRows(*s, "PTOR", "RESULTADO = 'declined' AND ANFITRION = 'cli'"), 1);
    // A developer rewords the run log's lines, into words of another end.
    Exec(*s, "UPDATE RRU SET MENSAJE = 'run stored from the web workspace in 9.9 s'");
  }
  last = LastRunOf(db, kDemoBudget);
  EXPECT_EQ(last["outcome"], "declined");
  EXPECT_NE(last["seconds"], 9.9);
  EXPECT_GT(last["lines"].get<int64_t>(), 0);
  // So does the log's header of the run.
  const CliResult log = RunCli({"log", "--db", db, "--budget", kDemoBudget, "--tail", "1"});
  EXPECT_EQ(log.exit_code, kExitOk) << log.err;
  EXPECT_NE(log.out.find(", host cli, "), std::string::npos) << log.out;
  EXPECT_NE(log.out.find(", declined, "), std::string::npos) << log.out;

  // A run whose program is killed leaves its record as the run opened it.
  {
    auto s = NewSessionOnFile(db);
    std::string error;
    ASSERT_TRUE(LoadBudget(*s, kDemoBudget, &error)) << error;
    RunRecordFields fields;
    fields.host = "cli";
    ASSERT_GT(OpenRunRecord(*s, fields), 0);
  }
  last = LastRunOf(db, kDemoBudget);
  EXPECT_EQ(last["outcome"], "running");
  EXPECT_EQ(last["seconds"], nullptr);
  const CliResult shown = RunCli({"log", "--db", db, "--budget", kDemoBudget});
  EXPECT_NE(
      shown.out.find(", host cli, started " + last["started"].get<std::string>() + ", running\n"),
      std::string::npos)
      << shown.out;
}

}  // namespace
}  // namespace ppto::testing
