/*
 * Formats doubles as text: grouped for people, plain for files. The grouped and the file figures
 * both round through snprintf's "%.*f", so they agree digit for digit. Infinity and NaN are caught
 * first and give "" when grouped and 0 otherwise.
 */
#include "report/number_format.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace ppto {

std::string FormatAmount(double value, int decimals) {
  if (!std::isfinite(value)) return "";
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.*f", decimals, std::fabs(value));
  std::string digits(buf);
  const std::size_t dot = digits.find('.');
  const std::string whole = digits.substr(0, dot);
  const std::string fraction = dot == std::string::npos ? "" : digits.substr(dot);
  std::string grouped;
  for (std::size_t i = 0; i < whole.size(); ++i) {
    // A comma precedes a digit when the digits left are a multiple of three: in "1234567" at index
    // 1 (6 left) and 4 (3 left).
    if (i > 0 && (whole.size() - i) % 3 == 0) grouped += ',';
    grouped += whole[i];
  }
  std::string out = grouped + fraction;
  // A value that rounds to zero prints without a sign.
  const bool zero = out.find_first_not_of("0,.") == std::string::npos;
  return value < 0 && !zero ? "-" + out : out;
}

std::string PlainNumber(double value) {
  if (!std::isfinite(value)) return "0";
  if (value == 0) return "0";
  char buf[400];
  auto [ptr, ec] = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed);
  if (ec != std::errc()) return "0";
  return std::string(buf, ptr);
}

std::string ShownNumber(double value, int decimals) {
  if (!std::isfinite(value)) return "0";
  char buf[400];
  std::snprintf(buf, sizeof buf, "%.*f", decimals, value);
  std::string text(buf);
  if (text.find('.') != std::string::npos) {
    // "1.50" becomes "1.5" and "2.00" becomes "2."; without the '.' test, "100" would become "1".
    text.erase(text.find_last_not_of('0') + 1);
    if (text.back() == '.') text.pop_back();
  }
  // -0.001 arrives here as "-0".
  return text == "-0" ? "0" : text;
}

double ShownValue(double value, int decimals) {
  return std::isfinite(value) ? std::strtod(ShownNumber(value, decimals).c_str(), nullptr) : 0;
}

}  // namespace ppto
