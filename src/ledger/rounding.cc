/*
 * Plain arithmetic without state: rounding passes NaN and infinities through, and StorableAmount
 * then rejects them.
 */
#include "ledger/rounding.h"

#include <cmath>

namespace ppto {

double RoundToWholeUnits(double v) { return std::round(v); }

double RoundToCents(double v) { return std::round(v * 100) / 100; }

bool StorableAmount(double v) { return std::isfinite(v) && std::fabs(v) <= kMaxAmount; }

}  // namespace ppto
