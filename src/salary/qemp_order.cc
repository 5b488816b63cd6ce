// The order in which the second phase of the employee pass evaluates the
// salary segments.
#include <algorithm>

#include "salary/salary.h"

namespace ppto {

bool QempBefore(const QempEntry& a, const QempEntry& b) {
  const int c = a.empleado.Trimmed().compare(b.empleado.Trimmed());
  if (c != 0) return c < 0;
  return a.fii < b.fii;
}

void SortQemp(RunState& rs) {
  // Employees arrive by family name in a complete run; one sort of the whole
  // list keeps the pass at n log n where placing each entry on arrival would
  // move the list once per employee.
  if (std::is_sorted(rs.qemp.begin(), rs.qemp.end(), QempBefore)) return;
  std::stable_sort(rs.qemp.begin(), rs.qemp.end(), QempBefore);
}

}  // namespace ppto
