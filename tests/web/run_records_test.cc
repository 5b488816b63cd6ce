// Every run from the command line, the demo and the web is kept as a record,
// and the web's "last run" is read from it: rewording the run log cannot
// change what the page reports.
#include <gtest/gtest.h>

#include <string>

#include "host/commands.h"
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
  run.budget = kDemoBudget;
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
    // A developer rewords the run log's lines.
    Exec(*s, "UPDATE RRU SET MENSAJE = 'reworded'");
  }
  last = LastRunOf(db, kDemoBudget);
  EXPECT_EQ(last["outcome"], "declined");
  EXPECT_GT(last["lines"].get<int64_t>(), 0);
}

}  // namespace
}  // namespace ppto::testing
