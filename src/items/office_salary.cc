// Office items: the salary of the office and the substitute employee record
// that stands for a position nobody holds yet.
#include <string>

#include "data/library.h"
#include "items/item_steps.h"

namespace ppto {

namespace {
// Offices are budgeted on a 240-hour month.
constexpr double kOfficeHoursPerMonth = 240;
}  // namespace

void OfficeSalary(Session& s, RunState& rs) {
  s.glo.w_sala_act = 0;
  s.glo.w_salh_act = 0;
  rs.filtrado = "SELECT * FROM OSA  WHERE  OSA.OFICIO = " + FNSQLFMT(s.ofi.oficio.View());
  SendFiltrado(s, rs, s.osa);
  // The statement asks for no order: when an office has several rows, the last
  // one the database returns is the salary.
  while (s.Fetch(s.osa)) {
    s.glo.w_sala_act = s.osa.salario;
    s.glo.w_salh_act = s.glo.w_sala_act / kOfficeHoursPerMonth;
  }
}

void BuildOfficeEmployee(Session& s) {
  const PtoiRecord& item = s.ptoi;
  EmpRecord& emp = s.emp;
  emp.Clear();
  emp.empleado = item.item.Trimmed();
  emp.nombre1 = s.ofi.nombre.Trimmed();
  emp.area = item.area.Trimmed();
  emp.ccosto = item.ccosto.Trimmed();
  emp.dpto = item.dpto.Trimmed();
  emp.grupo = item.grupo.Trimmed();
  emp.subgrupo = item.subgrupo.Trimmed();
  emp.seccion = item.seccion.Trimmed();
  emp.ubicacion = item.ubicacion.Trimmed();
  emp.nivel = item.nivel.Trimmed();
  emp.division = item.division.Trimmed();
  emp.subdivision = item.subdivision.Trimmed();
  emp.proyecto = item.proyecto.Trimmed();
  emp.oficio = item.oficio.Trimmed();
  emp.suc_cia = item.suc_cia.Trimmed();
  emp.rel_sindical = item.rel_sindical.Trimmed();
  emp.rel_laboral = item.rel_laboral.Trimmed();
  emp.tp_contr = item.tp_contr.Trimmed();  // the employee column holds 4 characters
  // A position has no salary history: the history row of the last employee
  // read must not make the office follow that employee's currency.
  s.hsl.Clear();
}

}  // namespace ppto
