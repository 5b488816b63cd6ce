#include "policies/lpp02/call.h"

#include <charconv>
#include <cmath>
#include <optional>
#include <string>

#include "data/state/library.h"
#include "data/state/run_log.h"
#include "data/state/session.h"

namespace ppto {

Lpp02Call::Lpp02Call(Session& session) : PolicyCall(session) { ClearPrs(prs); }

double Lpp02Call::Scaled(std::string_view name, int decimals, NumberRange range) {
  const std::optional<std::string> text = UsableText(name, range, false);
  return text ? ReadScaledNumber(*text, decimals) : 0;
}

double ReadScaledNumber(std::string_view text, int decimals) {
  // ReadNumber decides what is a number, so both readings agree on that.
  if (ReadNumber(text) == 0) return 0;
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  // Moving the decimal point is exact; the only rounding is the one of the
  // conversion to a double.
  std::string scaled(text);
  scaled += "e-";
  scaled += std::to_string(decimals);
  double v = 0;
  const auto [ptr, ec] = std::from_chars(scaled.data(), scaled.data() + scaled.size(), v);
  if (ec != std::errc() || ptr != scaled.data() + scaled.size() || !std::isfinite(v)) return 0;
  return v;
}

int32_t BenefitDayCount(const PrsRecord& prs, Day from, Day to) {
  if (PrsText(prs.tipcld) == "J") return to - from + 1;
  return CommercialDays(from, to) + 1;
}

}  // namespace ppto
