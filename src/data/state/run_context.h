// The kind of run and of item, read from the globals that are the contract at
// the C boundary (GLO:TIPPRC, GLO:TIPNMN, GLO:TP_ITEM), so that the modules
// compare typed values instead of the globals' texts.
#pragma once

#include <string_view>

#include "data/state/globals.h"
#include "data/values/text.h"

namespace ppto {

enum class RunKind {
  kComplete,     // GLO:TIPPRC "L": every active employee, then the offices
  kOneEmployee,  // otherwise GLO:TIPNMN "E": the employee GLO:E_D
  kOneOffice,    // otherwise: the office GLO:E_D
};

inline RunKind RunKindOf(const Globals& g) {
  if (SameCode(g.tipprc.View(), "L")) return RunKind::kComplete;
  return SameCode(g.tipnmn.View(), "E") ? RunKind::kOneEmployee : RunKind::kOneOffice;
}

// GLO:TIPNMN "E", whatever GLO:TIPPRC says: the ledger writer then budgets an
// item over the whole window rather than its own validity.
inline bool OneEmployeeSelection(const Globals& g) { return SameCode(g.tipnmn.View(), "E"); }

enum class ItemKind {
  kConcepts,  // "CONCEPTOS"
  kOffices,   // "OFICIOS"
  kOther,     // anything else a host may have left (neither pass sets it)
};

inline ItemKind ItemKindOf(std::string_view tp_item) {
  if (SameCode(tp_item, "CONCEPTOS")) return ItemKind::kConcepts;
  if (SameCode(tp_item, "OFICIOS")) return ItemKind::kOffices;
  return ItemKind::kOther;
}

inline ItemKind ItemKindOf(const Globals& g) { return ItemKindOf(g.tp_item.View()); }

}  // namespace ppto
