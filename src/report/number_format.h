// Numbers as the user commands print them.
#pragma once

#include <string>

namespace ppto {

// For people: rounded to `decimals` places, thousands separated by commas,
// a leading '-' for negatives ("1,234,567", "-12.50"). Minus zero prints as 0.
std::string FormatAmount(double value, int decimals = 0);

// For files read by programs: the shortest plain decimal text that reads back
// as the same double (no exponent, no grouping): "1234567", "0.1", "-2.5".
std::string PlainNumber(double value);

}  // namespace ppto
