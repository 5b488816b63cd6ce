// Values stored in the ledger are whole units of money.
#pragma once

namespace ppto {

// `v` rounded to the nearest whole unit; a value lying exactly half-way is
// rounded away from zero (2.5 -> 3, -2.5 -> -3). Hours are never rounded.
double RoundToWholeUnits(double v);

}  // namespace ppto
