// Grouped sums read through the session's database into a scratch record, so
// that a report never holds the budget's rows, only its groups.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "data/values/text.h"

namespace ppto {

class Session;

// One group of a GROUP BY statement. The statement names its result columns
// K1..K4 (texts) and V1..V3 (numbers); those it leaves out stay blank or 0.
struct GroupRow {
  Text<40> k1;
  Text<40> k2;
  Text<40> k3;
  Text<40> k4;
  double v1 = 0;
  double v2 = 0;
  double v3 = 0;
};

// Sends `sql` and calls `each` for every row. Returns false with `error` set
// when the statement fails (the database's message).
bool ForEachGroup(Session& s, std::string_view sql,
                  const std::function<void(const GroupRow&)>& each, std::string* error);

// `value` (Windows-1252, blank-padded) without trailing blanks, in UTF-8.
std::string Utf8Of(std::string_view value);

}  // namespace ppto
