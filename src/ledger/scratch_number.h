// Numbers that come back as text in the scratch result WDUM.
#pragma once

#include <string_view>

namespace ppto {

// The number in a WDUM result column: empty (a sum over no rows) reads as 0;
// a database may write large or tiny reals with an exponent ("1.0e+15"), which
// counts too. Anything that is not a finite number reads as 0.
double ScratchNumber(std::string_view text);

}  // namespace ppto
