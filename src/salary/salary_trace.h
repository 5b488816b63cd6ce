// Trace switches of the salary steps.
#pragma once

#include <string_view>

#include "data/values/text.h"
#include "data/state/run_state.h"

namespace ppto {

// LOC:DEBUGEMP names the one employee whose salary steps are traced; the code
// must match as it stands (trailing blanks aside).
inline bool TracesEmployee(const RunState& rs, std::string_view employee) {
  return !rs.debugemp.Blank() && SameText(rs.debugemp.View(), employee);
}

}  // namespace ppto
