// Kind "TA": completed years at the anniversary in the budget's last year and
// the value table of the seniority class.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "policies/lpp01/lpp01_fixture.h"

namespace ppto::testing {
namespace {

// Runs the policy with kind "TA" for one employee and checks the years it hands to the value
// table, the amount it computes and its trace lines. The fixture's row covers 10 to 20 years, and
// a seniority date of 15 March 2010 falls inside it with 14. Tests then move that date, the
// budget's end or the variables. Table calls and log lines pile up across runs, so a test that
// runs twice clears what it checks again.
class SeniorityTable : public Lpp01Test {
 protected:
  void SetUp() override {
    Lpp01Test::SetUp();
    AddRow(s(), "TAG", {{"CLASE", "ANT"}, {"DESDE", "10"}, {"HASTA", "20"}, {"VARIABLE", "1500"}});
    Vars({{"PTO:TipoPL", "TA"}, {"PTO:Clase_AntG", "ANT"}});
    s().emp.f_antiguedad = DayFromYmd(2010, 3, 15);
  }
  // Matches whole lines, so spacing and number format count, not just the figures.
  bool Logged(const std::string& line) {
    const std::vector<std::string> log = Log();
    return std::find(log.begin(), log.end(), line) != log.end();
  }
};

// By default the days are counted in 30-day months: 14 * 360 = 5040, and 5040 / 360 = 14. "J"
// counts calendar days: 14 * 365 plus 4 leap days = 5114, divided by 365.25.
TEST_F(SeniorityTable, CompletedYearsAtTheAnniversary) {
  const struct {
    const char* tip_cld;
    const char* c2;
    double years;
  } cases[] = {
      {"No", " Dias_T_T$ 5040 AnoCum$ 14", 14},
      {"j", " Dias_T_T$ 5040 AnoCum$ 14", 14},  // "J" is compared exactly
      {"J", " Dias_T_T$ 5114 AnoCum$ 14.001369", 5114 / 365.25},
  };
  s().glo.mdldebug = 1;
  for (const auto& c : cases) {
    // The first two cases expect the same line, so a leftover from "No" would satisfy "j".
    Exec(s(), "DELETE FROM RRU");
    lib().tbtag.clear();
    Var("PTO:TipCld", c.tip_cld);
    Run();
    ASSERT_EQ(lib().tbtag.size(), 1u) << c.tip_cld;
    EXPECT_DOUBLE_EQ(lib().tbtag[0].years, c.years) << c.tip_cld;
    EXPECT_EQ(lib().tbtag[0].clase, "ANT");
    EXPECT_EQ(lib().tbtag[0].trace, 1) << "the policy's trace switch is passed on";
    EXPECT_TRUE(Logged(" Fecha de Cumplimiento 15.03.2024 PTO:Clase_AntG ANT PTO:FFV 31.12.2024"));
    EXPECT_TRUE(Logged(c.c2)) << c.tip_cld;
  }
  EXPECT_EQ(lib().FlagOf("PTO:Clase_AntG"), 1);
}

TEST_F(SeniorityTable, LeapDayAnniversaryRollsToMarch) {
  s().emp.f_antiguedad = DayFromYmd(2012, 2, 29);
  // 2023 has no 29 February; with the budget ending in 2024 the anniversary would exist.
  s().pto.ffv = DayFromYmd(2023, 12, 31);
  s().glo.mdldebug = 1;
  Run();
  EXPECT_TRUE(Logged(" Fecha de Cumplimiento 01.03.2023 PTO:Clase_AntG ANT PTO:FFV 31.12.2023"));
}

// The table value times the daily salary of GLO:W_SALA_ACT, in hundredths;
// the policy's own salary (here 0 from an empty budget grouping) plays no part.
TEST_F(SeniorityTable, TableValueTimesDailySalary) {
  // 1500 hundredths are 15 days, and 3000 / 240 * 8 gives 100 a day, hence 1500.
  Grouping("GS", "C050");
  Vars({{"PTO:TipoSalario", "PTO"}, {"PTO:AgrupCptSal", "GS"}});
  s().glo.mdldebug = 1;
  Run();
  EXPECT_DOUBLE_EQ(Value(), 1500);
  EXPECT_TRUE(Logged(" Tabla ANT Variable 1500"));
  EXPECT_TRUE(Logged(" Variable Tabla 1500 Salario Dia 100 w_Vlr_Liq$ 1500"));
}

TEST_F(SeniorityTable, NoRowOrNoClassGivesNoValue) {
  s().emp.f_antiguedad = DayFromYmd(2020, 3, 15);  // 4 years: no row
  s().glo.mdldebug = 1;
  Run();
  EXPECT_EQ(Value(), 0);
  EXPECT_TRUE(Logged(" Tabla ANT Variable 0"));
  EXPECT_TRUE(Logged(" No Liquidado por No encontrado en Tabla"));

  lib().tbtag.clear();
  Var("PTO:Clase_AntG", "");
  Run();
  EXPECT_EQ(Value(), 0);
  EXPECT_TRUE(lib().tbtag.empty()) << "a blank class asks no table";
}

// The 2024 anniversary of 1 June 2025 lies 360 commercial days before it, hence -1. The table is
// still asked, but its row starts at 10.
TEST_F(SeniorityTable, SeniorityInTheBudgetYearHasNoYears) {
  const struct {
    Day seniority;
    double years;
  } cases[] = {
      {DayFromYmd(2024, 6, 1), 0},
      {DayFromYmd(2025, 6, 1), -1},
  };
  for (const auto& c : cases) {
    lib().tbtag.clear();
    s().emp.f_antiguedad = c.seniority;
    Run();
    ASSERT_EQ(lib().tbtag.size(), 1u);
    EXPECT_DOUBLE_EQ(lib().tbtag[0].years, c.years);
    EXPECT_EQ(Value(), 0);
  }
}

}  // namespace
}  // namespace ppto::testing
