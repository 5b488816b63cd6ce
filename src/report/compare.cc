/*
 * Sets two series of monthly amounts side by side and writes the differences as text, CSV or JSON.
 * The compared side is a budget; the base is another budget or what was paid a year earlier.
 * CompareBudgets and CompareWithActual reduce their inputs to maps of concept, month and sum, pair
 * the months and hand all to Fill, which makes the lines and the lists of missing concepts. The
 * writers only read the finished Comparison. A concept's key in those maps, not its amount, tells
 * whether a side has rows of it.
 */
#include "report/compare.h"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <map>
#include <nlohmann/json.hpp>
#include <set>

#include "data/state/library.h"
#include "data/state/session.h"
#include "report/aggregate.h"
#include "report/csv.h"
#include "report/number_format.h"
#include "report/text_table.h"

namespace ppto {
namespace {

using Sums = std::map<std::string, std::map<std::string, double>>;  // concept -> month -> sum

// One side of a comparison, by concept code. A key in sums means the side has rows of that
// concept, even when its inner map is empty; labels serve only for display.
struct Side {
  Sums sums;
  std::map<std::string, std::string> labels;
};

// The line a headcount is compared on: each month's people once, not the
// people of each concept, which add up to more than the company has.
constexpr char kHeadcountLine[] = "FTE";

// Reduces a pivot to one Side. For a headcount it takes the column totals under a single made-up
// concept, so the rest of the code needs no special case for it; for value and hours it takes the
// cells of each row.
Side SideOf(const Pivot& p) {
  Side side;
  if (p.measure == Measure::kHeadcount) {
    side.labels[kHeadcountLine] = "Headcount (people by days employed, and positions)";
    for (std::size_t i = 0; i < p.columns.size(); ++i) {
      side.sums[kHeadcountLine][p.columns[i]] = p.column_totals[i];
    }
    return side;
  }
  for (const PivotRow& r : p.rows) {
    side.labels[r.key] = r.label;
    for (std::size_t i = 0; i < p.columns.size(); ++i) {
      // Zero cells are not stored, since At gives 0 for a month it does not find. Adding rather
      // than assigning lets rows with the same key sum up.
      if (r.cells[i] != 0) side.sums[r.key][p.columns[i]] += r.cells[i];
    }
    side.sums[r.key];  // a concept with rows that sum to 0 still shows
  }
  return side;
}

// Gives 0 both for an absent concept and for an absent month, so callers that must tell "no rows"
// from 0 ask the map for the key instead.
double At(const Sums& sums, const std::string& concept_code, const std::string& month) {
  auto c = sums.find(concept_code);
  if (c == sums.end()) return 0;
  auto m = c->second.find(month);
  return m == c->second.end() ? 0 : m->second;
}

// Builds a line with its difference and percent; the in_base, in_value and total fields keep their
// defaults until the caller sets them. With base -2 and value -1 the difference is 1 and the
// percent 1 / 2 x 100 = 50, where dividing by -2 would show a fall. With base 0 the percent stays
// empty.
CompareLine Line(std::string concept_code, std::string label, std::string month,
                 std::string base_month, double base, double value) {
  CompareLine l;
  l.concept_code = std::move(concept_code);
  l.label = std::move(label);
  l.month = std::move(month);
  l.base_month = std::move(base_month);
  l.base = base;
  l.value = value;
  l.difference = value - base;
  // Relative to the size of the base, so that a rise reads positive also
  // where the base is negative (positions closed).
  if (base != 0) l.percent = l.difference / std::fabs(base) * 100;
  return l;
}

// The total lines of one kind: per month, then the year.
// Over the months a headcount is averaged (the year's FTE); money and hours
// add up.
double OverMonths(const Comparison& c, double sum, std::size_t months) {
  // Headcounts of 10, 12 and 14 give 36 / 3 = 12, while the same figures in hours stay 36. The
  // check on months avoids dividing by zero when no month is compared.
  return c.measure == Measure::kHeadcount && months > 0 ? sum / static_cast<double>(months) : sum;
}

// Appends a line per month and then the year line, all marked with the kind of total. base and
// value are indexed like months and must be as long.
void AddTotals(Comparison* out, CompareTotal total, const std::string& label,
               const std::vector<std::pair<std::string, std::string>>& months,
               const std::vector<double>& base, const std::vector<double>& value) {
  double b_all = 0, v_all = 0;
  for (std::size_t i = 0; i < months.size(); ++i) {
    out->lines.push_back(Line("", label, months[i].first, months[i].second, base[i], value[i]));
    out->lines.back().total = total;
    b_all += base[i];
    v_all += value[i];
  }
  b_all = OverMonths(*out, b_all, months.size());
  v_all = OverMonths(*out, v_all, months.size());
  // The year's percent comes from the summed amounts, not from the months' percents: 100 to 110
  // and 300 to 450 give 400 to 560, which is 40%, not the mean of 10% and 50%.
  out->lines.push_back(Line("", label, "Total", "Total", b_all, v_all));
  out->lines.back().total = total;
}

// The lines of the comparison: `months` pairs (compared month, base month).
// A concept is present on a side when the side has rows of it (in the months
// compared); the first total adds up only the concepts present on both sides,
// so that a side without a concept does not read as a difference, the second
// every concept.
void Fill(Comparison* out, const std::set<std::string>& concepts,
          const std::map<std::string, std::string>& labels, const Sums& base, const Sums& value,
          const std::vector<std::pair<std::string, std::string>>& months,
          std::string_view both_label) {
  // Walks the concepts once, writing their lines and gathering both totals on the way. Say concept
  // A goes from 100 to 120 and B exists only on the compared side with 50: the total of both sides
  // reads 100 to 120 (20%), the total of all reads 100 to 170 (70%). out->measure must already be
  // set, because OverMonths reads it.
  const std::size_t n = months.size();
  std::vector<double> all_base(n, 0), all_value(n, 0), both_base(n, 0), both_value(n, 0);
  std::size_t both = 0;
  for (const std::string& c : concepts) {
    auto it = labels.find(c);
    const std::string label = it == labels.end() ? std::string() : it->second;
    const bool in_base = base.count(c) > 0;
    const bool in_value = value.count(c) > 0;
    if (!in_base) out->missing_in_base.push_back(c);
    if (!in_value) out->missing_in_value.push_back(c);
    both += in_base && in_value;
    double b_sum = 0, v_sum = 0;
    for (std::size_t i = 0; i < n; ++i) {
      // The pair holds the compared month first and the base month second, so the base is looked
      // up by second. An empty base month finds nothing and counts as 0.
      const double b = At(base, c, months[i].second);
      const double v = At(value, c, months[i].first);
      out->lines.push_back(Line(c, label, months[i].first, months[i].second, b, v));
      out->lines.back().in_base = in_base;
      out->lines.back().in_value = in_value;
      b_sum += b;
      v_sum += v;
      all_base[i] += b;
      all_value[i] += v;
      if (in_base && in_value) {
        both_base[i] += b;
        both_value[i] += v;
      }
    }
    // A headcount is divided by all the months compared, also those a side lacks: 10 people in 6
    // of 12 months show as 60 / 12 = 5.
    out->lines.push_back(Line(c, label, "Total", "Total", OverMonths(*out, b_sum, n),
                              OverMonths(*out, v_sum, n)));
    out->lines.back().in_base = in_base;
    out->lines.back().in_value = in_value;
  }
  // The totals must come after every concept line, since WriteComparisonTable draws its rule at
  // the first line without a concept code.
  AddTotals(out, CompareTotal::kBothSides,
            fmt::format("{} ({} of {})", both_label, both, concepts.size()), months, both_base,
            both_value);
  AddTotals(out, CompareTotal::kAll, "All concepts", months, all_base, all_value);
}

// "0010 Salud empleador, 0011 Pension empleador" for the notes.
std::string Named(const std::vector<std::string>& codes,
                  const std::map<std::string, std::string>& labels) {
  // A code without a label, or with an empty one, is listed alone.
  std::string out;
  for (const std::string& c : codes) {
    if (!out.empty()) out += ", ";
    out += c;
    auto it = labels.find(c);
    if (it != labels.end() && !it->second.empty()) out += " " + it->second;
  }
  return out;
}

// "YYYY-MM" -> "(YYYY-1)-MM"; a month key that is not a year (rows loaded with
// an odd ANO) has no month before it and matches no payment.
std::string PreviousYearMonth(const std::string& month) {
  // The whole prefix of four characters has to be digits: "2027-03" gives "2026-03", while
  // "20A7-03" stops at the letter and gives an empty string, as does a bare "2027" with no month
  // part.
  int year = 0;
  const char* end = month.data() + std::min<std::size_t>(4, month.size());
  const auto [ptr, ec] = std::from_chars(month.data(), end, year);
  if (ec != std::errc() || ptr != end || month.size() < 5) return std::string();
  // The year is padded to four digits so that the result keeps the width of the keys it is matched
  // with.
  return fmt::format("{:04d}{}", year - 1, month.substr(4));
}

// The name of a total's kind in CSV and JSON ("" on a concept's line).
std::string TotalName(CompareTotal total) {
  // Without a default label, a compiler that checks switches can point out a new CompareTotal that
  // has no name here.
  switch (total) {
    case CompareTotal::kBothSides:
      return "both";
    case CompareTotal::kAll:
      return "all";
    case CompareTotal::kNone:
      break;
  }
  return "";
}

// Shows only the first and last entries, so the months must come in order; a gap between them is
// not visible in the text.
std::string Span(const std::vector<std::string>& months) {
  if (months.empty()) return "no month";
  return months.size() == 1 ? months.front() : months.front() + " to " + months.back();
}

}  // namespace

// Reads both pivots by concept, then compares over the union of their concepts and months. It
// returns false as soon as one pivot fails, with out already cleared, so an earlier result is not
// kept.
bool CompareBudgets(Session& s, std::string_view a, std::string_view b, Measure measure,
                    Comparison* out, std::string* error, const PivotSource& source) {
  *out = Comparison{};
  out->measure = measure;
  Pivot pa, pb;
  if (!source(s, a, Dimension::kConcept, measure, &pa, error)) return false;
  if (!source(s, b, Dimension::kConcept, measure, &pb, error)) return false;
  out->base_name = pa.budget.code;
  out->value_name = pb.budget.code;
  const Side sa = SideOf(pa), sb = SideOf(pb);
  std::set<std::string> concepts, month_set;
  std::map<std::string, std::string> labels = sa.labels;
  // emplace does not overwrite, so a concept named differently in the two budgets shows the base's
  // label.
  for (const auto& [k, v] : sb.labels) labels.emplace(k, v);
  for (const auto& [k, v] : sa.sums) concepts.insert(k);
  for (const auto& [k, v] : sb.sums) concepts.insert(k);
  month_set.insert(pa.columns.begin(), pa.columns.end());
  month_set.insert(pb.columns.begin(), pb.columns.end());
  // The set drops months that both budgets have and sorts the rest; as text, "YYYY-MM" sorts by
  // date.
  const std::vector<std::string> months(month_set.begin(), month_set.end());
  std::vector<std::pair<std::string, std::string>> pairs;
  for (const std::string& m : months) pairs.emplace_back(m, m);
  out->header = fmt::format(
      "Budget {} against budget {} (the base): {} by concept and month, months {}, each month "
      "against the same month of the other budget; difference = {} - {}",
      out->value_name, out->base_name, MeasureName(measure), Span(months),
      out->value_name, out->base_name);
  Fill(out, concepts, labels, sa.sums, sb.sums, pairs, "Concepts in both budgets");
  // The names are crossed on purpose: a concept missing in the base is one found only in the
  // compared budget, and the reverse.
  for (const auto& [missing, in] :
       {std::pair{&out->missing_in_base, &out->value_name}, {&out->missing_in_value, &out->base_name}}) {
    if (missing->empty()) continue;
    out->notes.push_back(fmt::format(
        "only in budget {}: {}; compared with 0 and left out of the total of concepts in both",
        *in, Named(*missing, labels)));
  }
  return true;
}

// Takes the concepts and months from the budget, reads the history one year back and makes it the
// base. Since every concept compared comes from the budget, missing_in_value stays empty here.
bool CompareWithActual(Session& s, std::string_view a, Measure measure, Comparison* out,
                       std::string* error, const PivotSource& source) {
  *out = Comparison{};
  out->measure = measure;
  out->actual = true;
  Pivot pa;
  if (!source(s, a, Dimension::kConcept, measure, &pa, error)) return false;
  out->base_name = "paid (HPG)";
  out->value_name = pa.budget.code;
  const Side budget = SideOf(pa);

  std::vector<std::pair<std::string, std::string>> pairs;
  std::vector<std::string> paid_months;
  for (const std::string& m : pa.columns) {
    // Every budget month keeps its pair, even with an empty base month, so its line still appears;
    // only months with a year before them go into the query.
    pairs.emplace_back(m, PreviousYearMonth(m));
    if (!pairs.back().second.empty()) paid_months.push_back(pairs.back().second);
  }
  // The query reads one unbroken range, so this set drops months in between that the budget lacks.
  // A budget with 2027-01 and 2027-03 reads all of 2026-01 to 2026-03, and 2026-02 is then
  // ignored.
  const std::set<std::string> wanted(paid_months.begin(), paid_months.end());
  Sums paid;  // only the months compared: a concept paid in no month of them has no actuals
  if (!paid_months.empty()) {
    const std::string from = paid_months.front() + "-01";
    // The dates are compared as text, so "-31" closes any month, also a shorter one.
    const std::string to = paid_months.back() + "-31";
    const std::string sql = fmt::format(
        "SELECT HPG.CONCEPTO AS K1, SUBSTR(HPG.F_PAGO, 1, 7) AS K2, SUM(HPG.VALOR) AS V1, "
        "SUM(HPG.HORAS) AS V2 FROM HPG WHERE HPG.F_PAGO >= {} AND HPG.F_PAGO <= {} "
        "GROUP BY HPG.CONCEPTO, SUBSTR(HPG.F_PAGO, 1, 7)",
        FNSQLFMT(from), FNSQLFMT(to));
    const bool hours = measure == Measure::kHours;
    // Counted by a query of its own, because a person paid under several concepts would be counted
    // several times if the concept groups were added up. A person paid at all in a month counts as
    // a full 1.
    if (measure == Measure::kHeadcount) {
      // The people paid in each month, each once.
      const std::string people_sql = fmt::format(
          "SELECT SUBSTR(HPG.F_PAGO, 1, 7) AS K2, COUNT(DISTINCT HPG.EMPLEADO) AS V1 FROM HPG "
          "WHERE HPG.F_PAGO >= {} AND HPG.F_PAGO <= {} GROUP BY SUBSTR(HPG.F_PAGO, 1, 7)",
          FNSQLFMT(from), FNSQLFMT(to));
      if (!ForEachGroup(
              s, people_sql,
              [&](const GroupRow& g) {
                const std::string month = Utf8Of(g.k2);
                if (wanted.count(month)) paid[kHeadcountLine][month] += g.v1;
              },
              error)) {
        return false;
      }
    } else if (!ForEachGroup(
            s, sql,
            [&](const GroupRow& g) {
              const std::string month = Utf8Of(g.k2);
              // Creating the key is what marks the concept as having actuals, even if its sum is
              // 0.
              if (wanted.count(month)) paid[Utf8Of(g.k1)][month] += hours ? g.v2 : g.v1;
            },
            error)) {
      return false;
    }
  }
  std::set<std::string> concepts;
  for (const auto& [k, v] : budget.sums) concepts.insert(k);
  for (const auto& [c, by_month] : paid) {
    if (concepts.count(c)) continue;
    // The amounts of the compared months are added with their signs, so a payment of 100 and a
    // reversal of -100 leave 0 and no note.
    double left = 0;
    for (const auto& [m, v] : by_month) left += v;
    if (left != 0) {
      out->notes.push_back(fmt::format("concept {} was paid ({}) but is not in budget {}; left out",
                                       c, FormatAmount(left, measure == Measure::kHours ? 2 : 0),
                                       out->value_name));
    }
  }
  out->header = fmt::format(
      "Budget {} against the amounts paid in the payroll history (HPG): {} by concept and month; "
      "budget month m of year Y against HPG rows paid (F_PAGO) in month m of year Y-1: budget "
      "months {} against paid months {}; only the budget's concepts; difference = budget - paid",
      out->value_name, MeasureName(measure), Span(pa.columns),
      Span(paid_months));
  // The history goes in as the base and the budget as the compared side, which gives the
  // difference budget - paid. When no month could be queried, paid is empty and every concept ends
  // up in missing_in_base.
  Fill(out, concepts, budget.labels, paid, budget.sums, pairs, "Concepts with actuals");
  if (!out->missing_in_base.empty()) {
    out->notes.push_back(fmt::format(
        "no actuals (no HPG rows paid in {}) for {} of {} concepts: {}; each is compared with 0 "
        "and left out of the total of concepts with actuals",
        Span(paid_months), out->missing_in_base.size(), concepts.size(),
        Named(out->missing_in_base, budget.labels)));
  }
  return true;
}

// Money is shown without decimals, hours and headcounts with two. The paid month gets a column
// only with --actual, as otherwise it would equal the month.
void WriteComparisonTable(const Comparison& c, std::ostream& out) {
  const int d = c.measure == Measure::kValue ? 0 : 2;
  TextTable t;
  std::vector<std::string> head = {"Concept", "Description", "Month"};
  if (c.actual) head.push_back("Paid month");
  // Taken before the amounts are appended, so it is the index of the first amount column: 4 with
  // the paid month, 3 without.
  const std::size_t first_number = head.size();
  head.insert(head.end(), {c.base_name, c.value_name, "Difference", "%"});
  t.SetHeader(head, first_number);
  bool in_totals = false;
  for (const CompareLine& l : c.lines) {
    // The flag keeps the rule to a single one, above the first total, though two groups of totals
    // follow.
    if (l.concept_code.empty() && !in_totals) {
      t.AddRule();
      in_totals = true;
    }
    std::vector<std::string> cells = {l.concept_code.empty() ? "TOTAL" : l.concept_code, l.label,
                                      l.month};
    if (c.actual) cells.push_back(l.base_month);
    // A side without rows of the concept says so rather than show a 0.
    cells.push_back(l.in_base ? FormatAmount(l.base, d) : "no rows");
    cells.push_back(l.in_value ? FormatAmount(l.value, d) : "no rows");
    cells.push_back(FormatAmount(l.difference, d));
    cells.push_back(l.percent ? FormatAmount(*l.percent, 1) : "");
    t.AddRow(cells);
  }
  out << c.header << "\n";
  for (const std::string& n : c.notes) out << "Note: " << n << "\n";
  out << "\n";
  t.Write(out);
}

// The columns are the same in both modes. Every total line has TOTAL as its concept, so the total
// column, "both" or "all", is what tells the two groups apart, and in_base and in_compared
// separate a missing side from a real 0.
void WriteComparisonCsv(const Comparison& c, std::ostream& out) {
  out << CsvLine({"concept", "description", "month", "base_month", "base", "compared", "difference",
                  "percent", "total", "in_base", "in_compared"});
  for (const CompareLine& l : c.lines) {
    out << CsvLine({l.concept_code.empty() ? "TOTAL" : l.concept_code, l.label, l.month,
                    l.base_month, ShownNumber(l.base), ShownNumber(l.value),
                    ShownNumber(l.difference),
                    l.percent ? ShownNumber(*l.percent, kPercentDecimals) : "",
                    TotalName(l.total), l.in_base ? "1" : "0", l.in_value ? "1" : "0"});
  }
}

// ordered_json keeps the keys in the order they are set here. Where the CSV has TOTAL or an empty
// field, this writes null: for the concept on total lines, for the total on concept lines, and for
// a percent over a base of 0.
void WriteComparisonJson(const Comparison& c, std::ostream& out) {
  nlohmann::ordered_json j;
  j["measure"] = std::string(MeasureName(c.measure));
  j["base"] = c.base_name;
  j["compared"] = c.value_name;
  j["actual"] = c.actual;
  j["header"] = c.header;
  j["notes"] = c.notes;
  j["missing_in_base"] = c.missing_in_base;
  j["missing_in_compared"] = c.missing_in_value;
  j["lines"] = nlohmann::ordered_json::array();
  for (const CompareLine& l : c.lines) {
    nlohmann::ordered_json line;
    line["concept"] = l.concept_code.empty() ? nlohmann::ordered_json(nullptr)
                                             : nlohmann::ordered_json(l.concept_code);
    line["total"] = l.total == CompareTotal::kNone ? nlohmann::ordered_json(nullptr)
                                                   : nlohmann::ordered_json(TotalName(l.total));
    line["in_base"] = l.in_base;
    line["in_compared"] = l.in_value;
    line["description"] = l.label;
    line["month"] = l.month;
    line["base_month"] = l.base_month;
    line["base"] = ShownValue(l.base);
    line["compared"] = ShownValue(l.value);
    line["difference"] = ShownValue(l.difference);
    line["percent"] = l.percent ? nlohmann::ordered_json(ShownValue(*l.percent, kPercentDecimals))
                                : nlohmann::ordered_json(nullptr);
    j["lines"].push_back(std::move(line));
  }
  // dump throws on a string that is not valid UTF-8, so codes and labels must be converted before
  // they reach the Comparison, as Utf8Of does for the paid concepts.
  out << j.dump(2) << '\n';
}


}  // namespace ppto
