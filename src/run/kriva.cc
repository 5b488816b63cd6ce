// Placeholder until the run driver lands.
#include "run/kriva.h"

namespace ppto {
void Kriva(Session&) {}
void DeleteEarlierRows(Session&, RunState&) {}
void PeriodCheck(Session&, RunState&) {}
void EmployeePasses(Session&, RunState&) {}
void YieldStep(Session&, RunState&) {}
}  // namespace ppto
