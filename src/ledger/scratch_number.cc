/*
 * Reads a number out of blank-padded text, leaving plain notation to ReadNumber and parsing
 * exponent notation itself.
 */
#include "ledger/scratch_number.h"

#include <charconv>
#include <cmath>

#include "data/state/run_log.h"

namespace ppto {

double ScratchNumber(std::string_view text) {
  while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
  while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
  if (text.find_first_of("eE") == std::string_view::npos) return ReadNumber(text);
  double v = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  // The whole text must parse: "1.0e+15x" gives 0, not 1e15.
  if (ec != std::errc() || end != text.data() + text.size() || !std::isfinite(v)) return 0;
  return v;
}

}  // namespace ppto
