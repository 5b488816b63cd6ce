// Policy LPP02: the general formula, the day factor, the ledger base, the
// severance case and what reaches the ledger.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "data/schema/prs.h"
#include "policies/lpp02/call.h"
#include "policies/lpp02/lpp02_fixture.h"

namespace ppto::lpp02_test {
namespace {

using ::ppto::testing::CountRows;
using ::ppto::testing::Exec;

// One row of the table: the variables set on top of what the fixture prepares, and the value
// expected from an average of 1000. An empty list leaves the formula to its defaults.
struct FormulaCase {
  const char* what;
  std::vector<std::pair<std::string_view, std::string_view>> vars;
  double expected;
};

// Average 1000, no increment: value = 1000 x factor x day factor.
TEST_F(Lpp02Test, FactorAndDayFactorWithTheirFallbacks) {
  // Zero and negative inputs part ways here: a zero factor, divisor or day factor takes its
  // default, while a negative one makes the value 0. The default divisor turns 3000 into 30, so
  // 1000 x 30 = 30000, and turns 50 into 0.5, which is kept as it is and gives 500.
  const std::vector<FormulaCase> cases = {
      {"nothing set: factor 1, day factor 1", {}, 1000},
      {"factor in millionths", {{"PTO:FACTORA", "500000"}}, 500},
      {"zero factor is 1", {{"PTO:FACTORA", "0"}}, 1000},
      {"negative factor leaves the concept out", {{"PTO:FACTORA", "-500000"}}, 0},
      {"days over the default divisor 100", {{"PTO:dias", "3000"}}, 30000},
      {"days over divisor 1", {{"PTO:dias", "3000"}, {"PTO:DIV", "1"}}, 3000000},
      {"divisor 0 is 100", {{"PTO:dias", "3000"}, {"PTO:DIV", "0"}}, 30000},
      {"negative divisor leaves the concept out", {{"PTO:dias", "3000"}, {"PTO:DIV", "-2"}}, 0},
      {"zero day factor is 1", {{"PTO:dias", "0"}}, 1000},
      {"negative day factor leaves the concept out", {{"PTO:dias", "-3000"}}, 0},
      {"decimal comma leaves the concept out", {{"PTO:FACTORA", "0,5"}}, 0},
      {"a tiny day factor is kept", {{"PTO:dias", "50"}}, 500},
  };
  for (const FormulaCase& c : cases) {
    SCOPED_TRACE(c.what);
    // Builds a fresh session for each row; without it a variable set by one row, such as the
    // 500000 factor, would still count in the next. The framework has already called it once
    // before the body, which does no harm.
    SetUp();
    for (const auto& [name, value] : c.vars) Var(name, value);
    Run();
    EXPECT_DOUBLE_EQ(Value(), c.expected);
  }
}

// The rate is a percentage added to the average: 10 gives 1.1, so 1.1 x 1000 x 0.5 x 30 = 16500,
// and the stored row must hold that same amount.
TEST_F(Lpp02Test, GeneralFormulaAppliesTheRateAndIsStoredInTheLedger) {
  s().glo.tasa = 10;
  Vars({{"PTO:FACTORA", "500000"}, {"PTO:dias", "3000"}});
  Run();
  EXPECT_DOUBLE_EQ(Value(), 1.1 * 1000 * 0.5 * 30);
  // "Pto:Distribuir" unset: the whole value goes to the last period.
  EXPECT_EQ(CountRows(s(), "PTOM", "CONCEPTO = 'C002' AND EMPLEADO = 'E1' AND VALORP = 16500"), 1);
  // The unfiltered count shows that no other period received a row, not even one of zero.
  EXPECT_EQ(CountRows(s(), "PTOM"), 1);
}

// The first letter decides, and its case matters: "Si" leaves the concept out, while "si" is
// computed as if nothing had been set.
TEST_F(Lpp02Test, OnlyACapitalSInNpagLeavesTheConceptOut) {
  s().glo.mdldebug = 1;
  Var("PTO:Npag", "Si");
  Run();
  EXPECT_EQ(Value(), 0);
  EXPECT_EQ(CountRows(s(), "PTOM"), 0);
  // Compares the whole log, so a closing trace or any other extra line would fail here as well.
  EXPECT_EQ(Log(), std::vector<std::string>{" Concepto C002 no Liquidado  por S Para Empleado E1"});
  // Nothing is computed: no average is asked for.
  EXPECT_TRUE(lib().promsal.empty());

  // Besides the variables, this resets the trace switch and the list of recorded library calls.
  SetUp();
  Var("PTO:Npag", "si");
  Run();
  EXPECT_DOUBLE_EQ(Value(), 1000);
}

// Runs the same computation twice, with the switch off and then on. The grouping is blank in both
// so that no ledger base, and no message about one, can get into the value or the log.
TEST_F(Lpp02Test, ClosingTraceOnlyWithTheTraceSwitch) {
  s().glo.tasa = 10;
  Vars({{"PTO:FACTORA", "500000"}, {"PTO:dias", "3000"}, {"PTO:AgrupCptPto", ""}});
  Run();
  EXPECT_TRUE(Log().empty());

  SetUp();
  s().glo.tasa = 10;
  s().glo.mdldebug = 1;
  Vars({{"PTO:FACTORA", "500000"}, {"PTO:dias", "3000"}, {"PTO:AgrupCptPto", ""}});
  Run();
  // The trace shows the factors after scaling: 500000 appears as 0.5, and 3000 over the default
  // divisor as 30. Both dates are blank because the general formula with a plain day factor counts
  // no days.
  EXPECT_EQ(LogStarting(" SalMES$ "),
            std::vector<std::string>{
                " SalMES$ 0 w_HRSLiq$ 0 F_INI$  F_FIN$  Para Empleado E1 glo:w_Vlr_Liq 16500"
                " Loc:PromMes 1000 GLO:TASA 10 PTO:FACTORA 0.5 TBC:dias      30 w_VlrLiq$ 0"});
}

// Calls the day count directly, without a run. Both ends are included, so a single day counts 1.
// The commercial rule takes 360 per year, 30 per month and the plain difference of the days, with
// day 31 not cut to 30: 2019-01-31 to 2019-03-01 is 60 + (1 - 31) + 1 = 31, against 30 calendar
// days.
TEST_F(Lpp02Test, DayCountRuleCommercialOrCalendar) {
  struct Case {
    Day from, to;
    int32_t commercial, calendar;
  };
  const std::vector<Case> cases = {
      {D(2020, 3, 15), D(2021, 3, 14), 360, 365},
      {D(2019, 1, 31), D(2019, 3, 1), 31, 30},
      {D(2024, 1, 1), D(2024, 1, 1), 1, 1},
  };
  PrsRecord prs;
  for (const Case& c : cases) {
    // Needed on each pass: the previous one left "J" in the record, which would turn the first
    // check into a calendar count.
    ClearPrs(prs);
    EXPECT_EQ(BenefitDayCount(prs, c.from, c.to), c.commercial);
    SetPrsText(prs.tipcld, "C");
    EXPECT_EQ(BenefitDayCount(prs, c.from, c.to), c.commercial);
    // A lower-case j stays commercial in this count, although the base days of the benefit accept
    // it as calendar.
    SetPrsText(prs.tipcld, "j");
    EXPECT_EQ(BenefitDayCount(prs, c.from, c.to), c.commercial);
    SetPrsText(prs.tipcld, "J");
    EXPECT_EQ(BenefitDayCount(prs, c.from, c.to), c.calendar);
  }
}

// Shared inputs of the severance case: average 1,000,000, a rise of 10 percent, seniority from
// 2000-01-01 and a cut at 2023-12-31. As the override is virtual, a test that calls SetUp again
// gets all of these back, not just the base fixture.
class SeveranceTest : public Lpp02Test {
 protected:
  void SetUp() override {
    Lpp02Test::SetUp();
    lib().average = 1000000;
    s().glo.tasa = 10;
    s().emp.f_antiguedad = D(2000, 1, 1);
    // The cut travels as the text of a day number, not as a formatted date.
    Vars({{"PTO:TpPromedio", "CES"}, {"PTO:FanoAnt", DayText(D(2023, 12, 31))}});
  }
};

// The value is what the severance grows by after the cut, spread over 12 months: 1,100,000 x 9001
// / 360 = 27,503,055.56, less 1,000,000 x 8641 / 360 = 24,002,777.78, leaves 3,500,277.78, and a
// twelfth of it is 291,689.81. The ledger row holds it rounded to 291690.
TEST_F(SeveranceTest, GrowthOfTheAccumulatedSeverance) {
  s().glo.mdldebug = 1;
  Run();
  EXPECT_NEAR(Value(), 291689.81, 0.005);
  EXPECT_EQ(CountRows(s(), "PTOM", "CONCEPTO = 'C002' AND VALORP = 291690"), 1);
  const std::vector<std::string> lines = LogStarting(" Promesant$ ");
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0],
            " Promesant$ 1000000 Promesnew$ 1100000 DiaStAnt$ 8641 DiaStNEW$ 9001"
            " Para Empleado E1 glo:w_Vlr_Liq 291689.814815 Cestant$ 24002777.777778"
            " CestNew$ 27503055.555556 PTO:FACTORA 1 Tbc:FanoAnt 31.12.2023"
            " EMP:F_Antiguedad 01.01.2000 PTO:FFV 31.12.2024");
  // The closing trace follows, with the last day count's ends.
  const std::vector<std::string> closing = LogStarting(" SalMES$ ");
  ASSERT_EQ(closing.size(), 1u);
  EXPECT_NE(closing[0].find(" F_INI$ 01.01.2000 F_FIN$ 31.12.2024 "), std::string::npos);
}

