// Salary determination: current salary, salary segments and increments.
#pragma once

#include "run/run_state.h"

namespace ppto {

// Current salary of the EMP employee: sets GLO:SALARIO, GLO:HSLFCT and, when
// the salary is positive, GLO:W_SALA_ACT and GLO:W_SALH_ACT.
void CurrentSalary(Session& s, RunState& rs);

// Salary segments of the EMP employee over the window, added to rs.qemp.
void SalarySegments(Session& s, RunState& rs);

// The increment step with the row in the PTOV buffer: raises GLO:W_SALA_ACT,
// sets GLO:W_SALH_ACT, GLO:TASA and GLO:MONEDA.
void ApplyIncrement(Session& s, RunState& rs);

}  // namespace ppto
