// The day counts of a benefit: everything in PRS that depends on dates.
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>

#include "data/state/library.h"
#include "data/state/run_log.h"
#include "data/state/session.h"
#include "data/values/text.h"
#include "ledger/ledger.h"
#include "policies/lpp02/call.h"

namespace ppto {
namespace {

constexpr int32_t kCommercialYear = 360;
constexpr int32_t kCalendarYear = 365;

// A day count less some absence days, truncated toward zero to a whole
// number; held at the ends of the 32-bit range.
int32_t LessAbsences(int32_t days, double absences) {
  const double v = std::trunc(static_cast<double>(days) - absences);
  if (std::isnan(v)) return days;
  if (v <= static_cast<double>(std::numeric_limits<int32_t>::min())) {
    return std::numeric_limits<int32_t>::min();
  }
  if (v >= static_cast<double>(std::numeric_limits<int32_t>::max())) {
    return std::numeric_limits<int32_t>::max();
  }
  return static_cast<int32_t>(v);
}

std::string ForEmployee(const Lpp02Call& c) {
  return " Para Empleado " + std::string(c.Employee());
}

// The cut date: the day before the budget window, or the last day of the
// employee's latest closed pay period when "PTO:UltPerCer" asks for it.
void CutDate(Lpp02Call& c) {
  Session& s = c.s;
  Lpp02DayCounts& d = c.d;
  // Averages look back from the budget's own start, whichever salary segment
  // is evaluated: from a later segment's start, part of the averaging year
  // would lie in the budget year, where nothing has been paid yet.
  const Day start = s.budget_window.set ? s.budget_window.first : s.glo.f_inicial;
  d.fchfnlcns = start - 1;
  if (SameCode(d.ultpercer.View(), "S")) {
    const std::string sql =
        " SELECT * FROM CPR  WHERE  CPR.TIPO_NOM = " + FNSQLFMT(s.emp.tipo_nom.View()) + " AND " +
        " CPR.CLASE_NOM = " + FNSQLFMT(s.emp.clase_nom.View()) + " AND " + " CPR.ESTADO <> " +
        FNSQLFMT(" ") + " ORDER BY CPR.ANO,CPR.MES,CPR.PERIODO";
    // This statement checks its own error code instead of the usual report:
    // the stop message shows in every kind of run, and nothing is logged.
    if (!s.Send(s.cpr, sql)) {
      const DbError& err = s.db().LastError();
      StopMessage(s, std::to_string(err.code) + " " + err.message);
    }
    while (s.Fetch(s.cpr)) d.fchfnlcns = s.cpr.f_final;
  }
  c.Trace(" Loc:FchFnlCns " + FormatDayPicture(d.fchfnlcns) + " Por Prs:UltPerCer " +
          d.ultpercer.Str() + ForEmployee(c));
}

void BenefitFactor(Lpp02Call& c) {
  const EmpRecord& emp = c.s.emp;
  if (SameCode(c.d.tpfactprest.View(), "E")) c.prs.factor_bsv = emp.fact_prest / 100 + 1;
  c.Trace(" Prs:Factor_BsV " + Num(c.prs.factor_bsv) + " emp:fact_Prest " + Num(emp.fact_prest) +
          ForEmployee(c));
}

// The calendar rule and the year length. The rule is compared exactly here:
// an unset "PTO:TipCld" leaves "N", which is not blank and not "C".
void Defaults(PrsRecord& p) {
  if (IsBlank(PrsText(p.tipcld))) SetPrsText(p.tipcld, "C");
  if (p.diaslrprm <= 0) {
    p.diaslrprm = PrsText(p.tipcld) == "C" ? kCommercialYear : kCalendarYear;
  }
}

void Absences(Lpp02Call& c) {
  Session& s = c.s;
  Lpp02DayCounts& d = c.d;
  PrsRecord& p = c.prs;
  d.window_absences = 0;
  d.last_year_absences = 0;
  d.applied_absences = 0;
  if (d.tipau.Blank()) return;

  const Day cut = d.fchfnlcns;
  const Day seniority = s.emp.f_antiguedad;
  d.last_year_start = PrsText(p.tipcld) == "C" ? s.lib().O_FCHCOMERCIAL(s, cut, p.diaslrprm, "-")
                                               : cut - p.diaslrprm;
  if (seniority > d.last_year_start) d.last_year_start = seniority;

  Day default_start = d.last_year_start;
  // A blank special relation marks no employee, not those with a blank one.
  if (s.vsy.rel_especial.Blank() ||
      !SameCode(s.emp.rel_laboral.View(), s.vsy.rel_especial.View())) {
    default_start = seniority;
  } else if (s.emp.f_regimen >= cut) {
    default_start = s.emp.f_regimen;
  }
  d.window_start = d.fi_au > 0 ? Day(d.fi_au) : default_start;
  if (seniority > d.window_start) d.window_start = seniority;
  d.window_end = d.ff_au > 0 ? Day(d.ff_au) : cut;

  d.window_absences = s.lib().O_REVAPE(s, GroupingArgument(d.agrup_cpt_au), d.window_start, d.window_end,
                                       d.tipau.View(), p.debug);
  d.last_year_absences =
      s.lib().O_REVAPE(s, GroupingArgument(d.agrup_cpt_au), d.last_year_start, cut, d.tipau.View(), p.debug);
  c.Trace(" Dias de Ausencia Ultimo Ano " + Num(d.last_year_absences) + ForEmployee(c));

  if (SameCode(d.aplicaau.View(), "A")) {
    d.applied_absences = d.last_year_absences;
  } else if (SameCode(d.aplicaau.View(), "T")) {
    d.applied_absences = d.window_absences;
  }
}

// Base days from PRS:FECHAIBSV to the cut date. Unlike the policy's own day
// count, neither form counts both ends, and "J" is taken in either case.
void BaseDays(Lpp02Call& c) {
  PrsRecord& p = c.prs;
  const Lpp02DayCounts& d = c.d;
  if (IsBlank(PrsText(p.agrup_cpt_bsv))) return;
  if (p.fechaibsv > 0) {
    const Day from(p.fechaibsv);
    p.diasbsv =
        SameCode(PrsText(p.tipcld), "J") ? d.fchfnlcns - from : CommercialDays(from, d.fchfnlcns);
  }
  if (p.diasbsv <= 0) p.diasbsv = p.diaslrprm;
  if (SameCode(d.apliaubsv.View(), "A")) {
    p.diasbsv = LessAbsences(p.diasbsv, d.last_year_absences);
  } else if (SameCode(d.apliaubsv.View(), "T")) {
    p.diasbsv = LessAbsences(p.diasbsv, d.window_absences);
  }
  c.Trace(" Dias Bsv " + Num(p.diasbsv) + ForEmployee(c));
}

void ExtralegalDays(Lpp02Call& c) {
  Session& s = c.s;
  PrsRecord& p = c.prs;
  const Lpp02DayCounts& d = c.d;
  if (IsBlank(PrsText(p.ext_agrup))) return;
  const std::string_view source = PrsText(p.ext_fte);
  if (IsBlank(source) || SameCode(source, "L") || SameCode(source, "N")) {
    s.lib().O_PERIODOS(s, d.fchfnlcns, p.debug);
  }
  if (p.extf_fin <= 0) p.extf_fin = d.fchfnlcns.n;
  if (p.ext_dias <= 0) p.ext_dias = p.diaslrprm;
  c.Trace(" Dias Ext " + Num(p.ext_dias) + ForEmployee(c));
  if (SameCode(d.apliauext.View(), "A")) {
    p.ext_dias = LessAbsences(p.ext_dias, d.last_year_absences);
  } else if (SameCode(d.apliauext.View(), "T")) {
    p.ext_dias = LessAbsences(p.ext_dias, d.window_absences);
  } else if (SameCode(d.apliauext.View(), "S")) {
    p.ext_dias = LessAbsences(p.ext_dias, d.applied_absences);
  }
  c.Trace(" Dias Ext - Ausencias " + Num(p.ext_dias) + ForEmployee(c));
}

}  // namespace

void MakeDayCounts(Lpp02Call& c) {
  CutDate(c);
  BenefitFactor(c);
  Defaults(c.prs);
  Absences(c);
  BaseDays(c);
  ExtralegalDays(c);
}

}  // namespace ppto
