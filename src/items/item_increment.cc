// The increment an item carries of its own (QPTOI:PTOV), applied on top of the
// salary the item is budgeted with.
#include "data/library.h"
#include "items/item_steps.h"
#include "salary/salary.h"

namespace ppto {

namespace {
constexpr double kOfficeHoursPerMonth = 240;
}  // namespace

void ItemIncrement(Session& s, RunState& rs, const QptoiEntry& item, bool office_item) {
  s.glo.tasa = 0;
  s.glo.moneda.Clear();
  if (item.ptov.Blank()) return;
  s.ptov.Clear();
  // The run's budget's row of that code (two budgets may each have an
  // increment of the same code), the one with the earliest first day. The
  // statement is read to its end, so that nothing is left open on the table.
  rs.filtrado = " SELECT * FROM PTOV  WHERE  PTOV.CODIGO = " + FNSQLFMT(item.ptov.Trimmed()) +
                " AND  PTOV.PRESUPUESTO = " + FNSQLFMT(s.glo.convenio.Trimmed()) +
                " ORDER BY PTOV.F_INICIAL";
  SendFiltrado(s, rs, s.ptov);
  PtovRecord first;
  bool found = false;
  while (s.Fetch(s.ptov)) {
    if (!found) first = s.ptov;
    found = true;
  }
  s.ptov = first;
  if (!found) return;
  // A position has no payroll type of its own; the increment divides the
  // raised monthly salary by the month's hours.
  if (office_item) s.tnm.horas_mes = kOfficeHoursPerMonth;
  ApplyIncrement(s, rs);
}

}  // namespace ppto
