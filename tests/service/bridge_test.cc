// The bridge from a starting point to a budget: steps worked out on paper for
// a small company, steps that add up to `compare`'s difference on the demo,
// and a database left as it was.
#include "service/bridge.h"

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <tuple>
#include <vector>

#include "demo/demo_company.h"
#include "report/compare.h"
#include "report/report_fixture.h"
#include "service/run.h"
#include "support/fixture.h"

namespace ppto::testing {
namespace {

// Every table a bridge could touch, row by row.
std::vector<std::string> Everything(Session& s) {
  std::vector<std::string> rows;
  for (const char* table : {"PTO", "PTOI", "PTOV", "PTOE", "PTOM", "PTMC", "EMP", "HSL", "VSV",
                            "VPC", "RRU", "PTOR"}) {
    for (std::string& r : Dump(s, table)) rows.push_back(std::string(table) + ": " + r);
  }
  return rows;
}

void Store(Session& s, const std::string& budget) {
  RunRequest r;
  r.budget = budget;
  r.web = true;
  const RunResult result = RunBudget(s, r);
  ASSERT_EQ(result.outcome, Session::RunOutcome::kStored) << budget << ": " << result.error;
}

Bridge MakeBridge(Session& s, const std::string& budget, const std::string& from,
                  Dimension by = Dimension::kConcept) {
  Bridge b;
  std::string error;
  BridgeRequest r;
  r.budget = budget;
  r.from = from;
  r.by = by;
  EXPECT_EQ(BuildBridge(s, r, &b, &error), Refusal::kNone) << error;
  return b;
}

double StepTotal(const Bridge& b, BridgeStepKind kind) {
  for (const BridgeStep& step : b.steps) {
    if (step.kind == kind) return step.total;
  }
  ADD_FAILURE() << "no step " << BridgeStepName(kind);
  return 0;
}

double StepAt(const Bridge& b, BridgeStepKind kind, const std::string& key) {
  for (std::size_t i = 0; i < b.keys.size(); ++i) {
    if (b.keys[i] != key) continue;
    for (const BridgeStep& step : b.steps) {
      if (step.kind == kind) return step.amounts[i];
    }
  }
  return 0;
}

// Per key, start + every step = end, to the unit.
void ExpectStepsAddUp(const Bridge& b) {
  for (std::size_t i = 0; i < b.keys.size(); ++i) {
    double walk = b.start[i];
    for (const BridgeStep& step : b.steps) walk += step.amounts[i];
    EXPECT_NEAR(walk, b.end[i], 0.5) << b.keys[i];
  }
}

// Last year's plan A24 (salary SB and a transport allowance TR for E1 and
// E2) is stored; then the allowance's value goes from 100 to 120 a month and
// E3 is hired from July. This year's B24 adds a 10 % raise on the salary, E2's
// exit at the end of June, an open position from July (office salary 2,000)
// and a new bonus item BO of 50 a month.
class BridgeCompany : public ::testing::Test {
 protected:
  void SetUp() override {
    session_ = NewSession();
    Session& s = *session_;
    BuildTinyCompany(s);
    AddRow(s, "PTO", {{"PRESUPUESTO", "A24"}, {"COMPANIA", "C1"}, {"FIV", "2024-01-01"},
                      {"FFV", "2024-12-31"}});
    for (const char* c : {"SB", "TR", "BO"}) AddRow(s, "CPT", {{"CONCEPTO", c}});
    SetVar(s, "SB", "PTO:TipoPL", "M");
    for (const auto& [c, value] : {std::pair{"TR", "10000"}, std::pair{"BO", "5000"}}) {
      SetVar(s, c, "PTO:TipoPL", "V");
      SetVar(s, c, "PTO:VALORACT", value);
    }
    for (const char* c : {"SB", "TR", "BO"}) SetVar(s, c, "Pto:Distribuir", "");
    Item("A.SB", "A24", "SB");
    Item("A.TR", "A24", "TR");
    AddEmployee(s, "E1", 1000);
    AddEmployee(s, "E2", 1000);
    Store(s, "A24");

    Exec(s, "UPDATE VPC SET VALOR = '12000' WHERE CONCEPTO = 'TR' AND VARIABLE = 'PTO:VALORACT'");
    AddRow(s, "EMP", {{"EMPLEADO", "E3"}, {"APELLIDO", "E3"}, {"TIPO_NOM", "M"},
                      {"CLASE_NOM", "N"}, {"F_ANTIGUEDAD", "2024-07-01"}, {"CDGCIA", "C1"}});
    AddRow(s, "HSL", {{"EMPLEADO", "E3"}, {"F_VIGENCIA", "2024-07-01"}, {"SALARIO", "1000"}});
    Item("B.SB", "B24", "SB", "GEN");
    Item("B.TR", "B24", "TR");
    Item("B.BO", "B24", "BO");
    AddRow(s, "PTOV", {{"PRESUPUESTO", "B24"}, {"PORESTRUCTURA", "0"}, {"CODIGO", "GEN"},
                       {"F_INICIAL", "2024-01-01"}, {"F_FINAL", "2024-12-31"},
                       {"TPFACTOR", "F"}, {"FACTOR", "10"}});
    AddRow(s, "PTOE", {{"PRESUPUESTO", "B24"}, {"EMPLEADO", "E2"}, {"NUMERO", "1"},
                       {"EVENTO", "RETIRO"}, {"F_INICIAL", "2024-06-30"}});
    AddRow(s, "OFI", {{"OFICIO", "OF1"}, {"NOMBRE", "Analyst"}});
    AddRow(s, "OSA", {{"OFICIO", "OF1"}, {"SALARIO", "2000"}});
    AddRow(s, "PTOI", {{"CODIGO", "B.OF1"}, {"PRESUPUESTO", "B24"}, {"ORDEN", "9"},
                       {"CONCEPTO", "SB"}, {"POLITICA", "LPP01"}, {"TP_ITEM", "OFICIOS"},
                       {"ITEM", "OF1"}, {"CNSPTIP", "B.OF1"}, {"CANTIDAD", "1"},
                       {"OFICIO", "OF1"}, {"F_INICIAL", "2024-07-01"}, {"F_FINAL", "2024-12-31"}});
    Store(s, "B24");
  }

