/*
 * Checks that amounts are rounded to the nearest whole number with halves going away from zero, on
 * both signs and right next to the half.
 */
#include "ledger/rounding.h"

#include <gtest/gtest.h>

#include <cmath>

namespace ppto {
namespace {

// 0.49999999999999994 is the last double below one half: adding 0.5 and cutting would give 1
// instead of 0.
TEST(RoundToWholeUnitsTest, RoundsToNearestAndHalvesAwayFromZero) {
  const struct {
    double in;
    double out;
  } cases[] = {
      {1234.6, 1235},
      {1234.4, 1234},
      {1234.5, 1235},
      {1234.4999999, 1234},
      {1234.5000001, 1235},
      {-1234.5, -1235},
      {-1234.4999999, -1234},
      {-1234.5000001, -1235},
      {0.49999999999999994, 0},
      {2.5, 3},
      {-0.4, 0},
      {1e15 + 0.5, 1e15 + 1},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(RoundToWholeUnits(c.in), c.out) << c.in;
  }
}

}  // namespace
}  // namespace ppto
