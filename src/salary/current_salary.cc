// The current monthly and hourly salary of an employee, from the salary of one
// pay period in the salary history and the employee's payroll type.
#include "data/state/library.h"
#include "data/state/run_log.h"
#include "salary/salary.h"
#include "salary/salary_trace.h"

namespace ppto {
namespace {

// The monthly salary divides by the days of a period and the hours of a day,
// and the hourly salary by the hours of a month: a payroll type without them
// would turn every amount of the employee into infinity or NaN.
bool UsablePayrollType(const TnmRecord& tnm) {
  return tnm.dias_periodo > 0 && tnm.horas_dia > 0 && tnm.horas_mes > 0;
}

}  // namespace

bool CurrentSalary(Session& s, RunState& rs) {
  Globals& g = s.glo;
  s.tnm.Clear();
  s.tnm.tipo_nom = s.emp.tipo_nom.View();
  const bool tnm_found = s.Get(s.tnm, "TNMLLAVE").found();
  if (!tnm_found) s.tnm.Clear();

  s.hsl.Clear();
  if (s.lib().O_CNSHSL(s, g.f_inicial) != 0) s.hsl.Clear();
  g.salario = s.hsl.salario;
  g.hslfct = s.lib().O_FCTHSL(s, s.hsl.cod_a.View(), s.hsl.cod_b.View(), s.hsl.empleado.View());
  if (!(g.salario > 0)) return false;

  const std::string employee = s.emp.empleado.Str();
  if (!tnm_found || !UsablePayrollType(s.tnm)) {
    LogLine(s, " Empleado " + employee + " Tipo de Nomina " + s.emp.tipo_nom.Str() +
                   (tnm_found ? " con Dias u Horas en 0" : " No Existe") +
                   " - Empleado no Presupuestado");
    return false;
  }

  const double factor = s.lib().O_FACTOR(s, s.emp.cod_factor.View());
  // Order of operations as payroll computes it: the divisor product first.
  g.w_sala_act =
      s.hsl.salario / (s.tnm.dias_periodo * s.tnm.horas_dia) * s.tnm.horas_mes * factor * g.hslfct;
  g.w_salh_act = g.w_sala_act / s.tnm.horas_mes;

  if (rs.debug != 0) {
    LogLine(s, " Salario Mensual para Empleado " + employee + " " + Num(g.w_sala_act) +
                   " Por hora " + Num(g.w_salh_act));
  }
  if (TracesEmployee(rs, employee)) {
    LogLine(s, " Salario Mensual para Empleado " + employee + " " + Num(g.w_sala_act));
  }
  return true;
}

}  // namespace ppto
