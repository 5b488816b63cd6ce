// Placeholder until salary determination lands.
#include "salary/salary.h"

namespace ppto {
void CurrentSalary(Session&, RunState&) {}
void SalarySegments(Session&, RunState&) {}
void ApplyIncrement(Session&, RunState&) {}
}  // namespace ppto
