/*
 * Turns the working state of one LPP01 call into readable log lines, one function per point in the
 * computation. Each function that prints values first asks c.Tracing() and returns at once when it
 * is off, so an untraced run spends nothing on formatting. Otherwise it chains labels and fields
 * into a local Line and hands the finished text to c.Trace. The functions assign to no field of
 * the call and show whatever the fields hold at that moment, so moving a call changes what its
 * line reports.
 */
#include "policies/lpp01/traces.h"

#include <string>
#include <string_view>

#include "data/state/run_log.h"
#include "data/state/session.h"
#include "ledger/ledger.h"

namespace ppto {
namespace {

// A text joined as it stands, trailing blanks included.
struct Padded {
  // Only a view: the characters must outlive the statement that joins them, which holds for the
  // temporaries built inside a << chain.
  std::string_view text;
};

// Joins labels and values with nothing in between: texts without their
// trailing blanks, numbers in plain decimal form, days as "DD.MM.YYYY".
class Line {
 public:
  Line& operator<<(std::string_view label) {
    text_ += label;
    return *this;
  }
  Line& operator<<(const char* label) { return *this << std::string_view(label); }
  template <std::size_t N>
  Line& operator<<(const Text<N>& t) {
    // Padding is dropped here: "AB  " joins as "AB", while Padded around its View() keeps all four
    // characters. An entirely blank text adds nothing, leaving its label directly followed by the
    // next one.
    text_ += t.Trimmed();
    return *this;
  }
  Line& operator<<(Padded p) {
    text_ += p.text;
    return *this;
  }
  Line& operator<<(double v) {
    text_ += Num(v);
    return *this;
  }
  Line& operator<<(int32_t v) {
    text_ += Num(v);
    return *this;
  }
  Line& operator<<(Day d) {
    // Dates get this form only when the argument's type is Day; a day number passed as a plain
    // number would print as digits.
    text_ += FormatDayPicture(d);
    return *this;
  }
  // Refers to the Line's own buffer, so it is valid only while the Line exists and is not appended
  // to.
  const std::string& str() const { return text_; }

