// Office items: the salary of the office and the substitute employee record
// that stands for a position nobody holds yet.
#include <string>

#include "data/state/library.h"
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
  // Every structure column is the item's (the employee's TP_CONTR keeps its
  // first 4 characters).
#define PPTO_COPY_DIMENSION(member, column, dimension) emp.member = item.member.Trimmed();
  PPTO_STRUCTURE_DIMENSIONS(PPTO_COPY_DIMENSION)
#undef PPTO_COPY_DIMENSION
  // A position has no salary history: the history row of the last employee
  // read must not make the office follow that employee's currency.
  s.hsl.Clear();
}

}  // namespace ppto
