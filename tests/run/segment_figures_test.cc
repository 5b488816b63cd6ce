// A small company whose employees' years are split by raises, run end to end:
// every figure below is worked out by hand from the fixture.
//
//   E1  3,000 a month, +10 % from July      E2  2,000, +5 % from April
//   E3  1,000, no raise
//   C001 the monthly salary                 C010 8.5 % of C001 (budget base)
//   C060 300,000 a year shared by month     C061 120,000 a year in the last month
//   C050 half the average salary of 2023, raised by the segment's rate
//   C002 the salary with item increment GEN (5 % in this budget, 7 % in another)
//   C003 3,000 a month, an item without validity dates
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "data/state/library.h"
#include "data/state/run_log.h"
#include "run/kriva.h"
#include "support/fixture.h"

namespace ppto::testing {
namespace {

using Months = std::map<int, double>;

Months Every(int from, int to, double v) {
  Months m;
  for (int i = from; i <= to; ++i) m[i] = v;
  return m;
}

Months Join(Months a, const Months& b) {
  a.insert(b.begin(), b.end());
  return a;
}

class SegmentFigures : public ::testing::Test {
 protected:
  void SetUp() override {
    s_ = NewSession();
    Session& s = *s_;
    BuildTinyCompany(s);
    AddEmployee(s, "E1", 3000);
    AddEmployee(s, "E2", 2000);
    AddEmployee(s, "E3", 1000);
    Raise("E1", "2024-07-01", "10");
    Raise("E2", "2024-04-01", "5");
    // Last year's pay of E1 only (the others average at their salary).
    for (int m = 1; m <= 12; ++m) {
      const Day last = DayFromYmd(2023, m + 1, 1) - 1;
      AddRow(s, "HPG", {{"EMPLEADO", "E1"}, {"CONCEPTO", "C001"},
                        {"F_PAGO", FormatIsoDate(last)}, {"VALOR", "3000"}, {"HORAS", "240"}});
    }
    AddRow(s, "CAD", {{"AGRUPACION", "G1"}, {"CONCEPTO", "C001"}, {"SIGNO", "+"},
                      {"PORCENT", "100"}});

    AddConceptItem(s, "I001", "C001", "LPP01");
    SetVar(s, "C001", "PTO:TipoPL", "M");
    SetVar(s, "C001", "Pto:Distribuir", "");

    AddConceptItem(s, "I010", "C010", "LPP01");
    SetVar(s, "C010", "PTO:TipoPL", "A");
    SetVar(s, "C010", "PTO:AgrupCpt", "G1");
    SetVar(s, "C010", "PTO:FACTORA", "85000");
    SetVar(s, "C010", "Pto:Distribuir", "");

    AddConceptItem(s, "I060", "C060", "LPP01");
    SetVar(s, "C060", "PTO:TipoPL", "V");
    SetVar(s, "C060", "PTO:VALORACT", "30000000");
    SetVar(s, "C060", "Pto:Distribuir", "S");

    AddConceptItem(s, "I061", "C061", "LPP01");
    SetVar(s, "C061", "PTO:TipoPL", "V");
    SetVar(s, "C061", "PTO:VALORACT", "12000000");

    AddConceptItem(s, "I050", "C050", "LPP02");
    SetVar(s, "C050", "PTO:FACTORA", "500000");
    SetVar(s, "C050", "PTO:Agrup_Cpt_BA", "G1");
    SetVar(s, "C050", "PTO:DiaSlrPrm", "360");
    SetVar(s, "C050", "PTO:TipCld", "C");
    SetVar(s, "C050", "Pto:Distribuir", "");

    // Two budgets each have an increment GEN; the other budget's row is the
    // earlier one, so a read by code alone would take its 7 %.
    AddRow(s, "PTOV", {{"PRESUPUESTO", "B24"}, {"PORESTRUCTURA", "0"}, {"CODIGO", "GEN"},
                       {"F_INICIAL", "2024-01-01"}, {"F_FINAL", "2024-12-31"},
                       {"TPFACTOR", "F"}, {"FACTOR", "5"}});
    AddRow(s, "PTOV", {{"PRESUPUESTO", "OTHER"}, {"PORESTRUCTURA", "0"}, {"CODIGO", "GEN"},
                       {"F_INICIAL", "2023-01-01"}, {"F_FINAL", "2024-12-31"},
                       {"TPFACTOR", "F"}, {"FACTOR", "7"}});
    AddConceptItem(s, "I002", "C002", "LPP01", "GEN");
    SetVar(s, "C002", "PTO:TipoPL", "M");
    SetVar(s, "C002", "Pto:Distribuir", "");

    AddConceptItem(s, "I003", "C003", "LPP01");
    Exec(s, "UPDATE PTOI SET F_INICIAL = NULL, F_FINAL = NULL WHERE CODIGO = 'I003'");
    SetVar(s, "C003", "PTO:TipoPL", "V");
    SetVar(s, "C003", "PTO:VALORACT", "300000");
    SetVar(s, "C003", "Pto:Distribuir", "");

    s.glo.proceso_web = "Vesk.exe";
    Kriva(s);
    ASSERT_EQ(s.glo.nmbemp.Trimmed(), "Fin Liquidacion") << s.run_error;
  }

