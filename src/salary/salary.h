// Salary determination: current salary, salary segments and increments.
#pragma once

#include <vector>

#include "data/state/run_state.h"

namespace ppto {

// Current salary of the EMP employee: reads its payroll type into the TNM
// buffer and its salary-history row into the HSL buffer, sets GLO:SALARIO and
// GLO:HSLFCT and, when the salary is positive and the payroll type usable,
// GLO:W_SALA_ACT and GLO:W_SALH_ACT. Returns true when the employee has such a
// salary and gets segments. A missing payroll type, or one with 0 days per
// period, hours per day or hours per month, is reported with one log line.
bool CurrentSalary(Session& s, RunState& rs);

// Salary segments of the EMP employee over the window GLO:F_INICIAL ..
// GLO:F_FINAL, from its PTOV increment rows: appended to rs.qemp as one block
// in ascending first day (increment rows "P" and fillers "R", or one
// whole-window "E"). Needs the current salary globals. The pass puts the whole
// list in order with SortQemp once every employee has been added.
void SalarySegments(Session& s, RunState& rs);

// The increment step with the row in the PTOV buffer: raises GLO:W_SALA_ACT,
// sets GLO:W_SALH_ACT, GLO:TASA and GLO:MONEDA.
void ApplyIncrement(Session& s, RunState& rs);

// Puts rs.qemp in ascending order of employee code (trailing blanks aside,
// byte order), then first day. Entries with equal keys keep the order they
// were added in.
void SortQemp(RunState& rs);
// The order SortQemp gives: by employee code, then by the segment's first day.
bool QempBefore(const QempEntry& a, const QempEntry& b);

}  // namespace ppto
