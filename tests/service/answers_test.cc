// Kept answers: the same pivot as a fresh aggregate, served as kept while
// the budget is unchanged, and never the budget as it was once a run (of
// this process or another), a scenario or a change of its header has
// changed it.
#include "service/answers.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "report/import.h"
#include "service/run.h"
#include "service/scenario.h"
#include "support/fixture.h"

namespace ppto::testing {
namespace {

// Everything a reader is shown of a pivot.
auto Shown(const Pivot& p) {
  std::vector<std::tuple<std::string, std::string, bool, std::vector<double>, double>> rows;
  for (const PivotRow& r : p.rows) rows.emplace_back(r.key, r.label, r.office, r.cells, r.total);
  return std::tuple(p.budget.code, p.budget.description, p.columns, p.column_labels, rows,
                    p.column_totals, p.grand_total, p.ledger_rows);
}

// Two employees paid a salary (SB) and a fixed amount (TR), in budget A24.
class KeptAnswers : public ::testing::Test {
 protected:
  void SetUp() override {
    session_ = NewSession();
    Session& s = *session_;
    BuildTinyCompany(s);
    AddRow(s, "PTO", {{"PRESUPUESTO", "A24"}, {"COMPANIA", "C1"}, {"FIV", "2024-01-01"},
                      {"FFV", "2024-12-31"}});
    for (const char* c : {"SB", "TR"}) AddRow(s, "CPT", {{"CONCEPTO", c}});
    SetVar(s, "SB", "PTO:TipoPL", "M");
    SetVar(s, "TR", "PTO:TipoPL", "V");
    SetVar(s, "TR", "PTO:VALORACT", "10000");
    for (const char* c : {"SB", "TR"}) {
      SetVar(s, c, "Pto:Distribuir", "");
      AddRow(s, "PTOI", {{"CODIGO", std::string("A.") + c}, {"PRESUPUESTO", "A24"},
                         {"ORDEN", "1"}, {"CONCEPTO", c}, {"POLITICA", "LPP01"},
                         {"PTOV", std::string(c) == "SB" ? "GEN" : ""},
                         {"TP_ITEM", "CONCEPTOS"}, {"CNSPTIP", std::string("A.") + c},
                         {"F_INICIAL", "2024-01-01"}, {"F_FINAL", "2024-12-31"}});
    }
    AddEmployee(s, "E1", 1000);
    AddEmployee(s, "E2", 1500);
    // The general raise a scenario changes (none: FACTOR 0).
    AddRow(s, "PTOV", {{"PRESUPUESTO", "A24"}, {"PORESTRUCTURA", "0"}, {"CODIGO", "GEN"},
                       {"TPFACTOR", "F"}, {"FACTOR", "0"}, {"F_INICIAL", "2024-01-01"},
                       {"F_FINAL", "2024-12-31"}});
    Run("A24");
  }

  void Run(const std::string& budget) {
    RunRequest r;
    r.budget = budget;
    r.web = true;
    const RunResult result = RunBudget(s(), r);
    ASSERT_EQ(result.outcome, Session::RunOutcome::kStored) << budget << ": " << result.error;
  }

  // A scenario of A24 under `code`, run.
  void RunScenario(const std::string& code) {
    ScenarioPlan plan;
    plan.from = "A24";
    plan.to = code;
    ScenarioResult made;
    std::string error;
    ASSERT_EQ(CreateScenario(s(), plan, &made, &error), Refusal::kNone) << error;
    Run(code);
  }

  // The kept answer, checked against a fresh aggregate of what is stored now.
  std::shared_ptr<const Pivot> Checked(std::string_view budget, Dimension by = Dimension::kConcept,
                                       Measure m = Measure::kValue) {
    std::string error;
    std::shared_ptr<const Pivot> kept = cache_.Get(s(), budget, by, m, &error);
    EXPECT_TRUE(kept) << error;
    Pivot fresh;
    EXPECT_TRUE(BuildPivot(s(), budget, by, m, &fresh, &error)) << error;
    if (kept) {
      EXPECT_EQ(Shown(*kept), Shown(fresh));
    }
    return kept;
  }