// "Julian" works through its leading J. Only the day counts change, to 8766 and 9132; the year
// they are divided by stays 360. The result is about 296,111.11 instead of 291,689.81.
TEST_F(SeveranceTest, CalendarDaysWhenTheRuleIsJ) {
  Var("PTO:TipCld", "Julian");
  Run();
  const double before = 1000000.0 * (D(2023, 12, 31) - D(2000, 1, 1) + 1) / 360;
  const double after = 1100000.0 * (D(2024, 12, 31) - D(2000, 1, 1) + 1) / 360;
  EXPECT_NEAR(Value(), (after - before) / 12, 1e-6);
}

// The whole word has to match but its case does not: "ces" still selects severance, while the
// longer "CESANTIA" falls back to the general formula and ignores the cut.
TEST_F(SeveranceTest, OnlyExactlyCesIsTheSeveranceCase) {
  Var("PTO:TpPromedio", "ces");
  Run();
  EXPECT_NEAR(Value(), 291689.81, 0.005);

  SetUp();
  Var("PTO:TpPromedio", "CESANTIA");
  Run();
  // The general formula: 1.1 x 1,000,000 x 1 x 1.
  EXPECT_DOUBLE_EQ(Value(), 1100000);
}

// "No" is also the default the variable is read with, so writing it out stands for an unset cut.
// The earlier cut leaves more growth: 27,503,055.56 less 6,919,444.44, over 12, is about
// 1,715,300.93.
TEST_F(SeveranceTest, UnsetCutIsFirstDecember2006) {
  // Pins the day number of the fallback date, so a change in the day numbering shows up here first
  // and not as a puzzling amount below.
  EXPECT_EQ(D(2006, 12, 1).n, 75213);
  s().glo.mdldebug = 1;
  Var("PTO:FanoAnt", "No");
  Run();
  // 2000-01-01 .. 2006-12-01, commercial: 6 x 360 + 11 x 30 + 0 + 1.
  const double expected = (1100000.0 * 9001 / 360 - 1000000.0 * 2491 / 360) / 12;
  EXPECT_NEAR(Value(), expected, 1e-6);
  const std::vector<std::string> lines = LogStarting(" Promesant$ ");
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find(" DiaStAnt$ 2491 "), std::string::npos);
  EXPECT_NE(lines[0].find(" Tbc:FanoAnt 01.12.2006 "), std::string::npos);
}

