// Divisions the settings can make undefined (a month count of 0, no monthly
// hours, a divisor of 0 from the seniority date, a pay period without days or
// hours): the concept is left out for the employee with one run-log line,
// whatever the trace switch.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "policies/lpp01/lpp01_fixture.h"

namespace ppto::testing {
namespace {

struct ZeroCase {
  const char* what;
  std::function<void(Lpp01Test&, Session&)> prepare;
  const char* why;
};

// A failing case prints as its name, not as the bytes of the struct.
void PrintTo(const ZeroCase& c, std::ostream* os) { *os << c.what; }

class NotComputed : public Lpp01Test, public ::testing::WithParamInterface<ZeroCase> {
 protected:
  void Prepare() {
    // Groupings with a member, so that no "sin conceptos" line mixes in.
    Grouping("GS", "C050");
    Grouping("GB", "C100");
    Paid("C100", "2024-03-15", "1200", "10");
    AddRow(s(), "TAG", {{"CLASE", "ANT"}, {"DESDE", "0"}, {"HASTA", "99"}, {"VARIABLE", "10"}});
    AddRow(s(), "ASE", {{"EMPLEADO", "E1"}, {"ASOCIACION", "A1"}, {"CONCEPTO", "C900"},
                        {"VR_FIJO", "50"}});
    GetParam().prepare(*this, s());
  }
  std::string Expected() const {
    return std::string(" Concepto C001 no Liquidado Para Empleado E1 por ") + GetParam().why;
  }
};

TEST_P(NotComputed, OneLineWithTracesOff) {
  Prepare();
  Run();
  EXPECT_EQ(Value(), 0);
  EXPECT_EQ(Hours(), 0);
  EXPECT_EQ(Log(), std::vector<std::string>{Expected()});
}

TEST_P(NotComputed, OneLineWithTracesOn) {
  Prepare();
  s().glo.mdldebug = 1;
  Run();
  EXPECT_EQ(Value(), 0);
  const std::vector<std::string> log = Log();
  EXPECT_EQ(std::count(log.begin(), log.end(), Expected()), 1);
  for (const std::string& line : log) {
    EXPECT_EQ(line.find(" Al final De proceso"), std::string::npos) << "the computation ended";
  }
}

const Day kFeb1 = DayFromYmd(2024, 2, 1);
const Day kFeb28 = DayFromYmd(2024, 2, 28);

const ZeroCase kZeroCases[] = {
    {"month_count_in_salary_step",
     [](Lpp01Test& t, Session& s) {
       // An empty window: a month count of 0 (a window inside one month
       // counts that month).
       s.glo.f_inicial = kFeb28;
       s.glo.f_final = kFeb1;
       t.Vars({{"PTO:TipoSalario", "PTO"}, {"PTO:AgrupCptSal", "GS"}, {"PTO:TipoPL", "M"}});
     },
     "NrodeMeses# en Cero en calculasalario"},
    {"month_count_in_budget_base",
     [](Lpp01Test& t, Session& s) {
       s.glo.f_inicial = kFeb28;
       s.glo.f_final = kFeb1;
       t.Vars({{"PTO:TipoPL", "A"}, {"PTO:AgrupCpt", "GB"}});
     },
     "NrodeMeses# en Cero en ENBASEPPTO"},
    {"monthly_hours_in_salary_step",
     [](Lpp01Test& t, Session& s) {
       s.tnm.horas_mes = 0;
       t.Vars({{"PTO:TipoSalario", "PTO"}, {"PTO:AgrupCptSal", "GS"}, {"PTO:TipoPL", "M"}});
     },
     "TNM:HORAS_MES en Cero en calculasalario"},
    {"monthly_hours_in_seniority_table",
     [](Lpp01Test& t, Session& s) {
       s.tnm.horas_mes = 0;
       t.Vars({{"PTO:TipoPL", "TA"}, {"PTO:Clase_AntG", "ANT"}});
     },
     "TNM:HORAS_MES en Cero en Tabla de Antiguedad"},
    {"seniority_divisor_zero",
     [](Lpp01Test& t, Session& s) {
       s.emp.f_antiguedad = s.glo.f_final;
       t.Vars({{"PTO:TipoPL", "A"}, {"PTO:TPBASE", "A"}, {"PTO:AgrupCpt", "GB"},
               {"PTO:TpDivisor", "F"}});
     },
     "Tbc:divisor en Cero en FECHASPORANTGUEDAD"},
    {"period_without_days",
     [](Lpp01Test& t, Session& s) {
       s.tnm.dias_periodo = 0;
       t.Vars({{"PTO:TipoPL", "ASC"}, {"Pto:Asociacion", "A1"}, {"Pto:CptAsociacion", "C900"}});
     },
     "TNM:DIAS_PERIODO o TNM:HORAS_DIA en Cero en Asociacion"},
    {"day_without_hours",
     [](Lpp01Test& t, Session& s) {
       s.tnm.horas_dia = 0;
       t.Vars({{"PTO:TipoPL", "ASC"}, {"Pto:Asociacion", "A1"}, {"Pto:CptAsociacion", "C900"}});
     },
     "TNM:DIAS_PERIODO o TNM:HORAS_DIA en Cero en Asociacion"},
};

INSTANTIATE_TEST_SUITE_P(Cases, NotComputed, ::testing::ValuesIn(kZeroCases),
                         [](const auto& info) { return std::string(info.param.what); });

// The same settings with usable data compute normally.
TEST_F(Lpp01Test, MonthlyHoursOnlyMatterWhereDivided) {
  s().tnm.horas_mes = 0;
  Var("PTO:TipoPL", "M");
  Run();
  EXPECT_DOUBLE_EQ(Value(), 3000);
  EXPECT_TRUE(Log().empty());
}

}  // namespace
}  // namespace ppto::testing
