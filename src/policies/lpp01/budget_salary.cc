// The salary the policy works with (calculasalario) and the month count that
// turns a budgeted total into a monthly amount.
#include <string>
#include <vector>

#include "data/state/run_context.h"
#include "data/state/session.h"
#include "ledger/ledger.h"
#include "ledger/periods.h"
#include "policies/lpp01/settings.h"
#include "policies/lpp01/steps.h"
#include "policies/lpp01/traces.h"

namespace ppto {

Flow CalculaSalario(Lpp01Call& c) {
  Session& s = c.s;
  c.w.w_salh_act = s.glo.w_salh_act;
  c.w.w_sala_act = s.glo.w_sala_act;
  c.tbc.tiposalario = c.Var("PTO:TipoSalario");
  if (!SameCode(c.tbc.tiposalario.View(), "PTO")) return Flow::kGoOn;

  // Salary from the budget: what the grouping's concepts already hold for the
  // employee in this budget, per month.
  c.tbc.agrupcptsal = c.Var("PTO:AgrupCptSal");
  // Unset (its default "No") as blank: the employee's salary is kept.
  if (c.tbc.agrupcptsal.Blank() || SameCode(c.tbc.agrupcptsal.View(), "No")) return Flow::kGoOn;
  std::vector<BaseMember> members;
  c.w.w_basev =
      BasePtom(s, GroupingArgument(c.tbc.agrupcptsal), 0, c.Explaining() ? &members : nullptr);
  FormulaTerm budgeted;
  if (c.Explaining()) {
    budgeted = Term("budgeted in grouping " + c.tbc.agrupcptsal.Str(), c.w.w_basev);
    budgeted.members = std::move(members);
  }
  MonthCount(c);
  if (c.w.nrodemeses == 0) {
    c.NotComputed("NrodeMeses# en Cero en calculasalario");
    return Flow::kEnd;
  }
  c.w.w_basev = c.w.w_basev / c.w.nrodemeses;
  c.w.w_sala_act = c.w.w_basev;
  if (c.Explaining()) {
    c.salary_from_budget.label = "monthly pay from the budget";
    c.salary_from_budget.Start(std::move(budgeted))
        .Add(FormulaOp::kDivide, Term("", c.w.nrodemeses, FormulaUnit::kMonths));
    c.salary_from_budget.result = c.w.w_sala_act;
  }
  if (s.tnm.horas_mes == 0) {
    c.NotComputed("TNM:HORAS_MES en Cero en calculasalario");
    return Flow::kEnd;
  }
  c.w.w_salh_act = c.w.w_sala_act / s.tnm.horas_mes;
  TraceT8(c);
  return Flow::kGoOn;
}

void MonthCount(Lpp01Call& c) {
  Session& s = c.s;
  c.w.nrodemeses = 1;
  c.tbc.nmesesbppto = c.Var("Pto:NmesesBPto");
  if (!SameCode(c.tbc.nmesesbppto.View(), "N")) {
    c.w.month_first = s.glo.f_inicial;
    c.w.month_last = s.glo.f_final;
    if (ItemKindOf(s.glo) == ItemKind::kOffices) {
      // An office item counts only the months of its own validity.
      const Validity validity = ItemValidity(s.ptoi);
      if (validity.first > c.w.month_first) c.w.month_first = validity.first;
      if (validity.last < c.w.month_last) c.w.month_last = validity.last;
    }
    // The months the ledger holds for the window, so that a base stored over
    // three months is divided by 3 and over a whole year by 12 (a count of
    // 30-day stretches would make January to March 2).
    c.w.nrodemeses = MonthsOfWindow(s, c.w.month_first, c.w.month_last);
  }
  TraceT9(c);
}

}  // namespace ppto
