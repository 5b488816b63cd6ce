// The current monthly and hourly salary of an employee.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "data/state/run_log.h"
#include "salary/salary.h"
#include "support/fixture.h"

namespace ppto::testing {
namespace {

// The EMP buffer holds employee `code` of payroll type `tipo`.
void LoadEmployee(Session& s, std::string_view code, std::string_view tipo,
                  std::string_view cod_factor = "") {
  s.emp.Clear();
  s.emp.empleado = code;
  s.emp.tipo_nom = tipo;
  s.emp.cod_factor = cod_factor;
}

TEST(CurrentSalaryTest, MonthlySalaryInItsOrderOfOperations) {
  auto s = NewSession();
  BuildTinyCompany(*s);
  AddRow(*s, "TNM",
         {{"TIPO_NOM", "W"}, {"HORAS_MES", "193"}, {"HORAS_DIA", "8.6"}, {"DIAS_PERIODO", "14"}});
  AddRow(*s, "FCT", {{"COD_FACTOR", "F1"}, {"FACTOR", "1.225"}});
  // The row in force on the window's first day, not the later one.
  AddRow(*s, "HSL", {{"EMPLEADO", "E1"}, {"F_VIGENCIA", "2023-06-01"}, {"SALARIO", "1004.54"}});
  AddRow(*s, "HSL", {{"EMPLEADO", "E1"}, {"F_VIGENCIA", "2024-06-01"}, {"SALARIO", "9999"}});
  LoadEmployee(*s, "E1", "W", "F1");
  RunState rs;

  ASSERT_TRUE(CurrentSalary(*s, rs));

  const double salary = 1004.54, days = 14, hours_day = 8.6, hours_month = 193, factor = 1.225;
  const double expected = salary / (days * hours_day) * hours_month * factor * 1.0;
  // These values tell the orders apart, so the check below pins the order.
  ASSERT_NE(expected, salary / days / hours_day * hours_month * factor);
  ASSERT_NE(expected, salary * hours_month / (days * hours_day) * factor);
  ASSERT_NE(expected, salary / (days * hours_day) * (hours_month * factor));
  EXPECT_EQ(s->glo.salario, 1004.54);
  EXPECT_EQ(s->glo.hslfct, 1);
  EXPECT_EQ(s->glo.w_sala_act, expected);
  EXPECT_EQ(s->glo.w_salh_act, expected / hours_month);
  EXPECT_EQ(s->tnm.tipo_nom.Str(), "W");  // left for the increments
  EXPECT_TRUE(LogLines(*s).empty());
}

// No salary, or a payroll type that cannot be divided by: the employee gets
// no salary and the working salary keeps its earlier value. Only the payroll
// type is worth a log line.
TEST(CurrentSalaryTest, EmployeesWithoutAUsableSalary) {
  struct Case {
    const char* name;
    const char* tipo;
    const char* salario;  // nullptr: no history row
    double glo_salario;
    std::vector<std::string> log;
  };
  const std::vector<Case> cases = {
      {"no salary history", "M", nullptr, 0, {}},
      {"salary of 0", "M", "0", 0, {}},
      {"negative salary", "M", "-5", -5, {}},
      {"payroll type missing",
       "XX",
       "3000",
       3000,
       {" Empleado E1 Tipo de Nomina XX No Existe - Empleado no Presupuestado"}},
      {"0 days per period",
       "D0",
       "3000",
       3000,
       {" Empleado E1 Tipo de Nomina D0 con Dias u Horas en 0 - Empleado no Presupuestado"}},
      {"0 hours per day",
       "H0",
       "3000",
       3000,
       {" Empleado E1 Tipo de Nomina H0 con Dias u Horas en 0 - Empleado no Presupuestado"}},
      {"0 hours per month",
       "N0",
       "3000",
       3000,
       {" Empleado E1 Tipo de Nomina N0 con Dias u Horas en 0 - Empleado no Presupuestado"}},
      {"missing payroll type and no salary", "XX", nullptr, 0, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto s = NewSession();
    BuildTinyCompany(*s);
    AddRow(*s, "TNM", {{"TIPO_NOM", "D0"}, {"HORAS_MES", "240"}, {"HORAS_DIA", "8"}});
    AddRow(*s, "TNM", {{"TIPO_NOM", "H0"}, {"HORAS_MES", "240"}, {"DIAS_PERIODO", "30"}});
    AddRow(*s, "TNM", {{"TIPO_NOM", "N0"}, {"HORAS_DIA", "8"}, {"DIAS_PERIODO", "30"}});
    if (c.salario) {
      AddRow(*s, "HSL", {{"EMPLEADO", "E1"}, {"F_VIGENCIA", "2023-01-01"}, {"SALARIO", c.salario}});
    }
    LoadEmployee(*s, "E1", c.tipo);
    s->glo.w_sala_act = 777;
    s->glo.w_salh_act = 7;
    RunState rs;
    rs.debug = 1;  // the skip line is written whatever the switch; traces are not

    EXPECT_FALSE(CurrentSalary(*s, rs));

    EXPECT_EQ(s->glo.salario, c.glo_salario);
    EXPECT_EQ(s->glo.w_sala_act, 777);
    EXPECT_EQ(s->glo.w_salh_act, 7);
    EXPECT_EQ(LogLines(*s), c.log);
  }
}

// " Salario Mensual para Empleado ..." under "Kriva:Debug" with the hourly
// part, under "Kriva:DebugEmp" for that employee without it; both when both
// apply.
TEST(CurrentSalaryTest, Traces) {
  const std::string with_hours = " Salario Mensual para Empleado E1 3000 Por hora 12.5";
  const std::string without_hours = " Salario Mensual para Empleado E1 3000";
  struct Case {
    uint8_t debug;
    const char* debugemp;
    std::vector<std::string> log;
  };
  const std::vector<Case> cases = {
      {0, "", {}},
      {1, "", {with_hours}},
      {0, "E1  ", {without_hours}},
      {1, "E1", {with_hours, without_hours}},
      {0, "E2", {}},
      {0, "e1", {}},  // the code must match as it stands
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.debugemp) + "/" + std::to_string(c.debug));
    auto s = NewSession();
    BuildTinyCompany(*s);
    AddRow(*s, "HSL", {{"EMPLEADO", "E1"}, {"F_VIGENCIA", "2023-01-01"}, {"SALARIO", "3000"}});
    LoadEmployee(*s, "E1", "M");
    RunState rs;
    rs.debug = c.debug;
    rs.debugemp = c.debugemp;
    ASSERT_TRUE(CurrentSalary(*s, rs));
    EXPECT_EQ(LogLines(*s), c.log);
  }
}

}  // namespace
}  // namespace ppto::testing
