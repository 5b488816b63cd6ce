// A what-if scenario: a new budget copied from another with other
// assumptions. The source's PTO, PTOI, PTOV and PTIR rows are copied under the
// new code in one transaction, with the changes applied on the way.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "service/errors.h"

namespace ppto {

class Session;

struct PositionChange {
  std::string office;  // PTOI.ITEM of the source's office items (TP_ITEM OFICIOS)
  double delta = 0;    // added to their CANTIDAD (head count)
};

struct ValidityChange {
  std::string item;   // PTOI.CODIGO in the source budget
  std::string first;  // "YYYY-MM-DD", or empty to keep
  std::string last;
};

struct ScenarioPlan {
  std::string from;         // source budget (UTF-8)
  std::string to;           // new budget code
  std::string description;  // empty: "<source description> (scenario)"
  // The general raise in percent: the FACTOR of the source's general
  // increments (PTOV rows with PORESTRUCTURA 0); none keeps theirs.
  std::optional<double> raise;
  std::vector<PositionChange> positions;
  std::vector<ValidityChange> validity;
  // A raise outside this range (percent) is taken for a slip of the keyboard
  // and refused unless `force` is set.
  double raise_min = -50;
  double raise_max = 100;
  bool force = false;
};

// Parses "OFFICE=+3" / "OFFICE=-1". False with a reason.
bool ParsePositionChange(const std::string& text, PositionChange* out, std::string* error);
// Parses "ITEM=YYYY-MM-DD:YYYY-MM-DD" (either side may be empty; both given,
// the first may not be after the last).
bool ParseValidityChange(const std::string& text, ValidityChange* out, std::string* error);

struct ScenarioResult {
  int items = 0;       // PTOI rows copied
  int increments = 0;  // PTOV rows copied
  int events = 0;      // PTOE rows copied
  int restrictions = 0;  // PTIR rows copied
};

// Parses "MIN:MAX" (percent, MIN below MAX) into the plan's plausible range.
bool ParseRaiseRange(const std::string& text, ScenarioPlan* plan, std::string* error);

// Why `code` cannot name a budget served in the workspace's addresses (a
// path segment): empty when it can.
std::string UnservableCode(const std::string& code);

// Copies the budget in one transaction. Returns kNone, or the refusal with a
// one-line reason in `error`: kBadInput for a plan that cannot be meant,
// kNotFound when the source is not there, kConflict when the new code (or an
// item code) is taken, kBusy or kFailed when the database was held or
// failed. On a refusal nothing is stored.
Refusal CreateScenario(Session& s, const ScenarioPlan& plan, ScenarioResult* result,
                       std::string* error);

// A general increment of a budget (PTOV with PORESTRUCTURA 0): what a
// scenario's raise replaces.
struct GeneralRaise {
  std::string code;  // PTOV.CODIGO (UTF-8)
  double factor = 0;  // percent
  std::string first;  // "YYYY-MM-DD", or empty when unset
  std::string last;
};

// The budget's general increments, earliest first. The budget's presence is
// the caller's to check.
Refusal ReadGeneralRaises(Session& s, const std::string& code, std::vector<GeneralRaise>* out,
                          std::string* error);

// What deleting a budget removed.
struct DeletedBudget {
  int64_t rows = 0;   // PTOM rows
  int64_t items = 0;  // PTOI rows
};

// Deletes budget `code` (UTF-8) in one transaction, holding the budget's turn
// as a run does, so that no run of it is halfway: its header, items and the
// restriction sets no other budget's item uses, increments, events, ledger
// rows and structure snapshot. Its run records stay, as the history of what
// was run. kNotFound when there is no such budget; kConflict when a run over
// several connections left parts of its own still to resolve (the next run
// of the budget resolves them); kBusy or kFailed when the database was held
// or failed. On a refusal nothing is deleted.
Refusal DeleteScenario(Session& s, const std::string& code, DeletedBudget* result,
                       std::string* error);

}  // namespace ppto
