// What every policy's call of one concept for one employee (or office) has in
// common: reading the concept's variables, numbers that may not be usable,
// traces, the run-log line of a concept left out, and storing a positive
// value. A policy derives its call from this and adds its settings group and
// working values.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "data/state/formula.h"
#include "data/state/run_log.h"

namespace ppto {

class Session;

class PolicyCall {
 public:
  explicit PolicyCall(Session& session) : s(session) {}

  // VARCPTGEN of `name` for the current concept, `default_value` given twice.
  std::string Var(std::string_view name, std::string_view default_value = "No",
                  uint8_t flag = 0);
  // The same read as a number; unset reads as 0. A value that is not a
  // number (or is outside `range`) reads as 0, is named in the run log and
  // marks the call unusable: the concept is then left out.
  double Number(std::string_view name, NumberRange range = NumberRange::kAny);
  int32_t Whole(std::string_view name, NumberRange range = NumberRange::kAny);
  // The text of `name` when it reads as a usable number under `range`; else
  // nothing, with the call marked unusable and the variable named.
  std::optional<std::string> UsableText(std::string_view name, NumberRange range, bool whole);

  bool unusable = false;

  // Appends `line` to the run log when `tracing`.
  void TraceIf(bool tracing, std::string_view line);
  // The concept cannot be computed for this employee: one run-log line naming
  // the concept, the employee and `why`, written whatever the trace switch.
  void NotComputed(std::string_view why);

  std::string_view Concept() const;
  std::string_view Employee() const;
  // Who the value is for, in an explanation's words: "employee", or
  // "position" for an office item.
  std::string_view Holder() const;

  // The end of every policy: GLO:W_VLR_LIQ is stored with `hours` added to
  // GLO:W_HRS_LIQ when it is greater than 0 (a zero or negative value never
  // is), and never when a variable could not be used. The call's formula,
  // when it has one, then goes to the session's formula sink.
  void StoreIfPositive(double hours);

  // The formula of this call, made only while tracing for a host that takes
  // formulas (an explanation), so that a run pays nothing for it.
  void BeginFormula(bool tracing, std::string_view policy);
  bool Explaining() const { return formula != nullptr; }
  // Why the call stores nothing, for the formula; the first reason stays.
  void NoValue(std::string_view why);
  std::unique_ptr<Formula> formula;

  Session& s;
};

// The policies an item may name (PTOI.POLITICA), by code. A new policy is a
// folder of its own and one entry here.
struct PolicyEntry {
  std::string_view code;
  void (*run)(Session& s);
};
// The entry of `code` (compared without trailing blanks, in any letter
// case), or nullptr.
const PolicyEntry* FindPolicy(std::string_view code);

}  // namespace ppto
