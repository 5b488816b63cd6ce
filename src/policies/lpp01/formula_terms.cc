// The terms of policy LPP01's formula as an explanation shows them.
#include "data/state/run_context.h"
#include "data/state/session.h"
#include "policies/lpp01/settings.h"
#include "policies/lpp01/steps.h"

namespace ppto {

// CalculaSalario fills the budget derivation only while explaining, so call this only then;
// otherwise a budgeted salary would carry the plain salary label.
FormulaTerm SalaryTerm(Lpp01Call& c) {
  if (c.salary_from_budget.terms.empty()) {
    return Term(ItemKindOf(c.s.glo) == ItemKind::kOffices ? "monthly salary of the position"
                                                           : "monthly salary",
                c.w.w_sala_act);
  }
  FormulaTerm t = Term("monthly pay from the budget", c.w.w_sala_act);
  t.part = c.formula->AddPart(c.salary_from_budget);
  return t;
}

// A factor of 1 changes no amount and gets no term.
void AddFactor(Lpp01Call& c) {
  const double f = c.tbc.factora;
  if (f == 1) return;
  if (SameCode(c.tbc.tpfactora.View(), "VIG")) {
    c.formula->Add(FormulaOp::kTimes, Term("of the window", f, FormulaUnit::kMonths));
  } else if (f < 1) {
    // ReadScaleAndFactor replaces factors that are not positive by 1, so this one lies between 0
    // and 1: 500,000 millionths arrive as 0.5.
    c.formula->Add(FormulaOp::kTimes, Term("", f, FormulaUnit::kFraction));
  } else {
    const bool office = SameCode(c.s.glo.cvrxoficio.View(), "S");
    c.formula->Add(FormulaOp::kTimes,
                   Term(office ? "office factor" : "factor", f, FormulaUnit::kFactor));
  }
}

// The rate is a percentage: 5 stands for times 1.05, and 0 adds no term.
void AddRateRaise(Lpp01Call& c, std::string label) {
  if (c.s.glo.tasa == 0) return;
  c.formula->Add(FormulaOp::kTimes, Term(std::move(label), c.s.glo.tasa, FormulaUnit::kRaise));
}

}  // namespace ppto