// The count at the cut must be 0 here, not negative, or the subtraction would add severance.
// Joining in January still divides by 12; the whole budget run has a February start that divides
// by 11.
TEST_F(SeveranceTest, EmployeeWhoJoinedAfterTheCutAccruesFromJoining) {
  s().glo.mdldebug = 1;
  s().emp.f_antiguedad = D(2024, 1, 2);
  Run();
  // Nothing accumulated at the cut; 2024-01-02 .. 2024-12-31 is 360
  // commercial days: 1,100,000 x 360 / 360 / 12.
  EXPECT_NEAR(Value(), 91666.67, 0.005);
  const std::vector<std::string> lines = LogStarting(" Promesant$ ");
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find(" DiaStAnt$ 0 DiaStNEW$ 360 "), std::string::npos);

  // Joining on the cut day itself is not after it: the growth since the cut.
  SetUp();
  // The cut day itself counts as 1 day at the old average, and 2023-12-31 to 2024-12-31 is 361
  // commercial days at the new one, which gives about 91,689.81.
  s().emp.f_antiguedad = D(2023, 12, 31);
  Run();
  EXPECT_NEAR(Value(), (1100000.0 * 361 - 1000000.0 * 1) / 360 / 12, 0.005);
}

// A rate of -50 halves the average to 500,000, so the new total of 12,501,388.89 is below the
// 24,002,777.78 at the cut. The session keeps the negative value, about -958,449.07, but no ledger
// row is written.
TEST_F(SeveranceTest, ShrinkingSeveranceStoresNothing) {
  s().glo.tasa = -50;
  Run();
  EXPECT_LT(Value(), 0);
  EXPECT_EQ(CountRows(s(), "PTOM"), 0);
  EXPECT_EQ(Hours(), 0);
}