 private:
  std::string text_;
};

}  // namespace

void TraceT1(Lpp01Call& c) {
  if (!c.Tracing()) return;
  Line l;
  l << " Concepto " << c.Concept() << " no Liquidado  por " << c.tbc.npag << " Para Empleado "
    << c.Employee();
  c.Trace(l.str());
}

// Shows the inputs of the salary calculation; TraceT3 shows its results, so the two lines read as
// a pair.
void TraceT2(Lpp01Call& c) {
  if (!c.Tracing()) return;
  Line l;
  l << " Antes de calculasalario para el  Concepto " << c.Concept() << " Para Empleado "
    << c.Employee() << " Pto:Divisor " << c.tbc.divisor << " PTO:TpDivisor " << c.tbc.tpdivisor
    << " Pto:fACTORA " << c.tbc.factora << " glo:CvrxOficio " << c.s.glo.cvrxoficio
    << " PTO:TpFACTORA " << c.tbc.tpfactora << " Tbc:TipCld " << c.tbc.tipcld;
  c.Trace(l.str());
}

void TraceT3(Lpp01Call& c) {
  if (!c.Tracing()) return;
  Line l;
  l << "Despues de Calcular el salario para el  Concepto " << c.Concept() << " Para Empleado "
    << c.Employee() << " LOC:w_Salh_Act " << c.w.w_salh_act << " Ppto:TipoSalario "
    << c.tbc.tiposalario << " PPtO:TipoPl " << Padded{c.tbc.tipopl.View()}
    << " LOC:w_Sala_Act (Mes) " << c.w.w_sala_act << " Pto:MnjCvrxOfi " << c.s.glo.cvrxoficio
    << " PTO:OFACTORA " << c.tbc.ofactora;
  c.Trace(l.str());
}

void TraceT4(Lpp01Call& c) {
  if (!c.Tracing()) return;
  Line l;
  // These settings keep their trailing blanks, and the grouping appears as GroupingArgument
  // returns it, not as the trimmed field.
  l << " Valor para Liquidacion en Cero Revise PTO:TipoPL " << Padded{c.tbc.tipopl.View()}
    << " PTO:TPBASE " << Padded{c.tbc.tpbase.View()} << " PTO:AgrupCpt "
    << Padded{GroupingArgument(c.tbc.agrupcpt)};
  c.Trace(l.str());
}

void TraceT5(Lpp01Call& c) {
  if (!c.Tracing()) return;
  Line l;
  // Two different fields with near-identical names: the session's glo.w_vlr_liq and the call's own
  // w.w_vlrliq. TraceT7 prints a third, w.w_vlr_liq. DayOfReal turns the real day numbers into
  // dates, so 75213 reads as 01.12.2006.
  l << " Al final De proceso glo:w_Vlr_Liq " << c.s.glo.w_vlr_liq << " w_VlrLiq$ "
    << c.w.w_vlrliq << " F_INI$ " << DayOfReal(c.w.f_ini) << " F_FIN$ " << DayOfReal(c.w.f_fin);
  c.Trace(l.str());
}

void TraceT6(Lpp01Call& c) {
  if (!c.Tracing()) return;
  Line l;
  l << "   LOC:w_Salh_Act " << c.w.w_salh_act << " GLO:TASA " << c.s.glo.tasa
    << " PTO:VALORact  " << c.tbc.valoract;
  c.Trace(l.str());
}

void TraceT7(Lpp01Call& c) {
  if (!c.Tracing()) return;
  Line l;
  // The increment appears twice on purpose of comparison: first the setting in tbc, then the
  // working value in w, marked by "$".
  l << "   PTO:FACTORA " << c.tbc.factora << " EMPLEADO " << c.Employee() << " PTO:Divisor "
    << c.tbc.divisor << " PTO:Incremento " << c.tbc.incremento << " Incremento$ "
    << c.w.incremento << " w_Vlr_Liq$ " << c.w.w_vlr_liq << " PTO:div " << c.tbc.div;
  c.Trace(l.str());
}

void TraceT8(Lpp01Call& c) {
  if (!c.Tracing()) return;
  Line l;
  l << " w_BASEV$ " << c.w.w_basev << " NrodeMeses# " << c.w.nrodemeses << " Salario Mes "
    << c.w.w_sala_act << " Salario Hora " << c.w.w_salh_act << " PTO:AgrupCptSal "
    << c.tbc.agrupcptsal;
  c.Trace(l.str());
}

// The setting stands beside the count because it can override the window: with "N" the count is 1
// even when the dates span a whole year.
void TraceT9(Lpp01Call& c) {
  if (!c.Tracing()) return;
  Line l;
  l << " NrodeMeses# " << c.w.nrodemeses << " Pto:NmesesBPto " << c.tbc.nmesesbppto << " DEL "
    << c.w.month_first << " AL " << c.w.month_last;
  c.Trace(l.str());
}

void TraceB1(Lpp01Call& c) {
  if (!c.Tracing()) return;
  Line l;
  // Two periods are printed: f_ini to f_fin, held as reals and converted, and the session's
  // evaluation window, already held as dates.
  l << " En ENBASEACU Horas " << c.w.w_hrsliq << " Valor w_BASEV$ " << c.w.w_basev << " del "
    << DayOfReal(c.w.f_ini) << " AL " << DayOfReal(c.w.f_fin) << " Tbc:BASEEN  " << c.tbc.baseen
    << " EMPLEADO " << c.Employee() << " Para La Vigencia del " << c.s.glo.f_inicial << " al "
    << c.s.glo.f_final << " EMP:F_ANTIGUEDAD " << c.s.emp.f_antiguedad;
  c.Trace(l.str());
}

void TraceB2(Lpp01Call& c) {
  if (!c.Tracing()) return;
  Line l;
  // Wrapping f_finacu in Day selects the date overload; without it the line would not show a date.
  l << " Fechas Acu Tbc:DiasAcu " << c.tbc.diasacu << " Tbc:F_finAcu " << Day(c.tbc.f_finacu)
    << " Tbc:BASEEN  " << c.tbc.baseen << " EMPLEADO " << c.Employee() << " del "
    << DayOfReal(c.w.f_ini) << " al " << DayOfReal(c.w.f_fin);
  c.Trace(l.str());
}

void TraceB3(Lpp01Call& c) {
  if (!c.Tracing()) return;
  Line l;
  l << " Despues de versal_int PTO:FACT_PRES " << c.tbc.fact_pres << " w_BASEV$ " << c.w.w_basev
    << " w_HRSLiq$ " << c.w.w_hrsliq;
  c.Trace(l.str());
}

void TraceB4(Lpp01Call& c) {
  if (!c.Tracing()) return;
  Line l;
  l << " En FECHASPORANTGUEDAD Dias_T_T$ " << c.w.dias_t_t << " Tbc:divisor " << c.tbc.divisor;
  c.Trace(l.str());
}

// Written before the reduction; comparing its hours and base with those in TraceB6 shows what
// changed in between.
void TraceB5(Lpp01Call& c) {
  if (!c.Tracing()) return;
  Line l;
  l << " En ENBASEPPTO Tbc:BASEEN " << c.tbc.baseen << " w_HRSLiq$ " << c.w.w_hrsliq
    << " w_BASEV$ " << c.w.w_basev << " NrodeMeses# " << c.w.nrodemeses << " PTO:FACTORA "
    << c.tbc.factora;
  c.Trace(l.str());
}

void TraceB6(Lpp01Call& c) {
  if (!c.Tracing()) return;
  Line l;
  l << " En ENBASEPPTO al Final Tbc:BASEEN " << c.tbc.baseen << " w_HRSLiq$ " << c.w.w_hrsliq
    << " w_BASEV$ " << c.w.w_basev << " NrodeMeses# " << c.w.nrodemeses;
  c.Trace(l.str());
}

void TraceC1(Lpp01Call& c) {
  if (!c.Tracing()) return;
  Line l;
  l << " Fecha de Cumplimiento " << c.tbc.fechcumpl << " PTO:Clase_AntG " << c.tbc.clase_antg
    << " PTO:FFV " << c.s.pto.ffv;
  c.Trace(l.str());
}

void TraceC2(Lpp01Call& c) {
  if (!c.Tracing()) return;
  Line l;
  l << " Dias_T_T$ " << c.w.dias_t_t << " AnoCum$ " << c.w.anocum;
  c.Trace(l.str());
}

void TraceC3(Lpp01Call& c) {
  if (!c.Tracing()) return;
  Line l;
  l << " Tabla " << c.tbc.clase_antg << " Variable " << c.s.tag.variable;
  c.Trace(l.str());
}

// The text is fixed, so there is nothing to build and no early return; the trace switch is left to
// c.Trace.
void TraceC4(Lpp01Call& c) { c.Trace(" No Liquidado por No encontrado en Tabla "); }

void TraceC5(Lpp01Call& c) {
  if (!c.Tracing()) return;
  Line l;
  // The table value and the daily salary stand next to the amount, so the multiplication can be
  // followed from this one line.
  l << " Variable Tabla " << c.s.tag.variable << " Salario Dia " << c.w.salario_dia
    << " w_Vlr_Liq$ " << c.w.w_vlr_liq;
  c.Trace(l.str());
}

void TraceD1(Lpp01Call& c) {
  if (!c.Tracing()) return;
  Line l;
  l << "Asociacion No encontrada  " << c.tbc.aseasociacion << " Para el concepto "
    << c.tbc.cptasociacion << " Empleado " << c.Employee();
  c.Trace(l.str());
}

// Must run before the salary joins the association base: wbaseasoc is printed without it, next to
// the salary amounts.
void TraceD2(Lpp01Call& c) {
  if (!c.Tracing()) return;
  Line l;
  l << "antes de sumar el salario  " << c.tbc.aseasociacion << " Para el concepto "
    << c.tbc.cptasociacion << " Empleado " << c.Employee() << " WbaseAsoc$ " << c.w.wbaseasoc
    << " LOC:w_Sala_Act " << c.w.w_sala_act << " glo:BasicoMesPPTO " << c.s.glo.basicomesppto;
  c.Trace(l.str());
}

void TraceD3(Lpp01Call& c) {
  if (!c.Tracing()) return;
  Line l;
  l << "Base de Asociacion a Sumar " << c.w.wbaseasoc << " ASociacion " << c.tbc.aseasociacion
    << " ASE:Porcent  " << c.s.ase.porcent << "  ASE:Vr_Fijo " << c.s.ase.vr_fijo
    << " WbaseAsoc$ " << c.w.wbaseasoc << " w_Vlr_Liq$ " << c.w.w_vlr_liq << " GLO:TASA "
    << c.s.glo.tasa << " LOC:w_Sala_Act " << c.w.w_sala_act << " TBC:FACTORA "
    << c.tbc.factora << " Empleado " << c.Employee() << " Pto:SumBasAsoc " << c.tbc.sumbasasoc;
  c.Trace(l.str());
}

}  // namespace ppto
