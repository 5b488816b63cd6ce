// What every HTML page the program writes shares: text escaped for a page
// that is also well-formed XML, and the step of a chart's value axis.
#pragma once

#include <string>
#include <string_view>

namespace ppto {

// `s` as HTML text or an attribute's value: the five markup characters as
// numeric or XML entities, control characters (not allowed in XML) as blanks.
std::string HtmlText(std::string_view s);

// A step of 1, 2, 2.5 or 5 times a power of ten giving about five intervals
// over `range` (1 for an empty range).
double NiceStep(double range);

}  // namespace ppto
