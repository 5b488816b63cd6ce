// Statement text helpers shared by the backends.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace ppto {

// A statement with its string literals lifted out: `text` has a `?` where each
// literal stood, `values` the literals' contents (quotes undoubled), in order.
struct ParameterizedSql {
  std::string text;
  std::vector<std::string> values;
};

// Lifts the '...' literals out of `sql`. Text outside literals is kept as it
// is. An unterminated literal is left in place (the database then reports the
// statement as malformed).
ParameterizedSql LiftLiterals(std::string_view sql);

}  // namespace ppto