  void Item(const std::string& code, const std::string& budget, const std::string& concept_code,
            const std::string& ptov = "") {
    AddRow(*session_, "PTOI", {{"CODIGO", code}, {"PRESUPUESTO", budget}, {"ORDEN", "1"},
                               {"CONCEPTO", concept_code}, {"POLITICA", "LPP01"}, {"PTOV", ptov},
                               {"TP_ITEM", "CONCEPTOS"}, {"CNSPTIP", code},
                               {"F_INICIAL", "2024-01-01"}, {"F_FINAL", "2024-12-31"}});
  }

  Session& s() { return *session_; }
  std::unique_ptr<Session> session_;
};

TEST_F(BridgeCompany, EachStepIsItsPaperFigureAndTheyAddUpToTheDifference) {
  const std::vector<std::string> before = Everything(s());
  const Bridge b = MakeBridge(s(), "B24", "A24");
  EXPECT_EQ(Everything(s()), before);

  // A as stored: 2 x 12 x 1,000 salary and 2 x 12 x 100 allowance.
  EXPECT_DOUBLE_EQ(b.start_total, 26400);
  // B: E1 13,200, E2 6,600, E3 6,000 and the position 12,000 of salary;
  // 24 months x 120 of allowance; 24 months x 50 of bonus.
  EXPECT_DOUBLE_EQ(b.end_total, 41880);
  struct Case {
    BridgeStepKind step;
    double total;
    const char* why;
  };
  const Case cases[] = {
      // The allowance's new value is a policy variable, shared by every
      // budget: A recomputed today has it.
      {BridgeStepKind::kRunRate, 2 * 12 * 20, "the allowance 100 -> 120 for E1 and E2"},
      {BridgeStepKind::kGeneralRaise, 2 * 12 * 100, "10 % on E1's and E2's salary"},
      {BridgeStepKind::kPersonal, 0, "none"},
      // A raise in force before someone starts is not theirs.
      {BridgeStepKind::kJoiners, 6 * 1000 + 6 * 120, "E3 from July, unraised"},
      {BridgeStepKind::kLeavers, -(6 * 1100 + 6 * 120), "E2's second half"},
      {BridgeStepKind::kTransfers, 0, "none"},
      {BridgeStepKind::kPositions, 6 * 2000, "one analyst from July"},
      {BridgeStepKind::kConfiguration, 12 * 50 + 6 * 50 + 6 * 50, "the bonus item"},
      {BridgeStepKind::kRemainder, 0, "B as stored is the last run"},
  };
  for (const Case& c : cases) EXPECT_NEAR(StepTotal(b, c.step), c.total, 1e-6) << c.why;
  EXPECT_NEAR(StepAt(b, BridgeStepKind::kJoiners, "SB"), 6000, 1e-6);
  EXPECT_NEAR(StepAt(b, BridgeStepKind::kConfiguration, "BO"), 1200, 1e-6);
  ExpectStepsAddUp(b);
  // Personal and transfers had nothing to switch: no run.
  EXPECT_EQ(b.runs, 6);
}

TEST_F(BridgeCompany, FromItselfEveryStepIsZeroAndByEmployeeAddsUp) {
  const Bridge self = MakeBridge(s(), "B24", "B24");
  for (const BridgeStep& step : self.steps) {
    EXPECT_NEAR(step.total, 0, 1e-6) << BridgeStepName(step.kind);
    for (double v : step.amounts) EXPECT_NEAR(v, 0, 1e-6) << BridgeStepName(step.kind);
  }
  const Bridge by_employee = MakeBridge(s(), "B24", "A24", Dimension::kEmployee);
  ExpectStepsAddUp(by_employee);
  EXPECT_NEAR(StepAt(by_employee, BridgeStepKind::kJoiners, "E3"), 6720, 1e-6);
  EXPECT_NEAR(StepAt(by_employee, BridgeStepKind::kPositions, "OF1"), 12000, 1e-6);
}

// Each month starts where the one before ended, the first from the starting
// point, and ends at start + joiners - leavers + positions opened - closed.
void ExpectWalkAddsUp(const Bridge& b) {
  double heads = b.headcount_start.Headcount();
  for (const BridgeHeadcountMonth& m : b.walk) {
    EXPECT_DOUBLE_EQ(m.start, heads) << m.month;
    EXPECT_DOUBLE_EQ(m.start + m.joiners - m.leavers + m.positions_opened - m.positions_closed,
                     m.end)
        << m.month;
    heads = m.end;
  }
}

TEST_F(BridgeCompany, TheHeadcountWalksFromTheStartingPointsPeopleToTheBudgets) {
  // A has no month before B's: its people at its own start, E1 and E2.
  const Bridge b = MakeBridge(s(), "B24", "A24");
  EXPECT_EQ(b.headcount_start.when, "start of 2024-01");
  EXPECT_DOUBLE_EQ(b.headcount_start.people, 2);
  EXPECT_DOUBLE_EQ(b.headcount_start.positions, 0);
  EXPECT_DOUBLE_EQ(b.headcount_start.fte, 2);
  ASSERT_EQ(b.walk.size(), 12u);
  ExpectWalkAddsUp(b);
  struct Month {
    int index;
    int joiners, leavers;
    double opened, end, fte;
  };
  // E2 leaves at the end of June; E3 and the analyst's position come in July.
  for (const Month& m : {Month{0, 0, 0, 0, 2, 2}, Month{5, 0, 1, 0, 1, 2},
                         Month{6, 1, 0, 1, 3, 2}, Month{11, 0, 0, 0, 3, 2}}) {
    const BridgeHeadcountMonth& got = b.walk[static_cast<std::size_t>(m.index)];
    EXPECT_EQ(got.joiners, m.joiners) << got.month;
    EXPECT_EQ(got.leavers, m.leavers) << got.month;
    EXPECT_DOUBLE_EQ(got.positions_opened, m.opened) << got.month;
    EXPECT_DOUBLE_EQ(got.positions_closed, 0) << got.month;
    EXPECT_DOUBLE_EQ(got.end, m.end) << got.month;
    EXPECT_DOUBLE_EQ(got.fte, m.fte) << got.month;
  }

  // From the pay: E1 alone was paid in December 2023 (E2 only a concept the
  // budget does not have), so E2 joins the walk in January.
  AddRow(s(), "CPT", {{"CONCEPTO", "ZZ"}});
  AddRow(s(), "HPG", {{"EMPLEADO", "E1"}, {"CONCEPTO", "SB"}, {"F_PAGO", "2023-12-31"},
                      {"VALOR", "1000"}});
  AddRow(s(), "HPG", {{"EMPLEADO", "E2"}, {"CONCEPTO", "ZZ"}, {"F_PAGO", "2023-12-31"},
                      {"VALOR", "5"}});
  AddRow(s(), "HPG", {{"EMPLEADO", "E2"}, {"CONCEPTO", "SB"}, {"F_PAGO", "2023-11-30"},
                      {"VALOR", "1000"}});
  const Bridge paid = MakeBridge(s(), "B24", "");
  EXPECT_EQ(paid.headcount_start.when, "end of 2023-12");
  EXPECT_DOUBLE_EQ(paid.headcount_start.Headcount(), 1);
  EXPECT_DOUBLE_EQ(paid.headcount_start.fte, 1);
  ASSERT_FALSE(paid.walk.empty());
  EXPECT_EQ(paid.walk[0].joiners, 1);
  EXPECT_DOUBLE_EQ(paid.walk[0].end, 2);
  ExpectWalkAddsUp(paid);
}

// A concept whose code a case-blind comparison could read in more than one
// way makes the ledger answer the base sums for the employee: the rows the
// run had kept in memory until then must be in the ledger by then, or the
// base of SB below would be 0 and the last run would differ from the budget.
TEST_F(BridgeCompany, ABaseReadBackFromTheLedgerFindsTheRowsKeptInMemory) {
  AddRow(s(), "CPT", {{"CONCEPTO", "\xC3\x91X"}});  // "ÑX"
  AddRow(s(), "CPT", {{"CONCEPTO", "SS"}});
  AddRow(s(), "CAD", {{"AGRUPACION", "G"}, {"CONCEPTO", "SB"}, {"SIGNO", "+"}, {"PORCENT", "100"}});
  SetVar(s(), "\xC3\x91X", "PTO:TipoPL", "V");
  SetVar(s(), "\xC3\x91X", "PTO:VALORACT", "1000");
  SetVar(s(), "\xC3\x91X", "Pto:Distribuir", "");
  SetVar(s(), "SS", "PTO:TipoPL", "A");
  SetVar(s(), "SS", "PTO:AgrupCpt", "G");
  SetVar(s(), "SS", "PTO:FACTORA", "85000");
  SetVar(s(), "SS", "Pto:Distribuir", "");
  for (const auto& [code, concept_code, orden] :
       {std::tuple{"B.NX", "\xC3\x91X", "2"}, std::tuple{"B.SS", "SS", "3"}}) {
    AddRow(s(), "PTOI", {{"CODIGO", code}, {"PRESUPUESTO", "B24"}, {"ORDEN", orden},
                         {"CONCEPTO", concept_code}, {"POLITICA", "LPP01"},
                         {"TP_ITEM", "CONCEPTOS"}, {"CNSPTIP", code},
                         {"F_INICIAL", "2024-01-01"}, {"F_FINAL", "2024-12-31"}});
  }
  Store(s(), "B24");
  const Bridge b = MakeBridge(s(), "B24", "A24");
  EXPECT_GT(StepAt(b, BridgeStepKind::kConfiguration, "SS"), 0);
  EXPECT_NEAR(StepTotal(b, BridgeStepKind::kRemainder), 0, 1e-6);
  ExpectStepsAddUp(b);
}

TEST_F(BridgeCompany, RefusesWhatIsNotThere) {
  Bridge b;
  std::string error;
  BridgeRequest r;
  r.budget = "NOPE";
  EXPECT_EQ(BuildBridge(s(), r, &b, &error), Refusal::kNotFound);
  EXPECT_NE(error.find("NOPE"), std::string::npos) << error;
  r.budget = "B24";
  r.from = "NOPE";
  EXPECT_EQ(BuildBridge(s(), r, &b, &error), Refusal::kNotFound);
  r.from.clear();
  r.by = Dimension::kOffice;  // office rows alone do not add up to the budget
  EXPECT_EQ(BuildBridge(s(), r, &b, &error), Refusal::kBadInput);
}

// The page and the workbook read back with Python's standard library (an
// XML parser, zipfile), so that the check does not lean on the writers.
constexpr const char* kReadBridge = R"PY(
import json, sys, zipfile
import xml.etree.ElementTree as ET
S = ''
M = '{http://schemas.openxmlformats.org/spreadsheetml/2006/main}'
C = '{http://schemas.openxmlformats.org/drawingml/2006/chart}'
A = '{http://schemas.openxmlformats.org/drawingml/2006/main}'
page = ET.parse(sys.argv[1]).getroot()
bars = [(r.get('data-step'), float(r.get('data-value'))) for r in page.iter(S + 'rect')]
z = zipfile.ZipFile(sys.argv[2])
sheets = [x.get('name') for x in ET.fromstring(z.read('xl/workbook.xml')).iter(M + 'sheet')]
amounts = {}
for c in ET.fromstring(z.read('xl/worksheets/sheet1.xml')).iter(M + 'c'):
    if c.get('r').startswith('C') and c.get('t') is None and c.find(M + 'v') is not None:
        amounts[int(c.get('r')[1:])] = float(c.find(M + 'v').text)
chart = ET.fromstring(z.read('xl/charts/chart1.xml'))
grouping = chart.find('.//' + C + 'barChart/' + C + 'grouping').get('val')
series = chart.findall('.//' + C + 'ser')
base_hidden = series[0].find(C + 'spPr/' + A + 'noFill') is not None
print(json.dumps({'bars': bars, 'sheets': sheets, 'amounts': [amounts[k] for k in sorted(amounts)],
                  'grouping': grouping, 'series': len(series), 'base_hidden': base_hidden}))
)PY";

TEST_F(BridgeCompany, ThePageAndTheWorkbookShowEveryStepAsAWaterfall) {
  const Bridge b = MakeBridge(s(), "B24", "A24");
  const std::string dir = ScratchDir();
  std::ofstream page(dir + "/bridge.html");
  WriteBridgeHtml(b, page);
  page.close();
  std::string error;
  ASSERT_TRUE(WriteBridgeXlsx(b, dir + "/bridge.xlsx", &error)) << error;
  WriteFile(dir + "/read.py", kReadBridge);
  int status = 0;
  const std::string text = Shell(Python() + " " + dir + "/read.py " + dir + "/bridge.html " + dir +
                                     "/bridge.xlsx",
                                 &status);
  ASSERT_EQ(status, 0) << text;
  const nlohmann::json got = nlohmann::json::parse(text);

  // The start, each step, the budget: as bars and as the sheet's amounts.
  std::vector<std::pair<std::string, double>> want = {{"start", b.start_total}};
  for (const BridgeStep& step : b.steps) want.emplace_back(BridgeStepName(step.kind), step.total);
  want.emplace_back("budget", b.end_total);
  ASSERT_EQ(got["bars"].size(), want.size());
  ASSERT_EQ(got["amounts"].size(), want.size());
  for (std::size_t i = 0; i < want.size(); ++i) {
    EXPECT_EQ(got["bars"][i][0], want[i].first);
    EXPECT_NEAR(got["bars"][i][1].get<double>(), want[i].second, 1e-6) << want[i].first;
    EXPECT_NEAR(got["amounts"][i].get<double>(), want[i].second, 1e-6) << want[i].first;
  }
  EXPECT_EQ(got["sheets"], nlohmann::json({"Bridge", "By group", "Headcount"}));
  EXPECT_EQ(got["grouping"], "stacked");
  EXPECT_EQ(got["series"], 4);  // base, up, down, total
  EXPECT_TRUE(got["base_hidden"].get<bool>());
}

// The concept totals of a comparison: concept -> difference.
std::map<std::string, double> Differences(const Comparison& c) {
  std::map<std::string, double> out;
  for (const CompareLine& l : c.lines) {
    if (l.total == CompareTotal::kNone && l.month == "Total") out[l.concept_code] = l.difference;
  }
  return out;
}

std::map<std::string, double> BridgeDifferences(const Bridge& b) {
  std::map<std::string, double> out;
  for (std::size_t i = 0; i < b.keys.size(); ++i) {
    double d = 0;
    for (const BridgeStep& step : b.steps) d += step.amounts[i];
    out[b.keys[i]] = d;
  }
  return out;
}

void ExpectSameDifferences(const std::map<std::string, double>& bridge,
                           const std::map<std::string, double>& compare) {
  for (const auto& [concept_code, d] : compare) {
    const auto it = bridge.find(concept_code);
    EXPECT_NEAR(it == bridge.end() ? 0 : it->second, d, 0.5) << concept_code;
  }
  for (const auto& [concept_code, d] : bridge) {
    if (!compare.count(concept_code)) {
      EXPECT_NEAR(d, 0, 0.5) << concept_code;
    }
  }
}

TEST(BridgeDemo, StepsAddUpToCompareForEveryConcept) {
  auto session = NewSession();
  Session& s = *session;
  std::string error;
  ASSERT_TRUE(GenerateDemoCompany(s, DemoOptions{120}, &error)) << error;
  Store(s, kDemoBudget);
  Store(s, kDemoBudgetScenario);
  const std::vector<std::string> before = Everything(s);

  const Bridge actual = MakeBridge(s, kDemoBudget, "");
  Comparison c;
  ASSERT_TRUE(CompareWithActual(s, kDemoBudget, Measure::kValue, &c, &error)) << error;
  ExpectSameDifferences(BridgeDifferences(actual), Differences(c));
  // Every driver of the demo is there, and its last run is the budget.
  for (BridgeStepKind kind : {BridgeStepKind::kGeneralRaise, BridgeStepKind::kPersonal,
                              BridgeStepKind::kJoiners, BridgeStepKind::kLeavers,
                              BridgeStepKind::kPositions}) {
    EXPECT_NE(StepTotal(actual, kind), 0) << BridgeStepName(kind);
  }
  EXPECT_NEAR(StepTotal(actual, BridgeStepKind::kRemainder), 0, 0.5);
  ASSERT_FALSE(actual.walk.empty());
  EXPECT_GT(actual.walk.front().start, 0);

  const Bridge from = MakeBridge(s, kDemoBudget, kDemoBudgetScenario);
  ASSERT_TRUE(CompareBudgets(s, kDemoBudgetScenario, kDemoBudget, Measure::kValue, &c, &error));
  ExpectSameDifferences(BridgeDifferences(from), Differences(c));
  // By cost centre the same runs, split otherwise.
  const Bridge centres = MakeBridge(s, kDemoBudget, "", Dimension::kCostCenter);
  ExpectStepsAddUp(centres);
  ASSERT_EQ(centres.steps.size(), actual.steps.size());
  for (std::size_t i = 0; i < actual.steps.size(); ++i) {
    EXPECT_NEAR(centres.steps[i].total, actual.steps[i].total, 0.5)
        << BridgeStepName(actual.steps[i].kind);
  }

  EXPECT_EQ(Everything(s), before);
}

}  // namespace
}  // namespace ppto::testing