// Gives the concept a ledger base: grouping GH takes 100 percent of HX, which already has a row
// for E1 with 10 hours and a value of 777. The two figures are unrelated on purpose, so a result
// shows which one was used.
class LedgerBaseTest : public Lpp02Test {
 protected:
  void SetUp() override {
    Lpp02Test::SetUp();
    AddRow(s(), "CAD",
           {{"AGRUPACION", "GH"}, {"CONCEPTO", "HX"}, {"SIGNO", "+"}, {"PORCENT", "100"}});
    AddRow(s(), "PTOM",
           {{"PRESUPUESTO", "B24"},
            {"CONSECUTIVO", "K1"},
            {"EMPLEADO", "E1"},
            {"CONCEPTO", "HX"},
            {"TP_ITEM", "CONCEPTOS"},
            {"HORASP", "10"},
            {"VALORP", "777"}});
    // Replaces the fixture's 12.5, so that hours priced at this salary cannot be mistaken for the
    // row's own value.
    s().glo.w_salh_act = 5000;
    Var("PTO:AgrupCptPto", "GH");
  }
};

// A lower-case h is enough to select hours. The row's own 777 then takes no part in the value.
TEST_F(LedgerBaseTest, HoursBasePricedAtTheHourlySalary) {
  Var("PTO:BASEEN", "h");
  Run();
  // 1000 + 10 hours x 5000; the 10 hours are stored too.
  EXPECT_DOUBLE_EQ(Value(), 51000);
  EXPECT_DOUBLE_EQ(Hours(), 10);
  EXPECT_EQ(CountRows(s(), "PTOM", "CONCEPTO = 'C002' AND VALORP = 51000 AND HORASP = 10"), 1);
}

// With no kind of base set, the value of the ledger row is added as it is, 1000 + 777 = 1777, and
// its 10 hours are not carried over.
TEST_F(LedgerBaseTest, ValueBaseWithoutHours) {
  Run();
  EXPECT_DOUBLE_EQ(Value(), 1777);
  EXPECT_DOUBLE_EQ(Hours(), 0);
}

// The hours base would be worth 10 x 5000 = 50,000, yet the value equals that of plain severance.
// The hours still reach the result, so the base has to be evaluated in this case too.
TEST_F(LedgerBaseTest, SeveranceAddsTheBaseHoursButNotItsValue) {
  lib().average = 1000000;
  s().glo.tasa = 10;
  s().emp.f_antiguedad = D(2000, 1, 1);
  Vars({{"PTO:BASEEN", "H"}, {"PTO:TpPromedio", "CES"}, {"PTO:FanoAnt", DayText(D(2023, 12, 31))}});
  Run();
  EXPECT_NEAR(Value(), 291689.81, 0.005);
  EXPECT_DOUBLE_EQ(Hours(), 10);
}

