// Item evaluation: one pass over the budget items for a salary segment or for
// the offices.
#pragma once

#include "data/state/run_state.h"

namespace ppto {

// Walks GLO:QPTOI and evaluates every item whose kind is GLO:TP_ITEM for the
// EMP employee and the rs.qemp_current segment (or the offices).
void ItemPass(Session& s, RunState& rs);

// Structure restrictions of the current item: sets rs.excluded.
void CheckRestrictions(Session& s, RunState& rs, const QptoiEntry& item);

}  // namespace ppto
