// Kind "ASC": association dues from the employee's membership row, a share of
// the salary or a fixed value, optionally plus a salary; the fixed parts are
// raised by the rate, and everything by the factor.
#include "data/state/session.h"
#include "policies/lpp01/settings.h"
#include "policies/lpp01/steps.h"
#include "policies/lpp01/traces.h"

namespace ppto {
namespace {

// The dues as an explanation shows them: the part raised by the rate (fixed
// dues, the basic salary) and the part taken from the salary, which already
// holds its increment, times the factor.
void DuesFormula(Lpp01Call& c, double salary_part) {
  Session& s = c.s;
  Formula fixed;
  fixed.label = "dues raised by the rate";
  Formula from_salary;
  from_salary.label = "dues from the salary";
  const FormulaTerm salary =
      Term(c.salary_from_budget.terms.empty() ? "monthly salary" : "monthly pay from the budget",
           c.w.w_sala_act);
  if (s.ase.porcent > 0) {
    from_salary.Start(salary).Add(FormulaOp::kTimes,
                                  Term("membership", s.ase.porcent, FormulaUnit::kPercent));
  } else if (SameCode(c.tbc.tipobaseasoc.View(), "M")) {
    fixed.Start(Term("monthly dues", s.ase.vr_fijo));
  } else {
    fixed.Start(Term("dues a pay period", s.ase.vr_fijo))
        .Add(FormulaOp::kTimes, Term("a month", s.tnm.horas_mes, FormulaUnit::kHours))
        .Add(FormulaOp::kDivide,
             Term("a pay period", s.tnm.dias_periodo * s.tnm.horas_dia, FormulaUnit::kHours));
  }
  if (SameCode(c.tbc.sumbasasoc.View(), "B")) {
    fixed.Add(FormulaOp::kPlus, Term("monthly basic salary", s.glo.basicomesppto));
  } else if (SameCode(c.tbc.sumbasasoc.View(), "S")) {
    from_salary.Add(FormulaOp::kPlus, salary);
  }
  fixed.result = c.w.wbaseasoc - salary_part;
  from_salary.result = salary_part;

  Formula& f = *c.formula;
  // A part of one term is that term; a longer one is shown on a line of its
  // own.
  const auto term_of = [&f](Formula part) {
    if (part.terms.size() == 1) return part.terms[0];
    FormulaTerm t = Term(part.label, part.result);
    t.part = f.AddPart(std::move(part));
    return t;
  };
  if (!fixed.terms.empty()) {
    f.Start(term_of(std::move(fixed)));
    AddRateRaise(c, "rate");
  }
  if (!from_salary.terms.empty()) f.Add(FormulaOp::kPlus, term_of(std::move(from_salary)));
  AddFactor(c);
}

}  // namespace

Flow AssociationStep(Lpp01Call& c) {
  Session& s = c.s;
  c.w.w_vlr_liq = 0;
  c.tbc.aseasociacion = c.Var("Pto:Asociacion");
  c.tbc.cptasociacion = c.tbc.aseasociacion.Blank() ? "" : c.Var("Pto:CptAsociacion");
  if (c.tbc.aseasociacion.Blank() || c.tbc.cptasociacion.Blank()) {
    c.NoValue("the concept names no association and membership concept");
    return Flow::kGoOn;
  }

  s.ase.Clear();
  s.ase.empleado = s.emp.empleado.Trimmed();
  s.ase.concepto = c.tbc.cptasociacion.Trimmed();
  s.ase.asociacion = c.tbc.aseasociacion.Trimmed();
  if (!s.Get(s.ase, "ASELLAVE").found()) {
    TraceD1(c);
    c.NoValue("the " + std::string(c.Holder()) + " is not a member of association " +
              c.tbc.aseasociacion.Str());
    return Flow::kGoOn;
  }

  c.tbc.tipobaseasoc = c.Var("Pto:TipoBaseAsoc");
  // The part of the base taken from the policy's salary, which already holds
  // the segment's (or the item's) increment: the rate is not applied to it a
  // second time. Fixed values and the basic salary are raised by the rate.
  double raised = 0;
  if (s.ase.porcent > 0) {
    // A percentage membership pays that share of the monthly salary.
    c.w.wbaseasoc = c.w.w_sala_act * s.ase.porcent / 100;
    raised = c.w.wbaseasoc;
  } else if (SameCode(c.tbc.tipobaseasoc.View(), "M")) {
    c.w.wbaseasoc = s.ase.vr_fijo;
  } else {
    // A fixed value per pay period, turned into a monthly one.
    const double period_hours = s.tnm.dias_periodo * s.tnm.horas_dia;
    if (period_hours == 0) {
      c.NotComputed("TNM:DIAS_PERIODO o TNM:HORAS_DIA en Cero en Asociacion");
      return Flow::kEnd;
    }
    c.w.wbaseasoc = s.ase.vr_fijo * s.tnm.horas_mes / period_hours;
  }
  TraceD2(c);

  c.tbc.sumbasasoc = c.Var("Pto:SumBasAsoc");
  if (SameCode(c.tbc.sumbasasoc.View(), "B")) {
    c.w.wbaseasoc = c.w.wbaseasoc + s.glo.basicomesppto;
  } else if (SameCode(c.tbc.sumbasasoc.View(), "S")) {
    c.w.wbaseasoc = c.w.wbaseasoc + c.w.w_sala_act;
    raised += c.w.w_sala_act;
  }
  c.w.w_vlr_liq =
      ((c.w.wbaseasoc - raised) * (1 + s.glo.tasa / 100) + raised) * c.tbc.factora;
  TraceD3(c);
  if (c.Explaining()) DuesFormula(c, raised);
  return Flow::kGoOn;
}

}  // namespace ppto
