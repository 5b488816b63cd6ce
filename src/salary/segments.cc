// Salary segments: the budget window split into stretches, each with its own
// salary. Stretches of the employee's increment rows ("P"), fillers at the
// salary without increment between and after them ("R"), or one whole-window
// segment when the employee has no increment row ("E").
#include <algorithm>
#include <cstddef>
#include <string>
#include <vector>

#include "data/state/library.h"
#include "data/state/run_log.h"
#include "data/state/session.h"
#include "salary/employment.h"
#include "salary/salary.h"

namespace ppto {
namespace {

QempEntry Filler(const std::string& employee, Day first, Day last, double monthly, double hourly,
                 double salario, const Text<1>& aplicageneral) {
  QempEntry f;
  f.empleado = employee;
  f.fii = first;
  f.ffi = last;
  f.w_sala_act = monthly;
  f.w_salh_act = hourly;
  f.salario = salario;
  f.aplicageneral = aplicageneral.View();
  f.rango = "R";
  return f;
}

bool ByFirstDay(const QempEntry& a, const QempEntry& b) { return a.fii < b.fii; }

// Fills the stretches of the window that the employee's increment segments
// (rs.qemp[first..]) leave uncovered. Only the employee's own segments are
// visited, one yield step each, and one per filler added.
//
// Rows are taken in order of first day. The uncovered stretch never moves
// back: a row that ends before the window starts, or that lies inside an
// earlier one, covers nothing new, so no filler starts before the window or
// repeats days of an earlier segment, and none ends before it starts.
void FillGaps(Session& s, RunState& rs, std::size_t first, const std::string& employee) {
  const Day wf = s.glo.f_final;
  const auto begin = rs.qemp.begin() + static_cast<std::ptrdiff_t>(first);
  std::stable_sort(begin, rs.qemp.end(), ByFirstDay);

  std::vector<QempEntry> qempr;
  Day c = s.glo.f_inicial;  // first day not yet covered
  Day last_end;
  Text<1> last_flag;
  bool overlap = false;
  bool any = false;
  for (std::size_t i = first; i < rs.qemp.size(); ++i) {
    YieldStep(s, rs);
    const QempEntry& e = rs.qemp[i];
    if (any && e.fii <= last_end) overlap = true;
    if (e.fii > c) {
      qempr.push_back(Filler(employee, c, e.fii - 1, e.w_sala_act, e.w_salh_act, s.glo.salario,
                             e.aplicageneral));
    }
    // A row whose last day is before its first covers nothing past its start.
    const Day end = std::max(e.ffi, e.fii - 1);
    if (!any || end > last_end) {
      last_end = end;
      last_flag = e.aplicageneral;
    }
    any = true;
    c = std::max(c, end + 1);
    rs.salmesact = e.w_sala_act;
    rs.salhrsact = e.w_salh_act;
  }
  if (c <= wf) {
    qempr.push_back(Filler(employee, c, wf, rs.salmesact, rs.salhrsact, s.glo.salario, last_flag));
  }
  if (overlap) LogLine(s, " Incrementos Superpuestos para Empleado " + employee);

  for (const QempEntry& f : qempr) {
    YieldStep(s, rs);
    rs.qemp.push_back(f);
  }
  std::stable_sort(rs.qemp.begin() + static_cast<std::ptrdiff_t>(first), rs.qemp.end(), ByFirstDay);
}

}  // namespace

void SalarySegments(Session& s, RunState& rs) {
  Globals& g = s.glo;
  const std::string employee = s.emp.empleado.Str();
  rs.salmesact = g.w_sala_act;
  rs.salhrsact = g.w_salh_act;

  rs.filtrado = " SELECT * FROM PTOV  WHERE  PTOV.PRESUPUESTO = " + FNSQLFMT(g.convenio.View()) +
                " AND " + " PTOV.PORESTRUCTURA = " + FNSQLFMT("1") + " AND " +
                " PTOV.CODIGO = " + FNSQLFMT(s.emp.empleado.View());
  // The employee block, when it holds the employee, has the statement's rows
  // in its order; the statement is still traced as if it had been sent.
  const std::vector<PtovRecord>* held = s.employee_block.Rows<PtovRecord>(s, s.emp.empleado);
  if (held == nullptr) {
    SendFiltrado(s, rs, s.ptov);
  } else if (rs.TraceStatements()) {
    LogLine(s, TrimRight(rs.filtrado));
  }
  std::size_t held_next = 0;
  const auto next_row = [&] {
    if (held == nullptr) return s.Fetch(s.ptov);
    if (held_next >= held->size()) return false;
    s.ptov = (*held)[held_next++];
    return true;
  };

  const std::size_t first = rs.qemp.size();
  bool found = false;
  while (next_row()) {
    QempEntry e;
    e.empleado = employee;
    e.fii = s.ptov.f_inicial;
    e.ffi = s.ptov.f_final;
    e.w_sala_act = rs.salmesact;
    e.w_salh_act = rs.salhrsact;
    e.salario = g.salario;
    e.aplicageneral = s.ptov.aplicageneral.View();
    e.rango = "P";
    // Raises GLO:W_SALA_ACT in place: each row's increment applies on top of
    // the rows before it, in the order of the query.
    ApplyIncrement(s, rs);
    e.tasa = g.tasa;
    e.moneda = g.moneda.View();
    e.incrementomes = g.w_sala_act;
    e.incrementohrs = g.w_salh_act;
    found = true;
    rs.qemp.push_back(e);
  }

  if (!found) {
    QempEntry e;
    e.empleado = employee;
    e.fii = g.f_inicial;
    e.ffi = g.f_final;
    e.w_sala_act = g.w_sala_act;
    e.w_salh_act = g.w_salh_act;
    e.salario = g.salario;
    e.aplicageneral = "1";
    e.rango = "E";
    rs.qemp.push_back(e);
  } else {
    FillGaps(s, rs, first, employee);
  }
  ShapeEmployeeYear(s, rs, first);
}

}  // namespace ppto
