// The salary increment step: raises the working monthly salary by the
// increment of the PTOV row in the buffer (fixed rate, index value of a date,
// or range table) and derives the hourly salary.
#include "data/state/library.h"
#include "data/state/run_log.h"
#include "salary/salary.h"
#include "salary/salary_trace.h"

namespace ppto {
namespace {

// Index rate of PTOV.MONEDA on the exact day PTOV.FECHA; LOC:TASA is left
// alone when the index has no value for that day (never the nearest earlier
// one).
void IndexRate(Session& s, RunState& rs) {
  rs.filtrado = "SELECT * FROM MNDC  WHERE  MNDC.ORIGEN = " + FNSQLFMT(s.ptov.moneda.View()) +
                " ORDER BY MNDC.FECHA";
  SendFiltrado(s, rs, s.mndc);
  while (s.Fetch(s.mndc)) {
    if (s.mndc.fecha == s.ptov.fecha) {
      rs.tasa = s.mndc.valor;
      break;
    }
  }
}

}  // namespace

void ApplyIncrement(Session& s, RunState& rs) {
  Globals& g = s.glo;
  g.tasa = 0;
  g.moneda.Clear();

  // A salary paid in another currency follows that currency's index on the
  // row's date, whatever kind the row is. Only the buffer changes.
  if (SameCode(rs.verificmndd.View(), "S") && s.hsl.otra_moneda == 1) {
    s.ptov.tpfactor = "I";
    s.ptov.moneda = s.hsl.moneda.View();
  }

  rs.tasa = s.ptov.factor;
  const std::string kind = Upper(s.ptov.tpfactor.Trimmed());
  if (kind == "F") {
    s.ptov.moneda.Clear();
  } else if (kind == "I") {
    IndexRate(s, rs);
    // With no index value for the day the rate is still PTOV.FACTOR here, so
    // a row with SUMAFACTOR set then gets twice its factor.
    if (rs.tasa != 0 && !s.ptov.sumafactor.Blank()) rs.tasa += s.ptov.factor;
  } else if (kind == "E") {
    if (s.lib().O_TABIMP(s, s.ptov.moneda.Trimmed(), g.w_sala_act) > 0) {
      rs.tasa = s.tim.var_imp_01 / 100;
      if (rs.debug != 0) {
        LogLine(s, " Para Empleado " + s.emp.empleado.Str() + " " + Num(g.w_sala_act) +
                       " TIM:Var_Imp_01 " + Num(s.tim.var_imp_01) + " LOC:TASA " + Num(rs.tasa));
      }
    }
  }

  const double raised = (rs.tasa / 100 + 1) * g.w_sala_act;
  g.tasa = rs.tasa;
  g.moneda = s.ptov.moneda.View();
  g.w_sala_act = raised;
  // A payroll type without monthly hours never reaches here for an employee
  // (the employee is skipped); 0 keeps a stray one from storing infinity.
  g.w_salh_act = s.tnm.horas_mes != 0 ? g.w_sala_act / s.tnm.horas_mes : 0;

  const std::string employee = s.emp.empleado.Str();
  const bool trace_all = rs.debug != 0;
  const bool trace_employee = TracesEmployee(rs, employee);
  if (trace_all || trace_employee) {
    const std::string line = " Salario con Incremento para Empleado " + employee + " " +
                             Num(g.w_sala_act) + " Glo:tasa " + Num(g.tasa) + " GLO:moneda " +
                             g.moneda.Str() + " PTOV:TPFACTOR " + s.ptov.tpfactor.Str() +
                             " glo:BasicoMesPPTO " + Num(g.basicomesppto);
    if (trace_all) LogLine(s, line);
    if (trace_employee) LogLine(s, line);
  }
}

}  // namespace ppto
