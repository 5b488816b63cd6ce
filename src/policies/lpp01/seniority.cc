// Kind "TA": the employee's completed years at the anniversary in the budget's
// last year pick a row of the seniority class's value table (found by the
// library's O_TBTAG); the row's value times the daily salary, in hundredths,
// is the concept's monthly value.
#include <cmath>

#include "data/state/library.h"
#include "data/state/session.h"
#include "policies/lpp01/settings.h"
#include "policies/lpp01/steps.h"
#include "policies/lpp01/traces.h"

namespace ppto {
namespace {

// A library result truncated toward zero; anything below 1 (NaN included)
// means no row applies.
int32_t TableHit(double r) {
  if (!(r >= 1)) return 0;
  if (r >= 2147483647.0) return 2147483647;
  return static_cast<int32_t>(std::trunc(r));
}

}  // namespace

Flow SeniorityStep(Lpp01Call& c) {
  Session& s = c.s;
  // 29 February rolls over to 1 March in a common year.
  const YearMonthDay joined = YmdFromDay(s.emp.f_antiguedad);
  c.tbc.fechcumpl = DayFromYmd(YmdFromDay(s.pto.ffv).year, joined.month, joined.day);
  c.tbc.clase_antg = c.Var("PTO:Clase_AntG", 1);
  TraceC1(c);
  if (c.tbc.clase_antg.Blank()) {
    c.NoValue("the concept names no seniority class");
    return Flow::kGoOn;
  }

  // Completed years, not rounded: the table sees the fraction.
  if (SameText(c.tbc.tipcld.View(), "J")) {
    c.w.dias_t_t = c.tbc.fechcumpl - s.emp.f_antiguedad;
    c.w.anocum = c.w.dias_t_t / 365.25;
  } else {
    c.w.dias_t_t = CommercialDays(s.emp.f_antiguedad, c.tbc.fechcumpl);
    c.w.anocum = c.w.dias_t_t / 360;
  }
  TraceC2(c);

  c.w.table_hit = TableHit(s.lib().O_TBTAG(s, "0", "I", 0, 0, 0, 0, 0, c.tbc.clase_antg.View(), 0,
                                           c.w.anocum, c.tbc.debug));
  TraceC3(c);
  if (c.w.table_hit <= 0) {
    TraceC4(c);
    if (c.Explaining()) {
      c.NoValue("the seniority table " + c.tbc.clase_antg.Str() + " has no row for these years");
      c.formula->facts = {
          Term("seniority at " + FormatLongDate(c.tbc.fechcumpl), c.w.anocum, FormulaUnit::kYears)};
    }
    return Flow::kGoOn;
  }

  // The daily salary comes from the item's salary, whatever "PTO:TipoSalario"
  // made of the policy's own.
  if (s.tnm.horas_mes == 0) {
    c.NotComputed("TNM:HORAS_MES en Cero en Tabla de Antiguedad");
    return Flow::kEnd;
  }
  c.w.salario_dia = s.glo.w_sala_act / s.tnm.horas_mes * s.tnm.horas_dia;
  c.w.w_vlr_liq = s.tag.variable * c.w.salario_dia / 100;
  TraceC5(c);
  if (c.Explaining()) {
    Formula daily;
    daily.label = "daily pay";
    daily.Start(Term("monthly salary", s.glo.w_sala_act))
        .Add(FormulaOp::kDivide, Term("a month", s.tnm.horas_mes, FormulaUnit::kHours))
        .Add(FormulaOp::kTimes, Term("a day", s.tnm.horas_dia, FormulaUnit::kHours));
    daily.result = c.w.salario_dia;
    FormulaTerm daily_pay = Term("daily pay", c.w.salario_dia);
    daily_pay.part = c.formula->AddPart(std::move(daily));
    // The years as the table saw them, to the hundredth for reading.
    const std::string years = Num(std::round(c.w.anocum * 100) / 100);
    // The table gives hundredths of days: 1,500 is 15 days' pay.
    c.formula->Start(std::move(daily_pay))
        .Add(FormulaOp::kTimes,
             Term("seniority table " + c.tbc.clase_antg.Str() + " at " + years + " years",
                  s.tag.variable, FormulaUnit::kFactor))
        .Add(FormulaOp::kDivide, Term("", 100, FormulaUnit::kNumber));
  }
  return Flow::kGoOn;
}

}  // namespace ppto
