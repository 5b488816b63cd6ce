// Kind "ASC": association dues from the membership row.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "policies/lpp01/lpp01_fixture.h"

namespace ppto::testing {
namespace {

// The basic monthly salary is set to 2,800 and the policy's salary is 3,000, so a result shows
// which of the two was added.
class AssociationDues : public Lpp01Test {
 protected:
  void SetUp() override {
    Lpp01Test::SetUp();
    Vars({{"PTO:TipoPL", "ASC"}, {"Pto:Asociacion", "A1"}, {"Pto:CptAsociacion", "C900"}});
    s().glo.basicomesppto = 2800;
  }
  // Replaces the row instead of adding one, so each case finds a single membership.
  void Membership(const std::string& porcent, const std::string& vr_fijo) {
    Exec(s(), "DELETE FROM ASE");
    AddRow(s(), "ASE", {{"EMPLEADO", "E1"}, {"ASOCIACION", "A1"}, {"CONCEPTO", "C900"},
                        {"PORCENT", porcent}, {"VR_FIJO", vr_fijo}});
  }
};

// The base is the fixed value or, when a percentage is given, that share of the policy's salary:
// 2% of 3,000 = 60, and the fixed 50 is then ignored. Without "M" a fixed value counts per period:
// 50 x 30 / 15 = 100. "B" adds the basic salary, "S" the policy's. The rate raises the fixed value
// and the basic salary, but not the policy's salary: 50 x 1.1 + 3,000 = 3,055.
TEST_F(AssociationDues, Base) {
  const struct {
    const char* what;
    const char* porcent;
    const char* vr_fijo;
    const char* tipo_base;
    const char* sum_bas;
    double dias_periodo;
    double tasa;
    const char* factora;
    double value;
  } cases[] = {
      {"monthly_fixed_value", "0", "50", "M", "No", 30, 0, "No", 50},
      {"per_period_fixed_value", "0", "50", "No", "No", 15, 0, "No", 100},
      {"plus_basic_monthly_salary", "0", "50", "m", "B", 30, 0, "No", 2850},
      {"plus_policy_salary", "0", "50", "M", "s", 30, 0, "No", 3050},
      {"rate_5_percent", "0", "50", "M", "No", 30, 5, "No", 52.5},
      {"factor", "0", "50", "M", "No", 30, 0, "2000000", 100},
      {"percentage_scales_the_salary", "2", "50", "M", "No", 30, 0, "No", 60},
      {"percentage_plus_salary", "2", "0", "No", "S", 30, 0, "No", 3060},
      // The policy's salary (3,000) already holds the increment whose rate
      // this is: only the fixed value and the basic salary (2,800) are raised.
      {"percentage_of_a_raised_salary_is_not_raised_again", "2", "0", "M", "No", 30, 10, "No",
       60},
      {"rate_raises_the_fixed_value_not_the_salary", "0", "50", "M", "S", 30, 10, "No", 3055},
      {"rate_raises_the_basic_salary", "0", "50", "M", "B", 30, 10, "No", 2850 * 1.1},
  };
  // The cases share one session, so each sets all its inputs again; a value left over from the
  // case before would change the result.
  for (const auto& c : cases) {
    Membership(c.porcent, c.vr_fijo);
    Vars({{"Pto:TipoBaseAsoc", c.tipo_base}, {"Pto:SumBasAsoc", c.sum_bas},
          {"PTO:FACTORA", c.factora}});
    s().tnm.dias_periodo = c.dias_periodo;
    s().glo.tasa = c.tasa;
    Run();
    EXPECT_DOUBLE_EQ(Value(), c.value) << c.what;
  }
}

// The first line shows the base before the salary is added, 50, the second the sum, 50 + 2,800 =
// 2,850.
TEST_F(AssociationDues, Traces) {
  Membership("0", "50");
  Vars({{"Pto:TipoBaseAsoc", "M"}, {"Pto:SumBasAsoc", "B"}});
  s().glo.mdldebug = 1;
  Run();
  const std::vector<std::string> log = Log();
  // Looks for the whole line anywhere in the log, so other trace lines may come before or between.
  const auto has = [&](const std::string& line) {
    return std::find(log.begin(), log.end(), line) != log.end();
  };
  EXPECT_TRUE(has("antes de sumar el salario  A1 Para el concepto C900 Empleado E1 WbaseAsoc$ 50"
                  " LOC:w_Sala_Act 3000 glo:BasicoMesPPTO 2800"));
  EXPECT_TRUE(has("Base de Asociacion a Sumar 2850 ASociacion A1 ASE:Porcent  0  ASE:Vr_Fijo 50"
                  " WbaseAsoc$ 2850 w_Vlr_Liq$ 2850 GLO:TASA 0 LOC:w_Sala_Act 3000"
                  " TBC:FACTORA 1 Empleado E1 Pto:SumBasAsoc B"));
}

// No membership is added before the first run: the value is 0 and the trace names the association,
// concept and employee that were looked for.
TEST_F(AssociationDues, NoMembershipGivesNoValue) {
  s().glo.mdldebug = 1;
  Run();
  EXPECT_EQ(Value(), 0);
  const std::vector<std::string> log = Log();
  EXPECT_NE(std::find(log.begin(), log.end(),
                      "Asociacion No encontrada  A1 Para el concepto C900 Empleado E1"),
            log.end());

  // A blank code gives no value either, and looks nothing up.
  Membership("0", "50");
  Var("Pto:CptAsociacion", "");
  Run();
  EXPECT_EQ(Value(), 0);
}

}  // namespace
}  // namespace ppto::testing
