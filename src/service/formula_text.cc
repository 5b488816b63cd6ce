/*
 * Turns a formula record into the text an analyst reads: one line with the arithmetic and its
 * result, then lines for derived terms and period shares. Both public functions build the
 * arithmetic with Expression, which words each term by its unit and adds the members it was summed
 * from. Nothing is kept between calls, and concept names come from the caller's lookup. Numbers
 * are rounded only for display, so the printed terms need not multiply out exactly to the printed
 * result.
 */
#include "service/formula_text.h"

#include <cmath>
#include <string>

#include "ledger/rounding.h"
#include "report/number_format.h"

namespace ppto {
namespace {

// Up to `decimals` places, without the zeros that say nothing ("8.5", "12").
std::string Short(double v, int decimals) {
  std::string text = FormatAmount(v, decimals);
  // Zeros are cut only after a decimal point, so "100" stays whole. "8.5000" becomes "8.5", while
  // "12.0000" becomes "12." and then loses the point too.
  if (text.find('.') != std::string::npos) {
    text.erase(text.find_last_not_of('0') + 1);
    if (text.back() == '.') text.pop_back();
  }
  return text;
}

// Amounts as the reports show them; below 100 the cents matter (an hourly
// pay of 12.50). Whole units are rounded as the ledger rounds (a half away
// from zero), so that a monthly value of 165,112.50 reads as the 165,113 a
// period stores.
std::string AmountText(double v) {
  // A whole value below 100 also drops its decimals: 45 reads "45", but 12.5 reads "12.50".
  return std::fabs(v) >= 100 || v == std::trunc(v) ? FormatAmount(RoundToWholeUnits(v), 0)
                                                   : FormatAmount(v, 2);
}

// The singular is for exactly 1; 0 and 0.5 read "0 days" and "0.5 days".
std::string Counted(double v, const char* one, const char* many) {
  return Short(v, 2) + " " + (v == 1 ? one : many);
}

// " (a; b; c)", or nothing for no items.
template <class T, class Text>
std::string InParentheses(const std::vector<T>& items, std::string_view separator, Text text) {
  if (items.empty()) return "";
  std::string out = " (";
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i > 0) out += separator;
    out += text(items[i]);
  }
  return out + ")";
}

// The value printed is the one before the percentage, which is added only when it is not 100: a
// member of 2,000 taken at half reads "2,000 × 50 %".
std::string MemberText(const BaseMember& m, const ConceptNames& names) {
  std::string out = m.minus ? "− " : "";
  out += m.concept_code;
  // An empty lookup function may be passed, and calling one would throw, so it is tested first.
  const std::string name = names ? names(m.concept_code) : "";
  if (!name.empty()) out += " " + name;
  out += " " + AmountText(m.value);
  if (m.percent != 100) out += " × " + Short(m.percent, 4) + " %";
  return out;
}

// Amounts and factors carry their label in front, most other units behind it, and a plain number
// prints none.
std::string TermText(const FormulaTerm& t, const ConceptNames& names) {
  const std::string label = t.label.empty() ? "" : " " + t.label;
  std::string out;
  switch (t.unit) {
    case FormulaUnit::kAmount:
      out = t.label.empty() ? AmountText(t.value) : t.label + " " + AmountText(t.value);
      break;
    case FormulaUnit::kFactor:
      out = t.label.empty() ? Short(t.value, 6) : t.label + " " + Short(t.value, 6);
      break;
    case FormulaUnit::kFraction:
      // A fraction is held as a ratio and scaled here, so 0.085 reads "8.5 %". A kPercent value is
      // already in percent and is printed as it is.
      out = Short(t.value * 100, 4) + " %" + label;
      break;
    case FormulaUnit::kPercent:
      out = Short(t.value, 4) + " %" + label;
      break;
    case FormulaUnit::kRaise:
      // The raise brings its own parentheses, so that it reads as a single factor beside a
      // multiplication sign.
      out = "(1 + " + Short(t.value, 4) + " %" + label + ")";
      break;
    case FormulaUnit::kDays:
      out = Counted(t.value, "day", "days") + label;
      break;
    case FormulaUnit::kMonths:
      out = Counted(t.value, "month", "months") + label;
      break;
    case FormulaUnit::kYears:
      out = Counted(t.value, "year", "years") + label;
      break;
    case FormulaUnit::kHours:
      out = Counted(t.value, "hour", "hours") + label;
      break;
    case FormulaUnit::kNumber:
      out = Short(t.value, 4);
      break;
  }
  out += InParentheses(t.members, "; ", [&](const BaseMember& m) { return MemberText(m, names); });
  return out;
}

const char* OpText(FormulaOp op) {
  switch (op) {
    case FormulaOp::kPlus:
      return " + ";
    case FormulaOp::kMinus:
      return " − ";
    case FormulaOp::kTimes:
      return " × ";
    case FormulaOp::kDivide:
      return " ÷ ";
  }
  return " ? ";
}

