/*
 * Converts real day counts to whole days by dropping the fraction, so 45.9 gives 45.
 */
#include "policies/lpp01/settings.h"

#include <cmath>
#include <limits>
#include <string>

#include "data/state/library.h"
#include "data/state/run_log.h"
#include "data/state/session.h"

namespace ppto {

Day DayOfReal(double v) {
  // NaN would fail both range checks below and reach the cast, which is undefined for it.
  if (std::isnan(v)) return Day(0);
  const double t = std::trunc(v);
  if (t <= static_cast<double>(std::numeric_limits<int32_t>::min())) {
    return Day(std::numeric_limits<int32_t>::min());
  }
  if (t >= static_cast<double>(std::numeric_limits<int32_t>::max())) {
    return Day(std::numeric_limits<int32_t>::max());
  }
  return Day(static_cast<int32_t>(t));
}

}  // namespace ppto