TEST_F(LedgerBaseTest, BlankOrUnsetGroupingHasNoBaseANamedEmptyOneSaysSo) {
  Var("PTO:AgrupCptPto", "");
  Run();
  EXPECT_DOUBLE_EQ(Value(), 1000);
  // That the kind of base was never read proves the step was skipped, which a base that merely
  // came to 0 would not.
  EXPECT_FALSE(lib().Read("PTO:BASEEN"));
  EXPECT_TRUE(Log().empty());

  // Unset (the default "No"): no base either, and no warning nobody can act on.
  SetUp();
  // Var can only set a value, so an unset variable needs its row deleted by hand. The reset after
  // it makes the library read the variables afresh.
  Exec(s(), "DELETE FROM VPC WHERE VARIABLE = 'PTO:AgrupCptPto'");
  s().lib().Reset();
  Run();
  EXPECT_DOUBLE_EQ(Value(), 1000);
  EXPECT_FALSE(lib().Read("PTO:BASEEN"));
  EXPECT_TRUE(Log().empty());

  // A grouping that is named and has no members keeps its line.
  SetUp();
  Var("PTO:AgrupCptPto", "ZZ");
  Run();
  EXPECT_DOUBLE_EQ(Value(), 1000);
  bool said = false;
  // Looks for the telling part of the message anywhere in the log, so the text around it may
  // change.
  for (const std::string& line : Log()) {
    if (line.find("ZZ   sin conceptos - Revise") != std::string::npos) said = true;
  }
  EXPECT_TRUE(said);
}

// The minus sign of the grouping member turns the 1500 into -1500, and 1000 - 1500 = -500. The
// count is limited to C002 because the base row of VX stays in the ledger.
TEST_F(Lpp02Test, NegativeBaseStoresNothing) {
  AddRow(s(), "CAD",
         {{"AGRUPACION", "GV"}, {"CONCEPTO", "VX"}, {"SIGNO", "-"}, {"PORCENT", "100"}});
  AddRow(s(), "PTOM",
         {{"PRESUPUESTO", "B24"},
          {"CONSECUTIVO", "K1"},
          {"EMPLEADO", "E1"},
          {"CONCEPTO", "VX"},
          {"TP_ITEM", "CONCEPTOS"},
          {"VALORP", "1500"}});
  Var("PTO:AgrupCptPto", "GV");
  Run();
  EXPECT_DOUBLE_EQ(Value(), -500);
  EXPECT_EQ(CountRows(s(), "PTOM", "CONCEPTO = 'C002'"), 0);
}

// "PTO:Tpdias" "A": the seniority day count is the day factor as it stands.
TEST_F(Lpp02Test, SeniorityDayFactor) {
  struct Case {
    const char* what;
    const char* tpantg;  // nullptr = unset
    Day seniority;
    // Expected day factor; the average is 1000 and the rate 0, so the value is 1000 times this.
    double days;
  };
  // With "T" in either case the count starts at the seniority date; unset, it starts at the later
  // of that date and the window start. A start after the window end gives no positive count, so
  // the factor falls back to 1. The row for this must stay last, as the trace check below reads
  // its log.
  const std::vector<Case> cases = {
      // 2015-01-01 .. 2024-12-31: 9 x 360 + 11 x 30 + 30 + 1.
      {"from the seniority date", "t", D(2015, 1, 1), 3601},
      // 2024-01-01 .. 2024-12-31: 11 x 30 + 30 + 1.
      {"from the window start", nullptr, D(2015, 1, 1), 361},
      {"from a seniority date inside the window", nullptr, D(2024, 7, 1), 181},
      {"seniority after the window: fallback 1", "T", D(2025, 3, 1), 1},
  };
  // The concept's own calendar rule: calendar days with "PTO:TipCld" "J"
  // (2024-07-01..2024-12-31 is 184 of them), commercial otherwise.
  for (const auto& [tipcld, days] : {std::pair<const char*, double>{"J", 184}, {"C", 181}}) {
    SetUp();
    s().emp.f_antiguedad = D(2024, 7, 1);
    Vars({{"PTO:Tpdias", "A"}, {"PTO:TipCld", tipcld}});
    Run();
    EXPECT_DOUBLE_EQ(Value(), 1000 * days) << tipcld;
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SetUp();
    s().glo.mdldebug = 1;
    s().emp.f_antiguedad = c.seniority;
    // Neither "PTO:dias" nor the divisor take part.
    Vars({{"PTO:Tpdias", "a"}, {"PTO:dias", "3000"}, {"PTO:DIV", "1"}});
    if (c.tpantg != nullptr) Var("PTO:TpAntg", c.tpantg);
    Run();
    EXPECT_DOUBLE_EQ(Value(), 1000 * c.days);
  }
  // The count's ends are left for the closing trace.
  const std::vector<std::string> closing = LogStarting(" SalMES$ ");
  ASSERT_EQ(closing.size(), 1u);
  EXPECT_NE(closing[0].find(" F_INI$ 01.03.2025 F_FIN$ 31.12.2024 "), std::string::npos);
}

