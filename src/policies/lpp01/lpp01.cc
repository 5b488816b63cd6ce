// Policy LPP01: salary-based concepts. The main computation reads the
// concept's settings, settles the salary, applies the ceiling, runs one of the
// computation kinds and turns its value into the concept's monthly value.
#include "policies/lpp01/lpp01.h"

#include <cmath>
#include <string>

#include "data/state/run_context.h"
#include "data/state/session.h"
#include "ledger/ledger.h"
#include "ledger/rounding.h"
#include "policies/lpp01/settings.h"
#include "policies/lpp01/steps.h"
#include "policies/lpp01/traces.h"

namespace ppto {
namespace {

constexpr double kDefaultScale = 100;      // "PTO:DIV" when not positive
constexpr double kFactorUnit = 1000000;    // factors are given in millionths
// The month a position's hourly salary is reckoned on (it has no payroll type).
constexpr double kOfficeHoursPerMonth = 240;

// A value that overflowed is never compared or stored: the concept is left
// out for the employee with its run-log line.
bool Finite(Lpp01Call& c, double v) {
  if (std::isfinite(v)) return true;
  c.NotComputed("valor fuera de rango");
  return false;
}

// The settings read before the salary step: scale, divisor and factor.
void ReadScaleAndFactor(Lpp01Call& c) {
  Session& s = c.s;
  c.tbc.div = c.Number("PTO:DIV", NumberRange::kNotNegative);
  if (!(c.tbc.div > 0)) c.tbc.div = kDefaultScale;
  c.tbc.tpdivisor = c.Var("PTO:TpDivisor");
  c.tbc.divisor = c.Number("PTO:Divisor", NumberRange::kNotNegative) / c.tbc.div;
  if (!(c.tbc.divisor > 0)) c.tbc.divisor = 1;
  c.tbc.factora = c.Number("PTO:FACTORA", NumberRange::kNotNegative) / kFactorUnit;
  if (SameCode(s.glo.cvrxoficio.View(), "S")) {
    c.tbc.ofactora = c.Number("PTO:OFACTORA", NumberRange::kNotNegative) / kFactorUnit;
    c.tbc.factora = c.tbc.ofactora;
  }
  c.tbc.tpfactora = c.Var("PTO:TpFACTORA");
  if (SameCode(c.tbc.tpfactora.View(), "VIG")) {
    // Whole 30-day months of the evaluation window.
    c.tbc.factora = (s.glo.f_final - s.glo.f_inicial) / 30;
  }
  if (!(c.tbc.factora > 0)) c.tbc.factora = 1;
  c.tbc.tipcld = c.Var("PTO:TipCld");
}

// Employees earning more than the ceiling get no value; a ceiling equal to the
// salary lets the computation go on.
Flow Ceiling(Lpp01Call& c) {
  if (!(c.tbc.tope > 0)) return Flow::kGoOn;
  c.tbc.tptope = c.Var("PTO:TpTOPE");
  if (SameCode(c.tbc.tptope.View(), "I")) c.tbc.tope *= 1 + c.s.glo.tasa / 100;
  if (!Finite(c, c.tbc.tope)) return Flow::kEnd;
  if (RoundToCents(c.tbc.tope) >= RoundToCents(c.w.w_sala_act)) return Flow::kGoOn;
  if (c.Explaining()) {
    c.NoValue("the monthly salary is above the ceiling");
    c.formula->facts = {Term("monthly salary", c.w.w_sala_act), Term("ceiling", c.tbc.tope)};
  }
  return Flow::kEnd;
}

// Runs the computation kind of "PTO:TipoPL"; the first match in this order.
Flow ComputationKind(Lpp01Call& c) {
  const std::string kind = Upper(c.tbc.tipopl.Trimmed());
  if (kind == "A") return BaseStep(c);
  if (kind == "ASC") return AssociationStep(c);
  if (kind == "V") {
    c.w.w_vlrliq = c.tbc.valoract;
    c.w.w_vlr_liq = c.w.w_vlrliq;
    if (c.Explaining()) c.formula->Start(Term("fixed value", c.tbc.valoract));
    return Flow::kGoOn;
  }
  if (kind == "ESE") {
    c.w.service_match = 0;
    if (!EseEligible(c)) {
      c.NoValue("the " + std::string(c.Holder()) +
                " does not hold the concept's social-security service with its entity");
      return Flow::kEnd;
    }
    return BaseStep(c);
  }
  if (kind == "TA") return SeniorityStep(c);
  if (kind == "M" || kind.empty()) {
    c.w.w_vlrliq = c.w.w_sala_act;
    c.w.w_vlr_liq = c.w.w_vlrliq;
    if (c.Explaining()) c.formula->Start(SalaryTerm(c));
    // With "PTO:BASEEN" "H" the month's salary is also the month's hours: the
    // payroll type's, or a position's 240. The value stays the monthly salary,
    // so that counting the hours changes no amount.
    c.tbc.baseen = c.Var("PTO:BASEEN");
    if (SameCode(c.tbc.baseen.View(), "H")) {
      c.w.w_hrsliq = ItemKindOf(c.s.glo) == ItemKind::kOffices ? kOfficeHoursPerMonth
                                                                 : c.s.tnm.horas_mes;
    }
    return Flow::kGoOn;
  }
  // Any other code, "NO" of an unset variable included: the fixed value
  // raised by the rate and the factor.
  c.w.w_vlrliq = c.tbc.valoract * (1 + c.s.glo.tasa / 100) * c.tbc.factora;
  c.w.w_vlr_liq = c.w.w_vlrliq;
  if (c.Explaining()) {
    c.formula->Start(Term("fixed value", c.tbc.valoract));
    AddRateRaise(c, "rate");
    AddFactor(c);
  }
  return Flow::kGoOn;
}

// The divisor and the increment that turn the kind's value into the
// concept's monthly value; neither is shown when it changes nothing.
void AddDivisorAndIncrement(Lpp01Call& c) {
  if (c.formula->terms.empty()) return;
  if (c.tbc.divisor != 1) {
    c.formula->Add(FormulaOp::kDivide,
                   c.divisor_since_joining
                       ? Term("since joining on " + FormatLongDate(c.s.emp.f_antiguedad),
                              c.tbc.divisor, FormulaUnit::kMonths)
                       : Term("divisor", c.tbc.divisor, FormulaUnit::kFactor));
  }
  if (c.tbc.incremento != 0) {
    c.formula->Add(FormulaOp::kTimes, Term("increment", c.tbc.incremento, FormulaUnit::kRaise));
  }
}

// Every early end comes before the value is accumulated, so GLO:W_VLR_LIQ
// stays 0 on those paths.
void MainComputation(Lpp01Call& c) {
  Session& s = c.s;
  c.tbc.npag = c.Var("PTO:Npag");
  // Only a capital "S" suppresses the concept ("si" does not).
  if (c.tbc.npag.View()[0] == 'S') {
    TraceT1(c);
    c.NoValue("the concept is marked not to be computed");
    return;
  }
  ReadScaleAndFactor(c);
  TraceT2(c);
  if (CalculaSalario(c) == Flow::kEnd) return;

  c.tbc.valoract = c.Number("PTO:VALORACT") / c.tbc.div;
  c.tbc.tope = c.Number("PTO:TOPE", NumberRange::kNotNegative) / c.tbc.div;
  c.tbc.tipopl = c.Var("PTO:TipoPL");
  TraceT3(c);

  if (Ceiling(c) == Flow::kEnd) return;
  if (ComputationKind(c) == Flow::kEnd) return;
  if (!Finite(c, c.w.w_vlr_liq) || !Finite(c, c.w.w_hrsliq)) return;
  if (!(c.w.w_vlr_liq > 0)) TraceT4(c);

  c.tbc.incremento = c.Number("PTO:Incremento") / c.tbc.div;
  c.w.incremento = c.tbc.incremento / 100;
  // The divisor is read here, after the base step may have replaced it; the
  // hours get neither the divisor nor the increment.
  const double value = s.glo.w_vlr_liq + (c.w.w_vlr_liq / c.tbc.divisor) * (1 + c.w.incremento);
  if (!Finite(c, value)) return;
  s.glo.w_vlr_liq = value;
  if (c.Explaining()) AddDivisorAndIncrement(c);

  TraceT5(c);
  TraceT6(c);
  TraceT7(c);
}

}  // namespace

void LiquidaLPP01(Session& s) {
  Lpp01Call c(s);
  s.glo.w_vlr_liq = 0;
  s.glo.w_hrs_liq = 0;
  c.tbc.debug = s.glo.mdldebug;
  c.BeginFormula(c.Tracing(), "LPP01");

  MainComputation(c);
  c.StoreIfPositive(c.w.w_hrsliq);
}

}  // namespace ppto
