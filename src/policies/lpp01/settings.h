// The working state of one call of policy LPP01: its settings group TBC, its
// working values and the helpers every computation step reads them through.
//
// Everything here lives for one concept of one employee (or office) and starts
// cleared; nothing survives to the next call.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "data/values/day.h"
#include "data/state/run_log.h"
#include "data/values/text.h"
#include "policies/policy_call.h"

namespace ppto {

class Session;

// TBC, the LPP01 variant: the 31 settings of one concept in their declared
// order, each filled from the policy variable it is named after.
struct Lpp01Settings {
  Text<1> npag;            // "PTO:Npag", first character; "S" = not computed
  uint8_t debug = 0;       // GLO:MDLDEBUG, the policy's trace switch
  Text<20> agrupcpt;       // "PTO:AgrupCpt", grouping of the base (CAD.AGRUPACION)
  double valoract = 0;     // "PTO:VALORACT" / div, fixed value
  double tope = 0;         // "PTO:TOPE" / div, salary ceiling
  Text<4> tptope;          // "PTO:TpTOPE", "I" = ceiling indexed by the rate
  Text<4> tpbase;          // "PTO:TPBASE", "A" = accumulated base
  Text<4> tipopl;          // "PTO:TipoPL", computation kind
  double factora = 0;      // "PTO:FACTORA" / 1,000,000
  Text<4> baseen;          // "PTO:BASEEN", "H" = base in hours
  Text<4> aseasociacion;   // "Pto:Asociacion"
  Text<4> cptasociacion;   // "Pto:CptAsociacion"
  Text<4> tipobaseasoc;    // "Pto:TipoBaseAsoc", "M" = monthly fixed value
  double diasacu = 0;      // "PTO:DiasAcu", length of the accumulation window
  int32_t f_finacu = 0;    // "PTO:F_finAcu", day number ending that window
  Text<4> tipcld;          // "PTO:TipCld", "C" / "J", compared exactly
  Text<4> tpfactora;       // "PTO:TpFACTORA", "VIG" = factor from the window
  double divisor = 0;      // "PTO:Divisor" / div
  double incremento = 0;   // "PTO:Incremento" / div, percent
  double div = 0;          // "PTO:DIV", scale of the amounts above
  Text<20> essepr;         // "PTO:EssEpr", social-security entity (ESE.ENTIDAD)
  Text<2> esssrv;          // "PTO:EssSrv", social-security service
  Text<4> nmesesbppto;     // "Pto:NmesesBPto", "N" = month count 1
  Text<4> tiposalario;     // "PTO:TipoSalario", "PTO" = salary from the budget
  Text<20> agrupcptsal;    // "PTO:AgrupCptSal" (CAD.AGRUPACION)
  Text<4> sumbasasoc;      // "Pto:SumBasAsoc", "B" / "S"
  double ofactora = 0;     // "PTO:OFACTORA" / 1,000,000, factor of offices
  Day fechcumpl;           // anniversary date, computed
  Text<20> clase_antg;     // "PTO:Clase_AntG", seniority class
  double fact_pres = 0;    // "PTO:FACT_PRES", percent kept on integral salary
  Text<4> tpdivisor;       // "PTO:TpDivisor", "F" = divisor from seniority
};

// The working values, named in the comments as the traces print them.
struct Lpp01Work {
  double w_sala_act = 0;   // w_Sala_Act
  double w_salh_act = 0;   // w_Salh_Act
  double w_vlr_liq = 0;    // w_Vlr_Liq$, value before divisor and increment
  double w_vlrliq = 0;     // w_VlrLiq$, value of the kind that ran
  double w_hrsliq = 0;     // w_HRSLiq$, hours of the base
  double w_basev = 0;      // w_BASEV$
  int32_t nrodemeses = 0;  // NrodeMeses#
  Day month_first;         // window of the month count
  Day month_last;
  double incremento = 0;   // Incremento$, as a fraction
  double f_ini = 0;        // F_INI$, accumulation window (day numbers)
  double f_fin = 0;        // F_FIN$
  double dias_t_t = 0;     // Dias_T_T$
  double anocum = 0;       // AnoCum$
  double wbaseasoc = 0;    // WbaseAsoc$
  double salario_dia = 0;  // daily salary of the seniority table
  int32_t table_hit = 0;   // O_TBTAG result, whole
  int32_t service_match = 0;
};

// Whether a step lets the computation go on or ends it (no value stored).
enum class Flow { kGoOn, kEnd };

// One call of the policy: the session it works on and its state.
class Lpp01Call : public PolicyCall {
 public:
  explicit Lpp01Call(Session& session) : PolicyCall(session) {}

  // VARCPTGEN of `name` for the current concept, default "No".
  std::string Var(std::string_view name, uint8_t flag = 0) {
    return PolicyCall::Var(name, "No", flag);
  }

  bool Tracing() const { return tbc.debug != 0; }
  // Appends a trace line when the trace switch is on.
  void Trace(std::string_view line) { TraceIf(Tracing(), line); }

  Lpp01Settings tbc;
  Lpp01Work w;
  // While explaining: how the salary came about when it was taken from the
  // budget (no terms: the item's own), and whether the divisor became the
  // months since the seniority date.
  Formula salary_from_budget;
  bool divisor_since_joining = false;
};

// A day number held in a real (F_INI$, F_FIN$), as a whole day; values out of
// range are held at the ends of the 32-bit range.
Day DayOfReal(double v);

}  // namespace ppto