// A run with the defaults takes the day factor from "PTO:dias" and must not touch the variable
// that belongs to the other branch.
TEST_F(Lpp02Test, TpAntgIsOnlyReadForTheSeniorityDayFactor) {
  Run();
  EXPECT_FALSE(lib().Read("PTO:TpAntg"));
  EXPECT_TRUE(lib().Read("PTO:dias"));
}

TEST_F(Lpp02Test, EveryVariableOfTheComputationIsReadWithTheDefaultNo) {
  // These three settings open the branches that read the cut, the start of the seniority count and
  // the kind of base; without them the list below could not be complete.
  Vars({{"PTO:TpPromedio", "CES"}, {"PTO:Tpdias", "A"}, {"PTO:AgrupCptPto", "G1"}});
  Run();
  const std::vector<std::string> own = {"PTO:Npag",   "PTO:DIV",        "PTO:FACTORA",
                                        "PTO:Tpdias", "PTO:TpAntg",     "PTO:AgrupCptPto",
                                        "PTO:BASEEN", "PTO:TpPromedio", "PTO:FanoAnt"};
  // Collects the matching reads as they happened. Comparing the list with the expected one at the
  // end checks the order, and also that no variable is missing or read twice.
  std::vector<std::string> seen;
  for (const Lpp02Library::VarRead& r : lib().var_reads) {
    for (const std::string& name : own) {
      if (r.name == name) {
        seen.push_back(r.name);
        EXPECT_EQ(r.default_value, "No") << r.name;
        EXPECT_EQ(r.default_again, "No") << r.name;
        EXPECT_EQ(r.flag, 0) << r.name;
      }
    }
  }
  EXPECT_EQ(seen, own);
}

// An office item takes the session's basic monthly salary as its average, so neither the average
// nor the absences are asked of the library: 1.1 x 2400 = 2640. The item type matches in any case.
TEST_F(Lpp02Test, OfficeItemUsesTheBasicMonthlySalary) {
  s().glo.tp_item = "Oficios";
  s().glo.basicomesppto = 2400;
  s().emp.empleado = "OF1";
  s().glo.tasa = 10;
  Run();
  EXPECT_DOUBLE_EQ(Value(), 1.1 * 2400);
  EXPECT_TRUE(lib().promsal.empty());
  EXPECT_FALSE(lib().Read("PTO:Tipo_Sal"));
  EXPECT_FALSE(lib().Read("PTO:UltPerCer"));
  EXPECT_TRUE(lib().revape.empty());

  SetUp();
  s().glo.tp_item = "OFICIOS";
  // A salary of 0 gives a value of 0; there is no falling back to the library's average, which
  // would have given 1000.
  s().glo.basicomesppto = 0;
  Run();
  EXPECT_EQ(Value(), 0);
  EXPECT_TRUE(lib().promsal.empty());
}

// The amount equals the commercial result of the severance tests. Had "J" been applied, it would
// be about 296,111.11.
TEST_F(Lpp02Test, OfficeSeveranceCountsCommercialDays) {
  // PRS stays cleared for an office, so even "J" does not reach the count.
  s().glo.tp_item = "OFICIOS";
  s().glo.basicomesppto = 1000000;
  s().glo.tasa = 10;
  s().emp.f_antiguedad = D(2000, 1, 1);
  Vars({{"PTO:TpPromedio", "CES"}, {"PTO:FanoAnt", DayText(D(2023, 12, 31))}, {"PTO:TipCld", "J"}});
  Run();
  EXPECT_NEAR(Value(), 291689.81, 0.005);
}

// The day factor is 1,000,000,000 / 0.000001 = 1e15, and 1e300 x 1e15 exceeds the largest double.
// The value is put back to 0 and the message is logged although the trace switch is off.
TEST_F(Lpp02Test, ValueOutOfRangeIsNeverStored) {
  lib().average = 1e300;
  Vars({{"PTO:dias", "1000000000"}, {"PTO:DIV", "0.000001"}, {"PTO:AgrupCptPto", ""}});
  Run();
  EXPECT_EQ(Value(), 0);
  EXPECT_EQ(CountRows(s(), "PTOM"), 0);
  EXPECT_EQ(Log(), std::vector<std::string>{
                       " Concepto C002 no Liquidado Para Empleado E1 por valor fuera de rango"});
}

}  // namespace
}  // namespace ppto::lpp02_test
