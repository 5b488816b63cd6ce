// The increment an item carries of its own (QPTOI:PTOV), applied on top of the
// salary the item is budgeted with.
#include <optional>
#include <string>

#include "data/state/library.h"
#include "data/state/run_log.h"
#include "items/item_steps.h"
#include "salary/salary.h"

namespace ppto {

namespace {
constexpr double kOfficeHoursPerMonth = 240;

// Whether the employee being evaluated starts inside the budget's window on
// or after `effective` (the first day of an increment).
bool JoinsAfter(const Session& s, Day effective) {
  const Session::Window& employed = s.employment.window;
  const Session::Window& budget = s.budget_window;
  if (!employed.set || !budget.set || !(employed.first > budget.first)) return false;
  return !effective.IsSet() || effective <= employed.first;
}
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
  // During a run the answer is kept (the run never writes PTOV, and asks the
  // same for every segment of every employee); the statement is still traced
  // every time it serves.
  const auto kept = s.run_active ? s.item_increments.find(rs.filtrado) : s.item_increments.end();
  std::optional<PtovRecord> row;
  if (kept != s.item_increments.end()) {
    if (rs.TraceStatements()) LogLine(s, TrimRight(rs.filtrado));
    row = kept->second;
  } else {
    const bool sent = SendFiltrado(s, rs, s.ptov);
    while (s.Fetch(s.ptov)) {
      if (!row) row = s.ptov;
    }
    if (sent && s.run_active) s.item_increments.emplace(rs.filtrado, row);
  }
  s.ptov.Clear();
  if (!row) return;
  // Someone who joins during the budget's year is hired at a salary of that
  // year: a raise in force before they start is not theirs.
  if (!office_item && JoinsAfter(s, row->f_inicial)) return;
  s.ptov = *row;
  // A position has no payroll type of its own; the increment divides the
  // raised monthly salary by the month's hours.
  if (office_item) s.tnm.horas_mes = kOfficeHoursPerMonth;
  ApplyIncrement(s, rs);
}

}  // namespace ppto