// The arithmetic runs from left to right, so a sum followed by a product is
// put in parentheses for the reader, who multiplies first.
std::string Expression(const Formula& f, const ConceptNames& names) {
  if (f.terms.empty()) return "";
  std::string out = TermText(f.terms[0], names);
  // True while `out` ends in a sum that no parentheses enclose yet.
  bool sum_open = false;
  // ops[i - 1] joins term i - 1 to term i, and the loop ends with whichever list runs out first.
  for (std::size_t i = 1; i < f.terms.size() && i - 1 < f.ops.size(); ++i) {
    const FormulaOp op = f.ops[i - 1];
    const bool sum = op == FormulaOp::kPlus || op == FormulaOp::kMinus;
    // Everything written so far is wrapped, because the product applies to the whole running
    // value. The steps 10 + 5 × 2 + 1 × 3 come out as "((10 + 5) × 2 + 1) × 3", which is 93 in
    // either reading.
    if (!sum && sum_open) {
      out = "(" + out + ")";
      sum_open = false;
    }
    if (sum) sum_open = true;
    out += OpText(op);
    out += TermText(f.terms[i], names);
  }
  return out;
}

std::string MonthYear(const YearMonthDay& d) {
  return std::string(MonthName(d.month)) + " " + std::to_string(d.year);
}

// "2024-07/02" as "July 2024, period 02" (period 01 of a monthly calendar
// is the month itself).
std::string PeriodName(std::string_view key) {
  // A key too short to hold "YYYY-MM" is returned unchanged, which also keeps the substr calls
  // below within range.
  if (key.size() < 7) return std::string(key);
  YearMonthDay d;
  d.year = std::atoi(std::string(key.substr(0, 4)).c_str());
  d.month = std::atoi(std::string(key.substr(5, 2)).c_str());
  std::string out = MonthYear(d);
  const std::size_t slash = key.find('/');
  if (slash != std::string_view::npos && key.substr(slash + 1) != "01") {
    out += ", period " + std::string(key.substr(slash + 1));
  }
  return out;
}

}  // namespace

// Only months and years are compared, so a window covering part of July reads the same as the
// whole month. A year shared by both ends is written once.
std::string WindowName(Day first, Day last) {
  const YearMonthDay a = YmdFromDay(first);
  const YearMonthDay b = YmdFromDay(last);
  if (a.year == b.year && a.month == b.month) return MonthYear(a);
  if (a.year == b.year) {
    return std::string(MonthName(a.month)) + "–" + std::string(MonthName(b.month)) + " " +
           std::to_string(a.year);
  }
  return MonthYear(a) + "–" + MonthYear(b);
}

std::string FormulaLine(const Formula& f, std::string_view concept_name,
                        const ConceptNames& names) {
  std::string out = f.concept_code;
  if (!concept_name.empty()) out += " " + std::string(concept_name);
  out += ", " + WindowName(f.first, f.last);
  const std::string expression = Expression(f, names);
  // The result is shown only after an expression; a record without terms goes straight from the
  // window to its reason, if it has one.
  if (!expression.empty()) out += " = " + expression + " = " + AmountText(f.result);
  // The facts back up the reason for storing nothing, so they are left out when there is no
  // reason.
  if (f.no_value.empty()) return out;
  out += expression.empty() ? ": nothing stored: " : "; nothing stored: ";
  out += f.no_value;
  out += InParentheses(f.facts, ", ", [&](const FormulaTerm& t) { return TermText(t, names); });
  return out;
}

// Derivations are followed one level down: a part's own terms are written out, but not the parts
// those terms may point to.
std::vector<std::string> FormulaDetails(const Formula& f, const ConceptNames& names) {
  std::vector<std::string> out;
  for (const FormulaTerm& t : f.terms) {
    // A negative index, or one beyond the parts, means there is no derivation to show.
    if (t.part < 0 || static_cast<std::size_t>(t.part) >= f.parts.size()) continue;
    const Formula& part = f.parts[static_cast<std::size_t>(t.part)];
    out.push_back("where " + TermText(t, names) + " = " + Expression(part, names));
  }
  for (const FormulaShare& share : f.shares) {
    // A period that took the full monthly value needs no line of its own.
    if (share.share == 1) continue;
    const std::string stored = AmountText(RoundToWholeUnits(f.result * share.share));
    // Without positions the share is described directly: half of 200,000 reads "receives 50 % of
    // it: 100,000". Leaving here also keeps the division below from dividing by zero.
    if (share.positions == 0) {
      out.push_back(PeriodName(share.period) + " receives " + Short(share.share * 100, 2) +
                    " % of it: " + stored);
      continue;
    }
    // One position's value, for each position opened (or taken away for each
    // one closed).
    const double part = share.share / share.positions;
    // A negative count marks closed positions; with a negative share as well, `part` is still
    // positive. For a result of 200,000, a share of 1.5 over 3 positions gives a part of 0.5 and
    // reads "stores 50 % of it for 3 positions: 300,000".
    const bool closed = share.positions < 0;
    std::string line = PeriodName(share.period) + (closed ? " takes " : " stores ");
    if (part != 1) line += Short(part * 100, 2) + " % of ";
    line += closed ? "it away for " : "it for ";
    line += Counted(std::fabs(share.positions), "position", "positions");
    if (closed) line += " closed";
    out.push_back(line + ": " + stored);
  }
  return out;
}

}  // namespace ppto
