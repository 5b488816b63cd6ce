// How each value of one employee came about: the employee is recomputed with
// every trace switched on, inside a transaction that is then rolled back, so
// nothing stored changes. `ppto explain` prints it; the web workspace shows it.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "service/errors.h"

namespace ppto {

class Session;

struct ConceptExplanation {
  std::string concept_code;           // UTF-8
  std::string name;                   // CPT.DESCRIPCION, UTF-8
  std::map<std::string, double> periods;  // "YYYY-MM/PP" -> value the run produced
  double total = 0;
  std::vector<std::string> lines;     // the trace lines of the concept's items, UTF-8
};

struct Explanation {
  std::vector<std::string> salary_lines;  // trace lines outside any item, UTF-8
  std::vector<ConceptExplanation> concepts;  // in the order the run met them
  // Why the recomputation failed (empty when it did not).
  std::string run_error;
};

// Recomputes employee `employee` of budget `budget` (both UTF-8) and rolls
// back; only concept `concept_code` when it is not blank. Returns kNone, or
// the refusal with a one-line reason: kNotFound when the budget, the employee
// or the concept is not there (a lookup that failed is not "not there"),
// kBusy when a writer holds the database, kFailed when reading or writing it
// failed.
Refusal ExplainEmployee(Session& s, std::string_view budget, std::string_view employee,
                        std::string_view concept_code, Explanation* out, std::string* error);

}  // namespace ppto
