// Values stored in the ledger are whole units of money.
#pragma once

namespace ppto {

// `v` rounded to the nearest whole unit; a value lying exactly half-way is
// rounded away from zero (2.5 -> 3, -2.5 -> -3). Hours are never rounded.
double RoundToWholeUnits(double v);

// `v` rounded to cents, the same way. Amounts are compared with ceilings and
// limits in cents: a salary of 2,000 worked out as 2000.0000000000002 is equal
// to a ceiling of 2,000.
double RoundToCents(double v);

// The largest amount the engine takes, either way: ten thousand billion units,
// beyond any payroll. A double keeps about 15 significant digits, so sums of a
// budget's rows below it still show cents. Import refuses larger values too.
inline constexpr double kMaxAmount = 1e13;

// Whether an amount can be stored in the ledger: finite and within
// ±kMaxAmount.
bool StorableAmount(double v);

}  // namespace ppto
