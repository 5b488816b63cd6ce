// The budget ledger: the writer O_GRABAPTOM and the base sums O_BASEPTOM.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "data/state/formula.h"
#include "data/values/text.h"

namespace ppto {

class Session;

// O_GRABAPTOM: stores GLO:W_VLR_LIQ / GLO:W_HRS_LIQ of the current concept for
// the EMP employee (or office) over the periods of the window.
void GrabaPtom(Session& s, std::string_view budget);

// O_BASEPTOM: value (hours == 0) or hours base already stored in PTOM for the
// members of concept grouping `grouping`. With `members`, each member's sum
// (of value or hours, as asked) is appended to it as it entered the base.
double BasePtom(Session& s, std::string_view grouping, uint8_t hours,
                std::vector<BaseMember>* members = nullptr);

// A grouping setting as the policies pass it on: a code of up to four
// characters as its four blank-padded characters, a longer one whole (the
// settings hold the width of CAD.AGRUPACION).
template <std::size_t N>
std::string GroupingArgument(const Text<N>& setting) {
  std::string code(setting.Trimmed());
  if (code.size() < 4) code.resize(4, ' ');
  return code;
}

}  // namespace ppto
