// The steps of one item evaluation that live in their own files. Only the item
// pass calls them; tests call them directly.
#pragma once

#include <string>
#include <string_view>

#include "data/state/run_state.h"

namespace ppto {

// VARCPTGEN of policy variable `name` for the concept of GLO:TAB_C, with the
// usual default "No".
std::string ConceptVar(Session& s, std::string_view name);

// Monthly and hourly salary of the office in the OFI buffer, from its OSA
// rows: sets GLO:W_SALA_ACT (the last row fetched wins) and GLO:W_SALH_ACT
// (monthly / 240); both 0 when the office has no row.
void OfficeSalary(Session& s, RunState& rs);

// Fills the EMP buffer with the substitute employee of the office item in the
// PTOI buffer: code = office, first name = OFI.NOMBRE, structure = the item's.
void BuildOfficeEmployee(Session& s);

// The item's own increment: clears GLO:TASA and GLO:MONEDA, then applies the
// PTOV row named by `item` (when it exists) to GLO:W_SALA_ACT / GLO:W_SALH_ACT.
void ItemIncrement(Session& s, RunState& rs, const QptoiEntry& item, bool office_item);

// Runs the item's policy ("LPP01", "LPP02", any letter case); any other code
// only leaves a log line.
void DispatchPolicy(Session& s, const QptoiEntry& item);

}  // namespace ppto
