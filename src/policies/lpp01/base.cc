// Kinds "A" and "ESE": the concept valued from a base, either the amounts of a
// grouping paid to the employee over a window of days (ENBASEACU, worked out
// by the payroll function library) or the budget already stored for the
// employee (ENBASEPPTO).

#include <string>
#include <vector>

#include "data/state/library.h"
#include "data/state/session.h"
#include "ledger/ledger.h"
#include "policies/lpp01/settings.h"
#include "policies/lpp01/steps.h"
#include "policies/lpp01/traces.h"

namespace ppto {
namespace {

// Whole days of a real day count, held inside the 32-bit range.
int32_t WholeDays(double v) { return DayOfReal(v).n; }

// "C" and "J" are compared exactly: "c" is neither.
bool CalendarIs(const Lpp01Call& c, std::string_view code) {
  return SameText(c.tbc.tipcld.View(), code);
}

// The accumulation window: by default the evaluation window; with
// "PTO:DiasAcu" the days that end on "PTO:F_finAcu" or, unset, on the first
// day of the evaluation window.
void AccumulationWindow(Lpp01Call& c) {
  Session& s = c.s;
  c.tbc.diasacu = c.Number("PTO:DiasAcu", NumberRange::kNotNegative);
  if (!(c.tbc.diasacu > 0)) return;
  c.tbc.f_finacu = c.Whole("PTO:F_finAcu");
  if (!(c.tbc.f_finacu > 0)) c.tbc.f_finacu = s.glo.f_inicial.n;
  c.w.f_fin = c.tbc.f_finacu;
  c.w.f_ini = c.w.f_fin - c.tbc.diasacu;
  if (CalendarIs(c, "C")) {
    c.w.f_ini =
        s.lib().O_FCHCOMERCIAL(s, DayOfReal(c.w.f_fin), WholeDays(c.tbc.diasacu), "-").n;
  }
  TraceB2(c);
}

// Employees on integral salary keep only "PTO:FACT_PRES" percent of the base.
void IntegralSalaryReduction(Lpp01Call& c) {
  Session& s = c.s;
  // A blank integral-salary relation marks no employee (not every employee
  // whose relation is blank).
  if (s.vsy.rel_sal_integral.Blank()) return;
  if (!SameText(s.emp.rel_laboral.View(), s.vsy.rel_sal_integral.View())) return;
  c.tbc.fact_pres = c.Number("PTO:FACT_PRES", NumberRange::kNotNegative);
  if (!(c.tbc.fact_pres > 0)) return;
  c.w.w_hrsliq = c.tbc.fact_pres / 100 * c.w.w_hrsliq;
  c.w.w_basev = c.tbc.fact_pres / 100 * c.w.w_basev;
  TraceB3(c);
  if (c.Explaining()) {
    c.formula->Add(FormulaOp::kTimes,
                   Term("kept on integral salary", c.tbc.fact_pres, FormulaUnit::kPercent));
  }
}

// For employees who joined after the first day of the evaluation window, the
// divisor becomes the months from their seniority date to its last day. It is
// not scaled and has no fallback, so a seniority date after the window gives a
// negative value, which is never stored.
Flow FechasPorAntiguedad(Lpp01Call& c) {
  Session& s = c.s;
  if (!(s.emp.f_antiguedad > s.glo.f_inicial)) return Flow::kGoOn;
  if (CalendarIs(c, "J")) {
    c.w.dias_t_t = s.glo.f_final - s.emp.f_antiguedad;
  } else {
    c.w.dias_t_t = CommercialDays(s.emp.f_antiguedad, s.glo.f_final);
  }
  c.tbc.divisor = c.w.dias_t_t / 30;
  c.divisor_since_joining = true;
  TraceB4(c);
  if (c.tbc.divisor == 0) {
    c.NotComputed("Tbc:divisor en Cero en FECHASPORANTGUEDAD");
    return Flow::kEnd;
  }
  return Flow::kGoOn;
}

Flow EnBaseAcu(Lpp01Call& c) {
  Session& s = c.s;
  c.w.f_fin = s.glo.f_final.n;
  c.w.f_ini = s.glo.f_inicial.n;
  AccumulationWindow(c);
  const bool hours = SameCode(c.tbc.baseen.View(), "H");
  const double paid =
      s.lib().O_SALPRO(s, s.emp.clase_nom.View(), s.emp.tipo_nom.View(), s.emp.empleado.View(),
                       GroupingArgument(c.tbc.agrupcpt), DayOfReal(c.w.f_ini), DayOfReal(c.w.f_fin),
                       hours ? 1 : 0);
  if (hours) {
    c.w.w_hrsliq = paid;
  } else {
    c.w.w_basev = paid;
  }
  if (c.Explaining()) {
    const std::string window = " from " + FormatLongDate(DayOfReal(c.w.f_ini)) + " to " +
                               FormatLongDate(DayOfReal(c.w.f_fin));
    c.formula->Start(
        hours ? Term("paid in grouping " + c.tbc.agrupcpt.Str() + window, paid, FormulaUnit::kHours)
              : Term("base paid in grouping " + c.tbc.agrupcpt.Str() + window, paid));
  }
  IntegralSalaryReduction(c);
  TraceB1(c);
  if (SameCode(c.tbc.tpdivisor.View(), "F")) return FechasPorAntiguedad(c);
  return Flow::kGoOn;
}

// The budget base is a total over the window, so it is turned into a monthly
// amount; the accumulated base is not.
Flow EnBasePpto(Lpp01Call& c) {
  Session& s = c.s;
  const bool hours = SameCode(c.tbc.baseen.View(), "H");
  std::vector<BaseMember> members;
  std::vector<BaseMember>* const explained = c.Explaining() ? &members : nullptr;
  if (hours) {
    c.w.w_hrsliq = BasePtom(s, GroupingArgument(c.tbc.agrupcpt), 1, explained);
  } else {
    c.w.w_basev = BasePtom(s, GroupingArgument(c.tbc.agrupcpt), 0, explained);
  }
  if (explained) {
    const std::string grouping = "budgeted in grouping " + c.tbc.agrupcpt.Str();
    FormulaTerm base = hours ? Term(grouping, c.w.w_hrsliq, FormulaUnit::kHours)
                             : Term("base " + grouping, c.w.w_basev);
    base.members = std::move(members);
    c.formula->Start(std::move(base));
  }
  MonthCount(c);
  TraceB5(c);
  IntegralSalaryReduction(c);
  if (c.w.nrodemeses == 0) {
    c.NotComputed("NrodeMeses# en Cero en ENBASEPPTO");
    return Flow::kEnd;
  }
  c.w.w_hrsliq = c.w.w_hrsliq / c.w.nrodemeses;
  c.w.w_basev = c.w.w_basev / c.w.nrodemeses;
  TraceB6(c);
  if (c.Explaining()) {
    c.formula->Add(FormulaOp::kDivide, Term("", c.w.nrodemeses, FormulaUnit::kMonths));
  }
  return Flow::kGoOn;
}

}  // namespace

Flow BaseStep(Lpp01Call& c) {
  c.tbc.agrupcpt = c.Var("PTO:AgrupCpt");
  if (c.tbc.agrupcpt.Blank()) {
    c.NoValue("the concept names no grouping for its base");
    return Flow::kGoOn;
  }
  c.tbc.tpbase = c.Var("PTO:TPBASE");
  c.tbc.baseen = c.Var("PTO:BASEEN");
  const Flow flow = SameCode(c.tbc.tpbase.View(), "A") ? EnBaseAcu(c) : EnBasePpto(c);
  if (flow == Flow::kEnd) return flow;
  if (SameCode(c.tbc.baseen.View(), "H")) {
    c.w.w_vlrliq = c.w.w_hrsliq * c.w.w_salh_act * c.tbc.factora;
    if (c.Explaining()) c.formula->Add(FormulaOp::kTimes, Term("hourly pay", c.w.w_salh_act));
  } else {
    c.w.w_vlrliq = c.w.w_basev * c.tbc.factora;
  }
  if (c.Explaining()) AddFactor(c);
  c.w.w_vlr_liq = c.w.w_vlr_liq + c.w.w_vlrliq;
  return Flow::kGoOn;
}

}  // namespace ppto
