#include "policies/lpp02/call.h"

#include <charconv>
#include <cmath>
#include <optional>
#include <string>

#include "data/library.h"
#include "data/run_log.h"
#include "data/session.h"

namespace ppto {

Lpp02Call::Lpp02Call(Session& session) : s(session) { ClearPrs(prs); }

std::string Lpp02Call::Var(std::string_view name, std::string_view default_value) {
  return s.lib().VarCptGen(s, name, default_value, default_value, s.glo.tab_c.concepto.View());
}

namespace {

// The text of `name` when it reads as a usable number under `range`, else
// empty with the call marked unusable.
std::optional<std::string> UsableText(Lpp02Call& c, std::string_view name, NumberRange range,
                                      bool whole) {
  std::string text = c.Var(name);
  if (PolicyNumber(text, range, whole)) return text;
  c.unusable = true;
  ReportUnusableVariable(c.s, c.Concept(), name, text);
  return std::nullopt;
}

}  // namespace

double Lpp02Call::Number(std::string_view name, NumberRange range) {
  const std::optional<std::string> text = UsableText(*this, name, range, false);
  return text ? ReadNumber(*text) : 0;
}

int32_t Lpp02Call::Whole(std::string_view name, NumberRange range) {
  const std::optional<std::string> text = UsableText(*this, name, range, true);
  return text ? ReadWhole(*text) : 0;
}

double Lpp02Call::Scaled(std::string_view name, int decimals, NumberRange range) {
  const std::optional<std::string> text = UsableText(*this, name, range, false);
  return text ? ReadScaledNumber(*text, decimals) : 0;
}

void Lpp02Call::Trace(std::string_view line) {
  if (Tracing()) LogLine(s, line);
}

std::string_view Lpp02Call::Concept() const { return s.glo.tab_c.concepto.Trimmed(); }

std::string_view Lpp02Call::Employee() const { return s.emp.empleado.Trimmed(); }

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
