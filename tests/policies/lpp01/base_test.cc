// Kinds "A" and "ESE": the accumulated base paid over a window, its window,
// the integral-salary reduction, the divisor from the seniority date and the
// social-security eligibility.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "policies/lpp01/lpp01_fixture.h"

namespace ppto::testing {
namespace {

// Sets up kind "A" with an accumulated base over grouping GB, which holds concept C100. The tests
// add payments of C100 and run the policy; lib() keeps a list of the calls made to O_SALPRO, so
// they can check what was asked as well as the result.
class AccumulatedBase : public Lpp01Test {
 protected:
  void SetUp() override {
    Lpp01Test::SetUp();
    Grouping("GB", "C100");
    Vars({{"PTO:TipoPL", "A"}, {"PTO:TPBASE", "a"}, {"PTO:AgrupCpt", "GB"}});
  }
};

// In hours mode the value is 160 x 10 x 1 = 1600 and the 999 paid plays no part. In the other mode
// it is 999 x 2 = 1998, where the factor "2000000" counts as 2.
TEST_F(AccumulatedBase, ValueOrHours) {
  Paid("C100", "2024-03-15", "999", "160");
  s().glo.w_salh_act = 10;
  // "H": hours x hourly salary x factor, and the hours go with the value.
  Var("PTO:BASEEN", "h");
  Run();
  EXPECT_DOUBLE_EQ(Value(), 1600);
  EXPECT_DOUBLE_EQ(Hours(), 160);
  // One run asks for the base once; the hours mark tells O_SALPRO to add up hours instead of
  // values.
  ASSERT_EQ(lib().salpro.size(), 1u);
  EXPECT_EQ(lib().salpro[0].hours, 1);
  EXPECT_EQ(lib().salpro[0].agrupacion, "GB");
  EXPECT_EQ(lib().salpro[0].empleado, "E1");

  // Anything else: the paid value x factor, stored without hours.
  Var("PTO:BASEEN", "X");
  Var("PTO:FACTORA", "2000000");
  Run();
  EXPECT_DOUBLE_EQ(Value(), 1998);
  EXPECT_EQ(Hours(), 0);
  // The list was not cleared between the runs, so the last entry is the one from the second run.
  EXPECT_EQ(lib().salpro.back().hours, 0);
}

// Without a grouping there is nothing to add up: O_SALPRO is not called, the value is 0, and the
// trace names the settings to look at.
TEST_F(AccumulatedBase, BlankGroupingGivesNoValue) {
  Paid("C100", "2024-03-15", "999");
  Var("PTO:AgrupCpt", "");
  s().glo.mdldebug = 1;
  Run();
  EXPECT_EQ(Value(), 0);
  EXPECT_TRUE(lib().salpro.empty());
  const std::vector<std::string> log = Log();
  ASSERT_FALSE(log.empty());
  EXPECT_EQ(log.back().rfind("   PTO:FACTORA ", 0), 0u);
  EXPECT_NE(std::find(log.begin(), log.end(),
                      " Valor para Liquidacion en Cero Revise PTO:TipoPL A    PTO:TPBASE      "
                      "PTO:AgrupCpt"),
            log.end());
}

// The window O_SALPRO is asked about.
TEST_F(AccumulatedBase, AccumulationWindow) {
  // Without PTO:DiasAcu the window is the evaluation year. With 90 days it ends on the first day
  // of that year, or on PTO:F_finAcu when given, and starts 90 days earlier: calendar days lead
  // from 1 January to 3 October, commercial months of 30 days to 1 October. Only a capital "C"
  // selects the commercial count.
  const struct {
    const char* what;
    const char* dias_acu;
    const char* f_fin_acu;
    const char* tip_cld;
    Day first;
    Day last;
    bool commercial;
  } cases[] = {
      {"evaluation_window", "No", "No", "C", DayFromYmd(2024, 1, 1), DayFromYmd(2024, 12, 31),
       false},
      {"90_days_commercial", "90", "No", "C", DayFromYmd(2023, 10, 1), DayFromYmd(2024, 1, 1),
       true},
      {"90_days_lower_c_is_not_commercial", "90", "No", "c", DayFromYmd(2023, 10, 3),
       DayFromYmd(2024, 1, 1), false},
      {"90_days_ending_on_f_fin_acu", "90", "0", "J", DayFromYmd(2024, 6, 30) - 90,
       DayFromYmd(2024, 6, 30), false},
  };
  for (const auto& c : cases) {
    // Both lists are emptied for each case, as the checks below expect this run's call at index 0.
    lib().salpro.clear();
    lib().fchcomercial.clear();
    Var("PTO:DiasAcu", c.dias_acu);
    Var("PTO:TipCld", c.tip_cld);
    // "0" in the table stands for 30 June 2024, which the variable receives as a day number in
    // text form.
    const std::string f_fin_acu = std::string(c.f_fin_acu) == "0"
                                      ? std::to_string(DayFromYmd(2024, 6, 30).n)
                                      : std::string(c.f_fin_acu);
    Var("PTO:F_finAcu", f_fin_acu);
    Run();
    ASSERT_EQ(lib().salpro.size(), 1u) << c.what;
    EXPECT_EQ(FormatIsoDate(lib().salpro[0].first), FormatIsoDate(c.first)) << c.what;
    EXPECT_EQ(FormatIsoDate(lib().salpro[0].last), FormatIsoDate(c.last)) << c.what;
    // Calendar windows must not use the commercial date routine at all.
    EXPECT_EQ(lib().fchcomercial.size(), c.commercial ? 1u : 0u) << c.what;
    if (c.commercial) {
      EXPECT_EQ(lib().fchcomercial[0].day, DayFromYmd(2024, 1, 1));
      EXPECT_EQ(lib().fchcomercial[0].days, 90);
      EXPECT_EQ(lib().fchcomercial[0].op, "-");
    }
  }
}

TEST_F(AccumulatedBase, WindowTraces) {
  // Paid before the evaluation year but inside the 90 days, so the 1200 is found only if the
  // shifted window is the one used.
  Paid("C100", "2023-11-15", "1200");
  Vars({{"PTO:DiasAcu", "90"}, {"PTO:TipCld", "C"}});
  s().glo.mdldebug = 1;
  Run();
  EXPECT_DOUBLE_EQ(Value(), 1200);
  const std::vector<std::string> log = Log();
  const auto has = [&](const std::string& line) {
    return std::find(log.begin(), log.end(), line) != log.end();
  };
  EXPECT_TRUE(has(" Fechas Acu Tbc:DiasAcu 90 Tbc:F_finAcu 01.01.2024 Tbc:BASEEN  No EMPLEADO E1"
                  " del 01.10.2023 al 01.01.2024"));
  EXPECT_TRUE(has(" En ENBASEACU Horas 0 Valor w_BASEV$ 1200 del 01.10.2023 AL 01.01.2024"
                  " Tbc:BASEEN  No EMPLEADO E1 Para La Vigencia del 01.01.2024 al 31.12.2024"
                  " EMP:F_ANTIGUEDAD 01.01.2015"));
  // The accumulated base is not divided by the month count: no month trace.
  for (const std::string& line : log) EXPECT_EQ(line.find("NrodeMeses#"), std::string::npos);
}

// For an employee with the integral relation only PTO:FACT_PRES percent counts: 1000 x 70% = 700.
// In hours mode the hours are cut first, 100 to 70, and then multiplied by the hourly salary: 70 x
// 12.5 = 875.
TEST_F(AccumulatedBase, IntegralSalaryKeepsItsShare) {
  Paid("C100", "2024-03-15", "1000", "100");
  Var("PTO:FACT_PRES", "70");
  s().vsy.rel_sal_integral = "INT";
  const struct {
    const char* rel_laboral;
    const char* baseen;
    double value;
    double hours;
  } cases[] = {
      {"INT", "No", 700, 0},
      {"INT", "H", 70 * 12.5, 70},
      {"int", "No", 1000, 0},  // compared as it stands
      {"ORD", "No", 1000, 0},
      {"", "No", 1000, 0},  // the system's relation is set: a blank one is not it
  };
  for (const auto& c : cases) {
    s().emp.rel_laboral = c.rel_laboral;
    Var("PTO:BASEEN", c.baseen);
    Run();
    EXPECT_DOUBLE_EQ(Value(), c.value) << c.rel_laboral << " " << c.baseen;
    EXPECT_DOUBLE_EQ(Hours(), c.hours) << c.rel_laboral << " " << c.baseen;
  }
  s().emp.rel_laboral = "INT";
  Var("PTO:BASEEN", "No");
  s().glo.mdldebug = 1;
  Run();
  const std::vector<std::string> log = Log();
  EXPECT_NE(std::find(log.begin(), log.end(),
                      " Despues de versal_int PTO:FACT_PRES 70 w_BASEV$ 700 w_HRSLiq$ 0"),
            log.end());
}

// A blank system relation marks no employee, not those whose relation is
// blank as well.
TEST_F(AccumulatedBase, BlankIntegralRelationMarksNobody) {
  Paid("C100", "2024-03-15", "1000");
  Var("PTO:FACT_PRES", "70");
  // With both sides blank a plain comparison would find them equal and cut the 1000 to 700.
  s().vsy.rel_sal_integral.Clear();
  s().emp.rel_laboral.Clear();
  Run();
  EXPECT_DOUBLE_EQ(Value(), 1000);
}

// "PTO:TpDivisor" "F": the months from a seniority date inside the window to
// its last day divide the value.
TEST_F(AccumulatedBase, DivisorFromSeniorityDate) {
  Paid("C100", "2024-03-15", "1200", "120");
  // Commercial days from 1 July to the end of the year are 180, so the divisor is 180 / 30 = 6 and
  // the value 1200 / 6 = 200. Calendar days are 183, which gives 6.1. A seniority date before the
  // window, or a PTO:TpDivisor other than "F", leaves PTO:Divisor in force.
  const struct {
    const char* what;
    Day seniority;
    const char* tp_divisor;
    const char* tip_cld;
    double value;
  } cases[] = {
      {"commercial_180_days", DayFromYmd(2024, 7, 1), "F", "No", 200},
      {"calendar_183_days", DayFromYmd(2024, 7, 1), "f", "J", 1200 / 6.1},
      {"earlier_seniority_keeps_divisor", DayFromYmd(2015, 7, 1), "F", "J", 600},
      {"without_F_the_divisor_stays", DayFromYmd(2024, 7, 1), "No", "No", 600},
  };
  // Counts as 2, so the cases that keep it expect 1200 / 2 = 600.
  Var("PTO:Divisor", "200");
  for (const auto& c : cases) {
    s().emp.f_antiguedad = c.seniority;
    Var("PTO:TpDivisor", c.tp_divisor);
    Var("PTO:TipCld", c.tip_cld);
    Run();
    EXPECT_DOUBLE_EQ(Value(), c.value) << c.what;
  }
}

// A seniority date past the window makes the month count negative: -60 / 30 = -2. The value
// follows as 160 x 10 / -2 = -800, and the 160 hours are held back and come out as 0.
TEST_F(AccumulatedBase, SeniorityAfterTheWindowStoresNothing) {
  Paid("C100", "2024-03-15", "1200", "160");
  Vars({{"PTO:TpDivisor", "F"}, {"PTO:BASEEN", "H"}});
  s().glo.w_salh_act = 10;
  s().emp.f_antiguedad = DayFromYmd(2025, 3, 1);  // commercial -60 days: divisor -2
  s().glo.mdldebug = 1;
  Run();
  EXPECT_DOUBLE_EQ(Value(), -800);
  EXPECT_EQ(Hours(), 0) << "base hours are not stored with a negative value";
  const std::vector<std::string> log = Log();
  EXPECT_NE(std::find(log.begin(), log.end(), " En FECHASPORANTGUEDAD Dias_T_T$ -60 Tbc:divisor -2"),
            log.end());
}

// The same accumulated base, but paid only when the employee's entity for a given service is the
// one asked for. The ESE rows are found by cod_ese, "X1" here, and not by the employee code.
class EseKind : public AccumulatedBase {
 protected:
  void SetUp() override {
    // Has to come first: it sets PTO:TipoPL to "A", which is then replaced by "ese".
    AccumulatedBase::SetUp();
    Paid("C100", "2024-03-15", "1000");
    Vars({{"PTO:TipoPL", "ese"}, {"PTO:EssEpr", "e1"}, {"PTO:EssSrv", "01"}});
    s().emp.cod_ese = "X1";
  }
};

// Entity codes are compared whole and without regard to case, up to the full twenty characters:
// "EP" does not match "EPS01". A blank entity or service never qualifies. The full 1000 is paid or
// nothing at all.
TEST_F(EseKind, OnlyTheServiceEntityQualifies) {
  AddRow(s(), "ESE", {{"EMPLEADO", "X1"}, {"SERVICIO", "01"}, {"ENTIDAD", "E1"}});
  AddRow(s(), "ESE", {{"EMPLEADO", "X1"}, {"SERVICIO", "02"}, {"ENTIDAD", "E2"}});
  // Entity codes as wide as the column.
  Exec(s(), "UPDATE ESE SET ENTIDAD = 'EPS01' WHERE SERVICIO = '02'");
  AddRow(s(), "ESE", {{"EMPLEADO", "X1"}, {"SERVICIO", "03"}, {"ENTIDAD", "ENTIDAD-DE-VEINTE-01"}});
  const struct {
    const char* what;
    const char* entity;
    const char* service;
    double value;
  } cases[] = {
      {"entity_matches_ignoring_case", "e1", "01", 1000},
      {"other_entity", "E2", "01", 0},
      {"entity_code_cut_to_two_is_not_it", "EP", "02", 0},
      {"no_row_for_service", "E1", "03", 0},
      {"blank_entity", "", "01", 0},
      {"blank_service", "E1", "", 0},
      {"entity_code_of_five", "EPS01", "02", 1000},
      {"entity_code_of_twenty", "ENTIDAD-DE-VEINTE-01", "03", 1000},
  };
  for (const auto& c : cases) {
    Var("PTO:EssEpr", c.entity);
    Var("PTO:EssSrv", c.service);
    lib().salpro.clear();
    Run();
    EXPECT_DOUBLE_EQ(Value(), c.value) << c.what;
    // An employee who does not qualify is turned away before the base is looked up, so O_SALPRO
    // sees no call.
    EXPECT_EQ(lib().salpro.size(), c.value > 0 ? 1u : 0u) << c.what;
  }
  EXPECT_EQ(lib().FlagOf("PTO:EssEpr"), 1);
  EXPECT_EQ(lib().FlagOf("PTO:EssSrv"), 1);
  EXPECT_EQ(lib().FlagOf("PTO:AgrupCpt"), 0);
}

// No ESE row exists here, so the employee does not qualify. That is a normal outcome and not a
// setting to correct, so the zero-value line that a blank grouping causes must not appear.
TEST_F(EseKind, NotEligibleEndsWithoutZeroTrace) {
  s().glo.mdldebug = 1;
  Run();
  EXPECT_EQ(Value(), 0);
  for (const std::string& line : Log()) {
    EXPECT_EQ(line.find("Valor para Liquidacion en Cero"), std::string::npos) << line;
  }
}

}  // namespace
}  // namespace ppto::testing