  Session& s() { return *session_; }
  std::unique_ptr<Session> session_;
  AnswerCache cache_;
};

TEST_F(KeptAnswers, AreTheFreshAggregateAndAreBuiltOnceWhileTheBudgetIsUnchanged) {
  const std::vector<std::pair<Dimension, Measure>> asked = {
      {Dimension::kConcept, Measure::kValue},  {Dimension::kConcept, Measure::kHours},
      {Dimension::kMonth, Measure::kValue},    {Dimension::kCostCenter, Measure::kValue},
      {Dimension::kEmployee, Measure::kValue}, {Dimension::kConcept, Measure::kHeadcount}};
  for (const auto& [by, m] : asked) {
    const auto first = Checked("A24", by, m);
    const auto again = Checked("a24", by, m);  // codes are compared blind to case
    EXPECT_EQ(first, again) << DimensionName(by) << " " << MeasureName(m);
  }
  EXPECT_EQ(cache_.counts().builds, static_cast<int64_t>(asked.size()));
  EXPECT_EQ(cache_.counts().hits, static_cast<int64_t>(asked.size()));
  std::string error;
  EXPECT_FALSE(cache_.Get(s(), "NOPE", Dimension::kConcept, Measure::kValue, &error));
  EXPECT_NE(error.find("not in PTO"), std::string::npos) << error;
}

TEST_F(KeptAnswers, ARunOfThisProcessChangesTheAnswer) {
  const auto before = Checked("A24");
  Exec(s(), "UPDATE VPC SET VALOR = '12000' WHERE CONCEPTO = 'TR' AND VARIABLE = 'PTO:VALORACT'");
  EXPECT_EQ(Checked("A24"), before);  // nothing stored has changed yet
  Run("A24");
  const auto after = Checked("A24");
  EXPECT_NE(after->grand_total, before->grand_total);
}

// Another process's run is told by the budget's record in PTOR: while it
// says running, its rows may be committed at any moment, so nothing is
// served as kept; once it has ended, its answer is built and kept again.
TEST_F(KeptAnswers, ARunOfAnotherProcessIsToldByItsRecord) {
  const auto before = Checked("A24");
  AddRow(s(), "PTOR", {{"PRESUPUESTO", "A24"}, {"RESULTADO", "running"}});
  Exec(s(), "UPDATE PTOM SET VALORP = VALORP + 1 WHERE PRESUPUESTO = 'A24'");
  const int64_t builds = cache_.counts().builds;
  const auto during = Checked("A24");
  const auto again = Checked("A24");
  EXPECT_EQ(during->grand_total, before->grand_total + static_cast<double>(before->ledger_rows));
  EXPECT_NE(during, again);  // built for each request
  Exec(s(), "UPDATE PTOR SET RESULTADO = 'stored' WHERE RESULTADO = 'running'");
  const auto ended = Checked("A24");
  EXPECT_EQ(Checked("A24"), ended);
  EXPECT_EQ(cache_.counts().builds, builds + 3);
}

// This process's own run, recorded as running, leaves the answers kept
// until it settles; a run of another process waiting for its turn meanwhile
// does not (it may commit before this one's record is complete).
TEST_F(KeptAnswers, ARunOfThisProcessInFlightKeepsThemUntilAnotherOneIsRecorded) {
  const auto before = Checked("A24");
  auto write = std::make_unique<BudgetWrite>("A24");
  AddRow(s(), "PTOR", {{"PRESUPUESTO", "A24"}, {"RESULTADO", "running"}});
  write->Opened(CountRows(s(), "PTOR"));  // ids are given in order
  EXPECT_EQ(Checked("A24"), before);
  AddRow(s(), "PTOR", {{"PRESUPUESTO", "A24"}, {"RESULTADO", "running"}});
  const auto first = Checked("A24");
  EXPECT_NE(Checked("A24"), first);  // built for each request
  Exec(s(), "DELETE FROM PTOR WHERE EJECUCION = " + std::to_string(CountRows(s(), "PTOR")));
  EXPECT_EQ(Checked("A24"), before);  // the stamp it was kept under again
  write->Settle();                    // committed: built again
  EXPECT_NE(Checked("A24"), before);
  write.reset();
  EXPECT_EQ(cache_.counts().builds, 4);
}

TEST_F(KeptAnswers, AScenarioAndAChangedHeaderChangeTheAnswer) {
  AddRow(s(), "PTO", {{"PRESUPUESTO", "S24"}, {"DESCRIPCION", "empty"}, {"COMPANIA", "C1"},
                      {"FIV", "2024-01-01"}, {"FFV", "2024-12-31"}});
  EXPECT_TRUE(Checked("S24")->rows.empty());
  // The empty budget removed and made again as a scenario of A24, then run.
  Exec(s(), "DELETE FROM PTO WHERE PRESUPUESTO = 'S24'");
  ScenarioPlan plan;
  plan.from = "A24";
  plan.to = "S24";
  plan.raise = 10;
  ScenarioResult made;
  std::string error;
  ASSERT_EQ(CreateScenario(s(), plan, &made, &error), Refusal::kNone) << error;
  EXPECT_NE(Checked("S24")->budget.description, "empty");
  Run("S24");
  EXPECT_GT(Checked("S24")->grand_total, Checked("A24")->grand_total);

  // A window changed by hand changes the months.
  const auto year = Checked("A24");
  Exec(s(), "UPDATE PTO SET FFV = '2024-06-30' WHERE PRESUPUESTO = 'A24'");
  EXPECT_NE(Checked("A24"), year);
}

// An import tells this process's caches nothing: its count in PTOC does,
// as it would for any process reading the database. So does a scenario
// deleted and made again by hand under the same header.
TEST_F(KeptAnswers, AnImportAndADeletedScenarioAreToldByTheStoredCount) {
  const auto before = Checked("A24");
  const ImportResult imported = ImportCsvText(
      s(), "PTOM.csv",
      "PRESUPUESTO,CONSECUTIVO,ANO,MES,EMPLEADO,CONCEPTO,VALORP\nA24,X1,2024,1,E1,TR,7\n");
  ASSERT_TRUE(imported.ok) << imported.error;
  const auto after = Checked("A24");
  EXPECT_EQ(after->grand_total, before->grand_total + 7);
  EXPECT_EQ(Checked("A24"), after);  // kept again under the new count

  RunScenario("S24");
  std::string error;
  const auto scenario = Checked("S24");
  ASSERT_FALSE(scenario->rows.empty());
  PtoRecord header;
  ASSERT_TRUE(s().Send(header, "SELECT * FROM PTO WHERE PTO.PRESUPUESTO = 'S24'"));
  ASSERT_TRUE(s().Fetch(header));
  while (s().Fetch(header)) {
  }
  DeletedBudget deleted;
  ASSERT_EQ(DeleteScenario(s(), "S24", &deleted, &error), Refusal::kNone) << error;
  s().pto = header;
  ASSERT_TRUE(s().Insert(s().pto));
  EXPECT_TRUE(Checked("S24")->rows.empty());
}

TEST_F(KeptAnswers, KeepNoMoreThanTheirBoundAndDropTheLeastRecentlyUsed) {
  RunScenario("S24");
  std::string error;
  // Room for two concept pivots of this company (every one is as large).
  AnswerCache two(2 * KeptBytes(*Checked("A24")) + 1);
  auto ask = [&](const char* budget, Measure m) {
    ASSERT_TRUE(two.Get(s(), budget, Dimension::kConcept, m, &error)) << error;
  };
  ask("A24", Measure::kValue);
  ask("A24", Measure::kHours);
  ask("S24", Measure::kValue);  // pushes out A24's values
  ask("A24", Measure::kHours);
  ask("A24", Measure::kValue);
  EXPECT_EQ(two.counts().hits, 1);
  EXPECT_EQ(two.counts().builds, 4);
  // An answer larger than half the room is built for each request.
  AnswerCache tiny(KeptBytes(*Checked("A24")));
  ASSERT_TRUE(tiny.Get(s(), "A24", Dimension::kConcept, Measure::kValue, &error));
  ASSERT_TRUE(tiny.Get(s(), "A24", Dimension::kConcept, Measure::kValue, &error));
  EXPECT_EQ(tiny.counts().builds, 2);
}

}  // namespace
}  // namespace ppto::testing
