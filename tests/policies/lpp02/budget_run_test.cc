// LPP02 items inside a whole budget run: the item pass hands them to the
// policy, the database library computes the average and the ledger keeps the
// rows.
#include <gtest/gtest.h>

#include <string>

#include "data/state/session.h"
#include "run/kriva.h"
#include "support/fixture.h"

namespace ppto::testing {
namespace {

TEST(Lpp02BudgetRun, AverageFromPaymentsAndSeveranceStoredPerEmployee) {
  auto session = NewSession();
  Session& s = *session;
  BuildTinyCompany(s);
  AddEmployee(s, "E1", 3000, "2000-01-01");  // paid 2,000 a month in 2023
  AddEmployee(s, "E2", 1800, "2024-02-01");  // no payments: the salary is the average
  AddRow(s, "CAD", {{"AGRUPACION", "BA"}, {"CONCEPTO", "SB"}, {"SIGNO", "+"}, {"PORCENT", "100"}});
  for (int m = 1; m <= 12; ++m) {
    AddRow(s, "HPG",
           {{"EMPLEADO", "E1"},
            {"CONCEPTO", "SB"},
            {"F_PAGO", FormatIsoDate(DayFromYmd(2023, m, 15))},
            {"VALOR", "2000"}});
  }
  AddConceptItem(s, "I1", "PRI", "LPP02");
  AddConceptItem(s, "I2", "CES", "lpp02");
  for (const char* concept_code : {"PRI", "CES"}) {
    SetVar(s, concept_code, "PTO:Agrup_Cpt_BA", "BA");
    SetVar(s, concept_code, "PTO:TipCld", "");
    SetVar(s, concept_code, "PTO:AgrupCptPto", "");
  }
  // A day factor of 15.
  SetVar(s, "PRI", "PTO:dias", "1500");
  SetVar(s, "PRI", "PTO:DIV", "100");
  SetVar(s, "PRI", "PTO:FACTORA", "1000000");
  SetVar(s, "CES", "PTO:TpPromedio", "CES");
  SetVar(s, "CES", "PTO:FanoAnt", std::to_string(DayFromYmd(2023, 12, 31).n));

  Kriva(s);

  EXPECT_EQ(Dump(s, "PTOM", {"CONSECUTIVO", "F_FINAL"}).size(), 4u);
  EXPECT_EQ(CountRows(s, "PTOM", "EMPLEADO = 'E1' AND CONCEPTO = 'PRI' AND VALORP = 30000"), 1);
  EXPECT_EQ(CountRows(s, "PTOM", "EMPLEADO = 'E2' AND CONCEPTO = 'PRI' AND VALORP = 27000"), 1);
  // E1: 2,000 a month from 2000-01-01, no increment: (2,000 x 9,001 / 360 -
  // 2,000 x 8,641 / 360) / 12 = 166.67. E2 joined after the cut: all of its
  // severance accrues from 2024-02-01, over its 11 months employed:
  // 1,800 x 331 / 360 / 11 = 150.45.
  EXPECT_EQ(CountRows(s, "PTOM", "EMPLEADO = 'E1' AND CONCEPTO = 'CES' AND VALORP = 167"), 1);
  EXPECT_EQ(CountRows(s, "PTOM", "EMPLEADO = 'E2' AND CONCEPTO = 'CES' AND VALORP = 150"), 1);
}

}  // namespace
}  // namespace ppto::testing