  void Raise(std::string_view employee, std::string_view from, std::string_view percent) {
    AddRow(*s_, "PTOV", {{"PRESUPUESTO", "B24"}, {"PORESTRUCTURA", "1"}, {"CODIGO", employee},
                         {"F_INICIAL", from}, {"F_FINAL", "2024-12-31"}, {"APLICAGENERAL", "0"},
                         {"TPFACTOR", "F"}, {"FACTOR", percent}});
  }

  Months Rows(const std::string& employee, const std::string& concept_code) {
    Session& s = *s_;
    Months out;
    EXPECT_TRUE(s.Send(s.ptom, "SELECT * FROM PTOM WHERE EMPLEADO = " + FNSQLFMT(employee) +
                                   " AND CONCEPTO = " + FNSQLFMT(concept_code)));
    while (s.Fetch(s.ptom)) {
      const int month = static_cast<int>(ReadNumber(s.ptom.mes.Trimmed()));
      EXPECT_EQ(out.count(month), 0u) << employee << " " << concept_code << " month " << month;
      out[month] += s.ptom.valorp;
    }
    return out;
  }

  std::unique_ptr<Session> s_;
};

TEST_F(SegmentFigures, ARateOfTheSalaryIsThatRateInEveryMonth) {
  EXPECT_EQ(Rows("E1", "C001"), Join(Every(1, 6, 3000), Every(7, 12, 3300)));
  // 8.5 % of 3,000 and of 3,300 (280.5 rounds up), not of both halves summed
  // and divided by six months.
  EXPECT_EQ(Rows("E1", "C010"), Join(Every(1, 6, 255), Every(7, 12, 281)));
  // January to March is three months, not (89 / 30) = 2.
  EXPECT_EQ(Rows("E2", "C010"), Join(Every(1, 3, 170), Every(4, 12, 179)));
  EXPECT_EQ(Rows("E3", "C010"), Every(1, 12, 85));
}

TEST_F(SegmentFigures, AYearlyAmountIsBudgetedOnce) {
  for (const char* e : {"E1", "E2", "E3"}) {
    SCOPED_TRACE(e);
    EXPECT_EQ(Rows(e, "C060"), Every(1, 12, 25000));
    EXPECT_EQ(Rows(e, "C061"), Every(12, 12, 120000));
  }
}

TEST_F(SegmentFigures, TheAverageLooksBackFromTheBudgetsStart) {
  // Average of 2023: 36,000 x 30 / 360 = 3,000; half of it, raised by 10 %
  // from July. Looking back from 1 July would find only six months paid.
  EXPECT_EQ(Rows("E1", "C050"), Join(Every(1, 6, 1500), Every(7, 12, 1650)));
}

TEST_F(SegmentFigures, TheItemIncrementIsTheRunsBudgets) {
  EXPECT_EQ(Rows("E3", "C002"), Every(1, 12, 1050));
  // A raised segment keeps its own rate instead of the item's.
  EXPECT_EQ(Rows("E1", "C002"), Join(Every(1, 6, 3150), Every(7, 12, 3300)));
}

TEST_F(SegmentFigures, AnItemWithoutDatesIsNotBounded) {
  EXPECT_EQ(Rows("E3", "C003"), Every(1, 12, 3000));
  EXPECT_EQ(Rows("E1", "C003"), Every(1, 12, 3000));
}

}  // namespace
}  // namespace ppto::testing
