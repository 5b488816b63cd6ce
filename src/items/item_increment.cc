// The increment an item carries of its own (QPTOI:PTOV), applied on top of the
// salary the item is budgeted with.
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
  s.ptov.presupuesto = s.glo.convenio.Trimmed();
  s.ptov.codigo = item.ptov.Trimmed();
  // The run's budget's row of that code (two budgets may each have an
  // increment of the same code), the one with the earliest first day.
  if (!s.Get(s.ptov, "PTOVITEM", 2)) return;
  // A position has no payroll type of its own; the increment divides the
  // raised monthly salary by the month's hours.
  if (office_item) s.tnm.horas_mes = kOfficeHoursPerMonth;
  ApplyIncrement(s, rs);
}

}  // namespace ppto
