#include "ledger/rounding.h"

#include <cmath>

namespace ppto {

double RoundToWholeUnits(double v) { return std::round(v); }

}  // namespace ppto
