// Policy LPP02: benefit provisions from the average salary. The computation
// reads the concept's settings, settles the day factor and the average, adds a
// base from the ledger, and either prices the benefit or, for the severance
// case "CES", budgets the growth of the accumulated severance.
#include "policies/lpp02/lpp02.h"

#include <cmath>
#include <limits>
#include <string>

#include "data/state/run_context.h"
#include "data/state/run_log.h"
#include "data/state/session.h"
#include "data/values/day.h"
#include "data/values/text.h"
#include "ledger/ledger.h"
#include "ledger/periods.h"
#include "policies/lpp02/call.h"

namespace ppto {
namespace {

constexpr double kDefaultDivisor = 100;  // "PTO:DIV" when not positive
constexpr int kMillionths = 6;           // factors are given in millionths
// The cut of the severance computation when "PTO:FanoAnt" is not set.
constexpr int32_t kDefaultSeveranceCut = 75213;  // 1 December 2006
constexpr double kSeveranceYear = 360;
constexpr double kMonthsInYear = 12;

// A day number held in a real (F_INI$, F_FIN$), as a date for the traces.
Day DayOfReal(double v) {
  if (!std::isfinite(v)) return Day(0);
  const double t = std::trunc(v);
  if (t <= static_cast<double>(std::numeric_limits<int32_t>::min()) ||
      t >= static_cast<double>(std::numeric_limits<int32_t>::max())) {
    return Day(0);
  }
  return Day(static_cast<int32_t>(t));
}

std::string ForEmployee(const Lpp02Call& c) {
  return " Para Empleado " + std::string(c.Employee());
}

// The day factor from seniority ("PTO:Tpdias" "A"): the count is already in
// days, so it is the factor as it stands. It runs to the end of the window,
// from the seniority date ("PTO:TpAntg" "T") or from the later of the window
// start and the seniority date. PRS is not filled yet, so the calendar rule
// is the concept's own "PTO:TipCld" ("J" calendar days, else commercial).
void SeniorityDayFactor(Lpp02Call& c) {
  const Session& s = c.s;
  c.tbc.tpantg = c.Var("PTO:TpAntg");
  Day start = s.emp.f_antiguedad;
  if (!SameCode(c.tbc.tpantg.View(), "T") && s.glo.f_inicial > start) start = s.glo.f_inicial;
  const Day end = s.glo.f_final;
  c.w.f_ini = start.n;
  c.w.f_fin = end.n;
  PrsRecord rule;
  ClearPrs(rule);
  SetPrsText(rule.tipcld, c.Var("PTO:TipCld"));
  c.tbc.dias = BenefitDayCount(rule, start, end);
  if (c.Explaining()) {
    c.days_since = "from " + FormatLongDate(start) + " to " + FormatLongDate(end);
  }
}

// The base from concepts already budgeted: hours priced at the hourly salary,
// or a value.
void LedgerBase(Lpp02Call& c) {
  Session& s = c.s;
  c.tbc.agrupcptpto = c.Var("PTO:AgrupCptPto");
  // Unset (its default "No") or blank: no base, nothing summed. A grouping
  // that is named and has no members keeps its "sin conceptos" line.
  if (c.tbc.agrupcptpto.Blank() || SameCode(c.tbc.agrupcptpto.View(), "No")) return;
  c.tbc.baseen = c.Var("PTO:BASEEN");
  const bool hours = SameCode(c.tbc.baseen.View(), "H");
  std::vector<BaseMember> members;
  std::vector<BaseMember>* const explained = c.Explaining() ? &members : nullptr;
  if (hours) {
    c.w.w_hrsliq = BasePtom(s, GroupingArgument(c.tbc.agrupcptpto), 1, explained);
    c.w.w_vlrliq = c.w.w_hrsliq * s.glo.w_salh_act;
  } else {
    c.w.w_vlrliq = BasePtom(s, GroupingArgument(c.tbc.agrupcptpto), 0, explained);
  }
  if (!explained) return;
  const std::string grouping = "budgeted in grouping " + c.tbc.agrupcptpto.Str();
  FormulaTerm base = hours ? Term(grouping, c.w.w_hrsliq, FormulaUnit::kHours)
                           : Term("base " + grouping, c.w.w_vlrliq);
  base.members = std::move(members);
  if (!hours) {
    c.ledger_base = std::move(base);
    return;
  }
  Formula priced;
  priced.label = "budgeted hours at the hourly pay";
  priced.Start(std::move(base)).Add(FormulaOp::kTimes, Term("hourly pay", s.glo.w_salh_act));
  priced.result = c.w.w_vlrliq;
  c.ledger_base = Term(priced.label, c.w.w_vlrliq);
  c.ledger_base_part = std::move(priced);
}

// The average monthly salary as an explanation names it.
FormulaTerm AverageTerm(const Lpp02Call& c) {
  if (ItemKindOf(c.s.glo) != ItemKind::kConcepts) {
    return Term("monthly basic salary of the position", c.w.prommes);
  }
  return Term("average monthly pay to " + FormatLongDate(c.d.fchfnlcns), c.w.prommes);
}

// A factor of 1 changes nothing and is not shown; below 1 it reads as a rate.
void AddFactor(Lpp02Call& c) {
  if (c.tbc.factora == 1) return;
  c.formula->Add(FormulaOp::kTimes, c.tbc.factora < 1
                                        ? Term("", c.tbc.factora, FormulaUnit::kFraction)
                                        : Term("factor", c.tbc.factora, FormulaUnit::kFactor));
}

// (1 + rate %) × average monthly pay × factor × day factor + ledger base.
void BenefitFormula(Lpp02Call& c) {
  Formula& f = *c.formula;
  f.Start(AverageTerm(c));
  if (c.s.glo.tasa != 0) f.Add(FormulaOp::kTimes, Term("rate", c.s.glo.tasa, FormulaUnit::kRaise));
  AddFactor(c);
  if (c.tbc.dias != 1) {
    f.Add(FormulaOp::kTimes, c.days_since.empty()
                                 ? Term("day factor", c.tbc.dias, FormulaUnit::kFactor)
                                 : Term(c.days_since, c.tbc.dias, FormulaUnit::kDays));
  }
  if (c.ledger_base) {
    FormulaTerm base = *c.ledger_base;
    if (c.ledger_base_part) base.part = f.AddPart(*c.ledger_base_part);
    f.Add(FormulaOp::kPlus, std::move(base));
  }
}

// Whether the severance computation reached a value (and its traces).
enum class Severance { kValued, kNotDue };

// The severance accumulated by `to`: average × days of service ÷ 360.
Formula Accumulated(Lpp02Call& c, std::string label, bool raised, double days, Day to,
                    double result) {
  Formula f;
  f.label = std::move(label);
  f.Start(AverageTerm(c));
  if (raised && c.s.glo.tasa != 0) {
    f.Add(FormulaOp::kTimes, Term("rate", c.s.glo.tasa, FormulaUnit::kRaise));
  }
  // A position has no seniority date: its days are counted to `to` alone.
  const Day since = c.s.emp.f_antiguedad;
  f.Add(FormulaOp::kTimes,
        Term((since.IsSet() ? "from " + FormatLongDate(since) + " to " : "of service to ") +
                 FormatLongDate(to),
             days, FormulaUnit::kDays))
      .Add(FormulaOp::kDivide, Term("", kSeveranceYear, FormulaUnit::kNumber));
  f.result = result;
  return f;
}

// (new severance - severance at the cut) × factor ÷ months.
void SeveranceFormula(Lpp02Call& c, bool joined_after_cut, Day end, double months) {
  Formula& f = *c.formula;
  const Lpp02Work& w = c.w;
  FormulaTerm now = Term("severance at " + FormatLongDate(end), w.cestnew);
  now.part = f.AddPart(Accumulated(c, now.label, true, w.diastnew, end, w.cestnew));
  f.Start(std::move(now));
  // Joined after the cut, nothing had accumulated at it.
  if (!joined_after_cut) {
    FormulaTerm then = Term("severance at " + FormatLongDate(c.tbc.fanoant), w.cestant);
    then.part = f.AddPart(Accumulated(c, then.label, false, w.diastant, c.tbc.fanoant, w.cestant));
    f.Add(FormulaOp::kMinus, std::move(then));
  }
  AddFactor(c);
  f.Add(FormulaOp::kDivide, Term("", months, FormulaUnit::kMonths));
}

Severance SeveranceValue(Lpp02Call& c) {
  Session& s = c.s;
  Lpp02Work& w = c.w;
  const Day seniority = s.emp.f_antiguedad;
  w.promesant = w.prommes;
  w.promesnew = (1 + s.glo.tasa / 100) * w.prommes;
  w.f_ini = seniority.n;
  c.tbc.fanoant = Day(c.Whole("PTO:FanoAnt"));
  if (c.tbc.fanoant.n <= 0) c.tbc.fanoant = Day(kDefaultSeveranceCut);
  // The severance grows until the employee leaves (the end of the budget for
  // one who stays), and is budgeted over the months employed.
  const Session::Window& employed = s.employment.window;
  const Day end = employed.set && employed.last < s.pto.ffv ? employed.last : s.pto.ffv;
  const bool part_of_year = employed.set && s.budget_window.set &&
                            (employed.first != s.budget_window.first ||
                             employed.last != s.budget_window.last);
  const double months =
      part_of_year ? static_cast<double>(MonthsOfWindow(s, employed.first, employed.last))
                   : kMonthsInYear;
  // An employee who joined after the cut had no severance accumulated at it:
  // all of it accrues from the seniority date.
  const bool joined_after_cut = c.tbc.fanoant < seniority;
  if (joined_after_cut && !(end > seniority)) {
    c.NoValue("the employee joined after the severance cut and is not employed after joining");
    return Severance::kNotDue;
  }

  w.f_fin = c.tbc.fanoant.n;
  w.diastant = joined_after_cut ? 0 : BenefitDayCount(c.prs, seniority, c.tbc.fanoant);
  w.f_fin = end.n;
  w.diastnew = BenefitDayCount(c.prs, seniority, end);
  w.cestant = w.promesant * w.diastant / kSeveranceYear;
  w.cestnew = w.promesnew * w.diastnew / kSeveranceYear;
  // The ledger base value is not part of a severance; its hours are.
  s.glo.w_vlr_liq = (w.cestnew - w.cestant) * c.tbc.factora / (months > 0 ? months : kMonthsInYear);
  if (c.Explaining()) {
    SeveranceFormula(c, joined_after_cut, end, months > 0 ? months : kMonthsInYear);
  }

  c.Trace(" Promesant$ " + Num(w.promesant) + " Promesnew$ " + Num(w.promesnew) + " DiaStAnt$ " +
          Num(w.diastant) + " DiaStNEW$ " + Num(w.diastnew) + ForEmployee(c) + " glo:w_Vlr_Liq " +
          Num(s.glo.w_vlr_liq) + " Cestant$ " + Num(w.cestant) + " CestNew$ " + Num(w.cestnew) +
          " PTO:FACTORA " + Num(c.tbc.factora) + " Tbc:FanoAnt " + FormatDayPicture(c.tbc.fanoant) +
          " EMP:F_Antiguedad " + FormatDayPicture(seniority) + " PTO:FFV " +
          FormatDayPicture(s.pto.ffv));
  return Severance::kValued;
}

void ClosingTrace(Lpp02Call& c) {
  const Session& s = c.s;
  const Lpp02Work& w = c.w;
  c.Trace(" SalMES$ 0 w_HRSLiq$ " + Num(w.w_hrsliq) + " F_INI$ " +
          FormatDayPicture(DayOfReal(w.f_ini)) + " F_FIN$ " + FormatDayPicture(DayOfReal(w.f_fin)) +
          ForEmployee(c) + " glo:w_Vlr_Liq " + Num(s.glo.w_vlr_liq) + " Loc:PromMes " +
          Num(w.prommes) + " GLO:TASA " + Num(s.glo.tasa) + " PTO:FACTORA " + Num(c.tbc.factora) +
          " TBC:dias      " + Num(c.tbc.dias) + " w_VlrLiq$ " + Num(w.w_vlrliq));
}

void Computation(Lpp02Call& c) {
  Session& s = c.s;
  c.tbc.npag = c.Var("PTO:Npag");
  // Only a capital "S" marks the concept as not payable ("si" does not).
  if (c.tbc.npag.View()[0] == 'S') {
    c.Trace(" Concepto " + std::string(c.Concept()) + " no Liquidado  por " + c.tbc.npag.Str() +
            ForEmployee(c));
    c.NoValue("the concept is marked not to be computed");
    return;
  }
  c.tbc.div = c.Number("PTO:DIV", NumberRange::kNotNegative);
  if (!(c.tbc.div > 0)) c.tbc.div = kDefaultDivisor;
  c.tbc.factora = c.Scaled("PTO:FACTORA", kMillionths, NumberRange::kNotNegative);
  if (!(c.tbc.factora > 0)) c.tbc.factora = 1;

  c.tbc.tpdias = c.Var("PTO:Tpdias");
  if (SameCode(c.tbc.tpdias.View(), "A")) {
    SeniorityDayFactor(c);
  } else {
    c.tbc.dias = c.Number("PTO:dias", NumberRange::kNotNegative) / c.tbc.div;
  }
  if (!(c.tbc.dias > 0)) c.tbc.dias = 1;

  c.w.prommes = AverageSalary(c);
  LedgerBase(c);

  c.tbc.tppromedio = c.Var("PTO:TpPromedio");
  if (SameCode(c.tbc.tppromedio.View(), "CES")) {
    if (SeveranceValue(c) == Severance::kNotDue) return;
  } else {
    s.glo.w_vlr_liq =
        (1 + s.glo.tasa / 100) * c.w.prommes * c.tbc.factora * c.tbc.dias + c.w.w_vlrliq;
    if (c.Explaining()) BenefitFormula(c);
  }
  ClosingTrace(c);
}

}  // namespace

void LiquidaLPP02(Session& s) {
  Lpp02Call c(s);
  s.glo.w_vlr_liq = 0;
  s.glo.w_hrs_liq = 0;
  c.tbc.debug = s.glo.mdldebug;
  c.BeginFormula(c.Tracing(), "LPP02");

  Computation(c);

  // A value out of range (an average or a base beyond any real amount) is
  // never stored: the concept is left out for the employee with one line.
  if (!std::isfinite(s.glo.w_vlr_liq) || !std::isfinite(c.w.w_hrsliq)) {
    LogLine(s, " Concepto " + std::string(c.Concept()) + " no Liquidado Para Empleado " +
                   std::string(c.Employee()) + " por valor fuera de rango");
    s.glo.w_vlr_liq = 0;
    c.NoValue("the value is out of any real range");
  }
  c.StoreIfPositive(c.w.w_hrsliq);
}

}  // namespace ppto
