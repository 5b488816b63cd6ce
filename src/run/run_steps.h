// Steps of the budget run that the driver and the employee pass share, beyond
// the entry points of kriva.h.
#pragma once

#include <string>

#include "data/state/run_state.h"

namespace ppto {

// True for a complete run (GLO:TIPPRC "L").
bool CompleteRun(const Session& s);

// The employee pass on the statement already in rs.filtrado: the first phase
// computes every fetched employee's salary and segments into rs.qemp, the
// second hands each segment to item evaluation. The window dates are put back
// when it ends.
void EmployeePass(Session& s, RunState& rs);

// The statement of a complete run's employees: those that `conditions` on
// EMP select, in the order the first phase evaluates them.
std::string EmployeeStatement(const std::string& conditions);

// Runs `statement`, a deletion of earlier PTOM rows; a failure is reported
// and ends the run (RunFailed).
void DeleteLedgerRows(Session& s, RunState& rs, const std::string& statement);

// Whether the employee the last fetch put in the EMP buffer is held as its
// code is stored. A code stored with trailing blanks, too long for its
// column or with a character outside Windows-1252 reads as another code: the
// run's statements would select its rows by the stored code and the pass by
// the one read, so the run leaves the employee out instead, and says so in
// the run log when `report`.
bool FetchedEmployeeHolds(Session& s, bool report);

// Item evaluation once for the office items.
void OfficePass(Session& s, RunState& rs);

// Rebuilds the budget's structure snapshot in PTMC from every active employee.
// Its two statements check their own errors with a stop message.
void RebuildSnapshot(Session& s, RunState& rs);

}  // namespace ppto
