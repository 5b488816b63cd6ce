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

// The figures of report and comparison files (CSV, JSON): as a table of the
// same figures shows them, to the cent for values and the hundredth for
// hours, so a spreadsheet sums what the reader saw ("917.5", never
// "917.4999999999999"); percentages to the tenth, as the comparison table
// shows them. Rounds as FormatAmount does.
constexpr int kFileDecimals = 2;
constexpr int kPercentDecimals = 1;
std::string ShownNumber(double value, int decimals = kFileDecimals);
// The same as a number for a JSON writer (which prints it as ShownNumber).
double ShownValue(double value, int decimals = kFileDecimals);

}  // namespace ppto
