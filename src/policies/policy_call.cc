/*
 * Reads a concept's variables as text or checked numbers, remembers when one cannot be used, and
 * ends a policy's call by storing a positive amount. BeginFormula has to come before the other
 * steps if their reasons are to be kept; the readers follow, and StoreIfPositive comes last
 * because it acts on the `unusable` flag they may have set. The amount itself travels in the
 * session's globals, not in the call. FindPolicy turns a policy code into the function to run.
 */
#include "policies/policy_call.h"

#include <algorithm>

#include "data/state/library.h"
#include "data/state/run_context.h"
#include "data/state/session.h"
#include "ledger/ledger.h"
#include "ledger/periods.h"
#include "policies/lpp01/lpp01.h"
#include "policies/lpp02/lpp02.h"

namespace ppto {

std::string PolicyCall::Var(std::string_view name, std::string_view default_value,
                            uint8_t flag) {
  return s.lib().VarCptGen(s, name, default_value, default_value, s.glo.tab_c.concepto.View(),
                           flag);
}

std::optional<std::string> PolicyCall::UsableText(std::string_view name, NumberRange range,
                                                  bool whole) {
  std::string text = Var(name);
  if (PolicyNumber(text, range, whole)) return text;
  // No reader clears the flag again, so one bad variable decides the outcome even when later ones
  // read well.
  unusable = true;
  ReportUnusableVariable(s, Concept(), name, text);
  return std::nullopt;
}

double PolicyCall::Number(std::string_view name, NumberRange range) {
  const std::optional<std::string> text = UsableText(name, range, false);
  // The 0 only lets the policy's arithmetic go on; StoreIfPositive discards whatever comes of it.
  return text ? ReadNumber(*text) : 0;
}

int32_t PolicyCall::Whole(std::string_view name, NumberRange range) {
  const std::optional<std::string> text = UsableText(name, range, true);
  return text ? ReadWhole(*text) : 0;
}

void PolicyCall::TraceIf(bool tracing, std::string_view line) {
  if (tracing) LogLine(s, line);
}

// Only reports: w_vlr_liq and `unusable` keep their values. Without a formula the NoValue call
// does nothing, but the log line is still written.
void PolicyCall::NotComputed(std::string_view why) {
  std::string line = " Concepto ";
  line += Concept();
  line += " no Liquidado Para Empleado ";
  line += Employee();
  line += " por ";
  line += why;
  LogLine(s, line);
  NoValue("it could not be computed for this " + std::string(Holder()) +
          " (the trace below says why)");
}

std::string_view PolicyCall::Concept() const { return s.glo.tab_c.concepto.Trimmed(); }

std::string_view PolicyCall::Employee() const { return s.emp.empleado.Trimmed(); }

std::string_view PolicyCall::Holder() const {
  return ItemKindOf(s.glo) == ItemKind::kOffices ? "position" : "employee";
}

void PolicyCall::StoreIfPositive(double hours) {
  // A variable whose value is not a number is never silently replaced by a
  // default (a factor of 1 would budget the whole salary): no value.
  if (unusable) s.glo.w_vlr_liq = 0;
  // Runs after the amount was zeroed, so the formula shows 0 when a variable was unusable. That
  // reason has to be given first: the second test then holds too, and NoValue keeps the first.
  if (formula) {
    formula->result = s.glo.w_vlr_liq;
    if (unusable) NoValue("a policy variable of the concept is not a number");
    if (!(s.glo.w_vlr_liq > 0)) NoValue("a value of 0 or less is never stored");
  }
  if (s.glo.w_vlr_liq > 0) {
    s.glo.w_hrs_liq += hours;
    // The writer adds each period's share to the formula; the pointer must
    // not outlive this call, whichever way the writer ends.
    struct OpenFormula {
      Session& s;
      ~OpenFormula() { s.open_formula = nullptr; }
    } open{s};
    s.open_formula = formula.get();
    GrabaPtom(s, s.glo.convenio.View());
  }
  if (formula && s.formula_sink) s.formula_sink(*formula);
}

void PolicyCall::BeginFormula(bool tracing, std::string_view policy) {
  if (!tracing || !s.formula_sink) return;
  formula = std::make_unique<Formula>();
  formula->concept_code = std::string(Concept());
  formula->policy = std::string(policy);
  formula->first = s.glo.f_inicial;
  formula->last = s.glo.f_final;
  // An office item budgets its positions only within its own validity.
  if (ItemKindOf(s.glo) == ItemKind::kOffices) {
    // The formula covers the days common to both: a run from January to December and a validity
    // from March to June give March to June.
    const Validity validity = ItemValidity(s.ptoi);
    formula->first = std::max(formula->first, validity.first);
    formula->last = std::min(formula->last, validity.last);
  }
}

void PolicyCall::NoValue(std::string_view why) {
  if (formula && formula->no_value.empty()) formula->no_value = std::string(why);
}

namespace {

constexpr PolicyEntry kPolicies[] = {
    {"LPP01", &LiquidaLPP01},
    {"LPP02", &LiquidaLPP02},
};

}  // namespace

const PolicyEntry* FindPolicy(std::string_view code) {
  for (const PolicyEntry& p : kPolicies) {
    // The table lives as long as the program, so the caller may keep the pointer.
    if (SameCode(p.code, code)) return &p;
  }
  return nullptr;
}

}  // namespace ppto
