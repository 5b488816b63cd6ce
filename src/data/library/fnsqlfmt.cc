#include <string>

#include "data/state/library.h"
#include "data/values/text.h"

namespace ppto {

std::string FNSQLFMT(std::string_view value) {
  const std::string_view v = TrimRight(value);
  std::string out;
  out.reserve(v.size() + 2);
  out.push_back('\'');
  for (char c : v) {
    if (c == '\0') continue;  // no column can hold it, and it would end the text early
    if (c == '\'') out.push_back('\'');
    out.push_back(c);
  }
  out.push_back('\'');
  return out;
}

}  // namespace ppto
