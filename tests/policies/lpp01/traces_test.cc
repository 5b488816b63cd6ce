// The trace lines of the main computation and the month count: exact
// captions, blanks included, only while GLO:MDLDEBUG is on.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "policies/lpp01/lpp01_fixture.h"

namespace ppto::testing {
namespace {

// The value comes from PTO:VALORACT: 150000 / 100 = 1500, raised by the increment 1000 / 100 = 10
// percent, gives 1650. GLO:TASA is 2.5 and appears in the trace, but takes no part in the value.
// The whole log is compared, so a missing, extra or reordered line fails as well.
TEST_F(Lpp01Test, MainTracesOfAFixedValue) {
  Vars({{"PTO:TipoPL", "V"}, {"PTO:VALORACT", "150000"}, {"PTO:Incremento", "1000"}});
  s().glo.tasa = 2.5;
  s().glo.mdldebug = 1;
  Run();
  EXPECT_DOUBLE_EQ(Value(), 1650);
  const std::vector<std::string> expected = {
      " Antes de calculasalario para el  Concepto C001 Para Empleado E1 Pto:Divisor 1"
      " PTO:TpDivisor No Pto:fACTORA 1 glo:CvrxOficio N PTO:TpFACTORA No Tbc:TipCld No",
      "Despues de Calcular el salario para el  Concepto C001 Para Empleado E1 LOC:w_Salh_Act 12.5"
      " Ppto:TipoSalario No PPtO:TipoPl V    LOC:w_Sala_Act (Mes) 3000 Pto:MnjCvrxOfi N"
      " PTO:OFACTORA 0",
      " Al final De proceso glo:w_Vlr_Liq 1650 w_VlrLiq$ 1500 F_INI$  F_FIN$",
      "   LOC:w_Salh_Act 12.5 GLO:TASA 2.5 PTO:VALORact  1500",
      "   PTO:FACTORA 1 EMPLEADO E1 PTO:Divisor 1 PTO:Incremento 10 Incremento$ 0.1"
      " w_Vlr_Liq$ 1500 PTO:div 100",
  };
  EXPECT_EQ(Log(), expected);
}

// Comparing with a one-line log also shows that a suppressed concept leaves before the main
// computation writes its traces.
TEST_F(Lpp01Test, SuppressedConceptTrace) {
  Var("PTO:Npag", "Si");
  s().glo.mdldebug = 1;
  Run();
  EXPECT_EQ(Log(), std::vector<std::string>{
                       " Concepto C001 no Liquidado  por S Para Empleado E1"});
}

TEST_F(Lpp01Test, ZeroValueTrace) {
  s().glo.mdldebug = 1;
  Run();
  const std::vector<std::string> log = Log();
  // The size is asserted first because log[2] on a shorter vector would be undefined behaviour.
  ASSERT_EQ(log.size(), 6u);
  EXPECT_EQ(log[2], " Valor para Liquidacion en Cero Revise PTO:TipoPL No   PTO:TPBASE      PTO:AgrupCpt");
}

// The month count, with the salary taken from a budget grouping.
TEST_F(Lpp01Test, MonthCountTrace) {
  Grouping("GS", "C050");
  // The office item's validity is cut to the budget year: 01.04.2024 to 31.01.2025 counts April to
  // December, nine months. The CONCEPTOS case keeps the full year although the same end date is
  // set. A lower-case n switches the count off, which leaves one month and blank dates.
  const struct {
    const char* what;
    const char* nmeses;
    const char* tp_item;
    Day first;  // PTOI.F_INICIAL of an office item
    const char* t9;
  } cases[] = {
      {"whole_year", "No", "CONCEPTOS", Day(),
       " NrodeMeses# 12 Pto:NmesesBPto No DEL 01.01.2024 AL 31.12.2024"},
      {"count_switched_off", "n", "CONCEPTOS", Day(), " NrodeMeses# 1 Pto:NmesesBPto n DEL  AL"},
      {"office_item_validity", "No", "OFICIOS", DayFromYmd(2024, 4, 1),
       " NrodeMeses# 9 Pto:NmesesBPto No DEL 01.04.2024 AL 31.12.2024"},
  };
  Vars({{"PTO:TipoSalario", "pto"}, {"PTO:AgrupCptSal", "GS"}, {"PTO:TipoPL", "M"}});
  s().glo.mdldebug = 1;
  for (const auto& c : cases) {
    Exec(s(), "DELETE FROM RRU");
    Var("Pto:NmesesBPto", c.nmeses);
    s().glo.tp_item = c.tp_item;
    s().ptoi.f_inicial = c.first;
    s().ptoi.f_final = DayFromYmd(2025, 1, 31);
    Run();
    const std::vector<std::string> log = Log();
    // The complete line must match, blanks included, but other traces may stand around it.
    EXPECT_NE(std::find(log.begin(), log.end(), c.t9), log.end()) << c.what;
  }
}

// The grouping and salary source are those of the month count, so its trace would be due here if
// the switch were on.
TEST_F(Lpp01Test, NoTracesWithTheSwitchOff) {
  Grouping("GS", "C050");
  Vars({{"PTO:TipoSalario", "PTO"}, {"PTO:AgrupCptSal", "GS"}, {"PTO:TipoPL", "M"}});
  Run();
  EXPECT_TRUE(Log().empty());
}

}  // namespace
}  // namespace ppto::testing
