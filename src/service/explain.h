// How each value of one employee came about: the employee is recomputed with
// every trace switched on, inside a transaction that is then rolled back, so
// nothing stored changes. `ppto explain` prints it; the web workspace shows it.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "data/state/formula.h"
#include "service/errors.h"

namespace ppto {

class Database;
class Session;

// One computation of a concept (a policy call: one item, one salary segment)
// in the analyst's terms.
struct FormulaExplanation {
  Formula record;                    // as the policy made it, its texts in UTF-8
  std::string text;                  // the formula line (see FormulaLine), UTF-8
  std::vector<std::string> details;  // its "where" lines and period shares, UTF-8
};

struct ConceptExplanation {
  std::string concept_code;           // UTF-8
  std::string name;                   // CPT.DESCRIPCION, UTF-8
  std::map<std::string, double> periods;  // "YYYY-MM/PP" -> value the run produced
  double total = 0;
  // In the order the run computed them; each period's value is the sum of
  // the formulas' results times their shares of that period, rounded as the
  // ledger rounds.
  std::vector<FormulaExplanation> formulas;
  std::vector<std::string> lines;     // the trace lines of the concept's items, UTF-8
};

struct Explanation {
  // The code named an office of the budget's items, not an employee: its
  // positions were recomputed, as a run for one office does.
  bool office = false;
  std::vector<std::string> salary_lines;  // trace lines outside any item, UTF-8
  std::vector<ConceptExplanation> concepts;  // in the order the run met them
  // Why the recomputation failed (empty when it did not).
  std::string run_error;
};

// Whether ExplainEmployee needs a connection that may write. Where writing
// transactions exclude each other it writes only temporary tables of its own
// connection, so that on a read-only one it neither waits for a run that
// holds the writer nor holds one up; where they overlap it writes its rows
// in a transaction it rolls back.
bool ExplainNeedsWriter(const Database& db);

// Recomputes employee `employee` of budget `budget` (both UTF-8) and rolls
// back; only concept `concept_code` when it is not blank. A code no employee
// has that is the office of office items of the budget (PTOI.ITEM) explains
// those items' positions. Returns kNone, or the refusal with a one-line
// reason: kNotFound when the budget, the employee or office, or the concept
// is not there (a lookup that failed is not "not there"),
// kBusy when a writer holds the database, kFailed when reading or writing it
// failed.
Refusal ExplainEmployee(Session& s, std::string_view budget, std::string_view employee,
                        std::string_view concept_code, Explanation* out, std::string* error);

}  // namespace ppto
