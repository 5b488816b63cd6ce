// The working state of one call of policy LPP02: its settings group TBC, its
// working values, the parameter record PRS with the date-dependent values
// around it, and the helpers every step reads them through.
//
// Everything here lives for one concept of one employee (or office) and starts
// cleared; nothing survives to the next call.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "data/schema/prs.h"
#include "data/state/run_log.h"
#include "data/values/day.h"
#include "data/values/text.h"
#include "policies/policy_call.h"

namespace ppto {

class Session;

// TBC, the LPP02 variant: the 11 settings of one concept in their declared
// order.
struct Lpp02Settings {
  Text<1> npag;         // "PTO:Npag", first character; "S" = not budgeted
  uint8_t debug = 0;    // GLO:MDLDEBUG, the policy's trace switch
  double dias = 0;      // the day factor
  double factora = 0;   // "PTO:FACTORA" / 1,000,000
  Text<20> agrupcptpto; // "PTO:AgrupCptPto", grouping of the ledger base (CAD.AGRUPACION)
  Text<4> baseen;       // "PTO:BASEEN", "H" = base in hours
  Text<4> tpdias;       // "PTO:Tpdias", "A" = day factor from seniority
  Text<4> tpantg;       // "PTO:TpAntg", "T" = seniority from the seniority date
  double div = 0;       // "PTO:DIV", divisor of "PTO:dias"
  Text<20> tppromedio;  // "PTO:TpPromedio", "CES" = severance
  Day fanoant;          // "PTO:FanoAnt", previous-year cut of the severance
};

// The working values, named in the comments as the traces print them.
struct Lpp02Work {
  double prommes = 0;    // Loc:PromMes, average monthly salary
  double promesant = 0;  // Promesant$
  double promesnew = 0;  // Promesnew$
  double f_ini = 0;      // F_INI$, day numbers of the last day count
  double f_fin = 0;      // F_FIN$
  double diastant = 0;   // DiaStAnt$
  double diastnew = 0;   // DiaStNEW$
  double cestant = 0;    // Cestant$
  double cestnew = 0;    // CestNew$
  double w_vlrliq = 0;   // w_VlrLiq$, base value from the ledger
  double w_hrsliq = 0;   // w_HRSLiq$, base hours from the ledger
};

// The settings of the day counts that PRS does not carry, and the values the
// day counts leave behind.
struct Lpp02DayCounts {
  Text<4> tipau;         // "PTO:TipAu", absence type; blank = no absences
  int32_t fi_au = 0;     // "PTO:Fi_Au", absence window start (day number)
  int32_t ff_au = 0;     // "PTO:Ff_Au", absence window end (day number)
  Text<20> agrup_cpt_au; // "PTO:Agrup_Cpt_AU", absence concept grouping (CAD.AGRUPACION)
  Text<4> aplicaau;      // "PTO:APlicaAu", "A" last year / "T" window
  Text<4> ultpercer;     // "PTO:UltPerCer", "S" = cut at the last closed period
  Text<4> tpfactprest;   // "PTO:TpFactPrest", "E" = the employee's own factor
  Text<4> apliauext;     // "PTO:ApliAUExt"
  Text<4> apliaubsv;     // "PTO:ApliAUBsv"

  Day fchfnlcns;  // Loc:FchFnlCns, the cut date
  Day last_year_start;
  Day window_start;
  Day window_end;
  double window_absences = 0;
  double last_year_absences = 0;
  double applied_absences = 0;
};

// One call of the policy: the session it works on and its state.
class Lpp02Call : public PolicyCall {
 public:
  explicit Lpp02Call(Session& session);

  // The same as Number, divided by 10^`decimals` on the decimal digits of the
  // text, so that "12500" over 10,000 is exactly 1.25 and "500" the double
  // nearest 0.05.
  double Scaled(std::string_view name, int decimals, NumberRange range = NumberRange::kAny);

  bool Tracing() const { return tbc.debug != 0; }
  // Appends a trace line when the trace switch is on.
  void Trace(std::string_view line) { TraceIf(Tracing(), line); }

  Lpp02Settings tbc;
  Lpp02Work w;
  PrsRecord prs;
  Lpp02DayCounts d;
  // While explaining: the base from the ledger (and, priced from hours, how
  // it came about), and the days a seniority day factor counts.
  std::optional<FormulaTerm> ledger_base;
  std::optional<Formula> ledger_base_part;
  std::string days_since;
};

// The value of a plain decimal text divided by 10^`decimals`, rounded once to
// the nearest double (0 for a text that is not a number).
double ReadScaledNumber(std::string_view text, int decimals);

// Day count from `from` to `to`, both ends included: calendar days when
// PRS:TIPCLD is exactly "J", otherwise commercial days (30-day months, no
// correction for the 31st or February).
int32_t BenefitDayCount(const PrsRecord& prs, Day from, Day to);

// Loc:PromMes: fills PRS from the concept's variables and the day counts and
// asks O_PROMSAL for the average monthly salary; an office item takes
// GLO:BASICOMESPPTO and reads nothing.
double AverageSalary(Lpp02Call& c);

// Reads the 37 benefit variables into PRS and the day-count settings, in
// their fixed order.
void ReadBenefitParameters(Lpp02Call& c);

// Completes PRS with everything that depends on dates: cut date, benefit
// factor, defaults, absences, base days and extralegal days. May throw
// RunAborted from the stop message of a failing closed-period statement.
void MakeDayCounts(Lpp02Call& c);

}  // namespace ppto
