// What the host does before a run: the budget header, the system variables,
// the item list and the run-wide globals, from the budget tables.
#pragma once

#include <string>
#include <string_view>

#include "data/state/globals.h"
#include "data/schema/tables.h"

namespace ppto {

class Session;

// Fills the session for a complete run of budget `code`: the PTO buffer, the
// VSY buffer (blank when VSY is empty), GLO:QPTOI from the budget's PTOI rows
// ordered by ORDEN then CODIGO, GLO:N_CPT, GLO:CONVENIO, GLO:F_INICIAL /
// GLO:F_FINAL from PTO.FIV / PTO.FFV, GLO:CIAUSR from PTO.COMPANIA, GLO:TIPPRC
// "L", and the RRU buffer's PROCESO (the budget code) and FECHA (the run's
// start time). Returns false with a one-line reason when the budget is not in
// PTO.
bool LoadBudget(Session& s, std::string_view code, std::string* error);

// The item list's entry of a budget item row, as LoadBudget makes it.
QptoiEntry ItemEntryOf(const PtoiRecord& item);

// The session clock's time as the log record carries it: "YYYY-MM-DD
// HH:MM:SS".
std::string StartTime(Session& s);

// Sets the RRU buffer's FECHA again to the session clock's time.
void StampRunStart(Session& s);

}  // namespace ppto
