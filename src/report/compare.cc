#include "report/compare.h"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <map>
#include <nlohmann/json.hpp>
#include <set>

#include "data/library.h"
#include "data/session.h"
#include "report/aggregate.h"
#include "report/commands.h"
#include "report/csv.h"
#include "report/number_format.h"
#include "report/text_table.h"
#include "report/user_session.h"

namespace ppto {
namespace {

using Sums = std::map<std::string, std::map<std::string, double>>;  // concept -> month -> sum

struct Side {
  Sums sums;
  std::map<std::string, std::string> labels;
};

Side SideOf(const Pivot& p) {
  Side side;
  for (const PivotRow& r : p.rows) {
    side.labels[r.key] = r.label;
    for (std::size_t i = 0; i < p.columns.size(); ++i) {
      if (r.cells[i] != 0) side.sums[r.key][p.columns[i]] += r.cells[i];
    }
    side.sums[r.key];  // a concept with rows that sum to 0 still shows
  }
  return side;
}

double At(const Sums& sums, const std::string& concept_code, const std::string& month) {
  auto c = sums.find(concept_code);
  if (c == sums.end()) return 0;
  auto m = c->second.find(month);
  return m == c->second.end() ? 0 : m->second;
}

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

// The lines of the comparison: `months` pairs (compared month, base month).
void Fill(Comparison* out, const std::set<std::string>& concepts,
          const std::map<std::string, std::string>& labels, const Sums& base, const Sums& value,
          const std::vector<std::pair<std::string, std::string>>& months) {
  std::vector<double> base_total(months.size(), 0), value_total(months.size(), 0);
  for (const std::string& c : concepts) {
    auto it = labels.find(c);
    const std::string label = it == labels.end() ? std::string() : it->second;
    double b_sum = 0, v_sum = 0;
    for (std::size_t i = 0; i < months.size(); ++i) {
      const double b = At(base, c, months[i].second);
      const double v = At(value, c, months[i].first);
      out->lines.push_back(Line(c, label, months[i].first, months[i].second, b, v));
      b_sum += b;
      v_sum += v;
      base_total[i] += b;
      value_total[i] += v;
    }
    out->lines.push_back(Line(c, label, "Total", "Total", b_sum, v_sum));
  }
  double b_all = 0, v_all = 0;
  for (std::size_t i = 0; i < months.size(); ++i) {
    out->lines.push_back(
        Line("", "All concepts", months[i].first, months[i].second, base_total[i], value_total[i]));
    b_all += base_total[i];
    v_all += value_total[i];
  }
  out->lines.push_back(Line("", "All concepts", "Total", "Total", b_all, v_all));
}

// "YYYY-MM" -> "(YYYY-1)-MM"; a month key that is not a year (rows loaded with
// an odd ANO) has no month before it and matches no payment.
std::string PreviousYearMonth(const std::string& month) {
  int year = 0;
  const char* end = month.data() + std::min<std::size_t>(4, month.size());
  const auto [ptr, ec] = std::from_chars(month.data(), end, year);
  if (ec != std::errc() || ptr != end || month.size() < 5) return std::string();
  return fmt::format("{:04d}{}", year - 1, month.substr(4));
}

std::string Span(const std::vector<std::string>& months) {
  if (months.empty()) return "no month";
  return months.size() == 1 ? months.front() : months.front() + " to " + months.back();
}

}  // namespace

bool CompareBudgets(Session& s, std::string_view a, std::string_view b, Measure measure,
                    Comparison* out, std::string* error) {
  *out = Comparison{};
  out->measure = measure;
  Pivot pa, pb;
  if (!BuildPivot(s, a, Dimension::kConcept, measure, &pa, error)) return false;
  if (!BuildPivot(s, b, Dimension::kConcept, measure, &pb, error)) return false;
  out->base_name = pa.budget.code;
  out->value_name = pb.budget.code;
  const Side sa = SideOf(pa), sb = SideOf(pb);
  std::set<std::string> concepts, month_set;
  std::map<std::string, std::string> labels = sa.labels;
  for (const auto& [k, v] : sb.labels) labels.emplace(k, v);
  for (const auto& [k, v] : sa.sums) concepts.insert(k);
  for (const auto& [k, v] : sb.sums) concepts.insert(k);
  month_set.insert(pa.columns.begin(), pa.columns.end());
  month_set.insert(pb.columns.begin(), pb.columns.end());
  const std::vector<std::string> months(month_set.begin(), month_set.end());
  std::vector<std::pair<std::string, std::string>> pairs;
  for (const std::string& m : months) pairs.emplace_back(m, m);
  out->header = fmt::format(
      "Budget {} against budget {} (the base): {} by concept and month, months {}, each month "
      "against the same month of the other budget; difference = {} - {}",
      out->value_name, out->base_name, measure == Measure::kHours ? "hours" : "value", Span(months),
      out->value_name, out->base_name);
  Fill(out, concepts, labels, sa.sums, sb.sums, pairs);
  return true;
}

bool CompareWithActual(Session& s, std::string_view a, Measure measure, Comparison* out,
                       std::string* error) {
  *out = Comparison{};
  out->measure = measure;
  out->actual = true;
  Pivot pa;
  if (!BuildPivot(s, a, Dimension::kConcept, measure, &pa, error)) return false;
  out->base_name = "paid (HPG)";
  out->value_name = pa.budget.code;
  const Side budget = SideOf(pa);

  std::vector<std::pair<std::string, std::string>> pairs;
  std::vector<std::string> paid_months;
  for (const std::string& m : pa.columns) {
    pairs.emplace_back(m, PreviousYearMonth(m));
    if (!pairs.back().second.empty()) paid_months.push_back(pairs.back().second);
  }
  Sums paid;
  if (!paid_months.empty()) {
    const std::string from = paid_months.front() + "-01";
    const std::string to = paid_months.back() + "-31";
    const std::string sql = fmt::format(
        "SELECT HPG.CONCEPTO AS K1, SUBSTR(HPG.F_PAGO, 1, 7) AS K2, SUM(HPG.VALOR) AS V1, "
        "SUM(HPG.HORAS) AS V2 FROM HPG WHERE HPG.F_PAGO >= {} AND HPG.F_PAGO <= {} "
        "GROUP BY HPG.CONCEPTO, SUBSTR(HPG.F_PAGO, 1, 7)",
        FNSQLFMT(from), FNSQLFMT(to));
    const bool hours = measure == Measure::kHours;
    if (!ForEachGroup(
            s, sql,
            [&](const GroupRow& g) { paid[Utf8Of(g.k1)][Utf8Of(g.k2)] += hours ? g.v2 : g.v1; },
            error)) {
      return false;
    }
  }
  std::set<std::string> concepts;
  for (const auto& [k, v] : budget.sums) concepts.insert(k);
  std::set<std::string> wanted(paid_months.begin(), paid_months.end());
  for (const auto& [c, by_month] : paid) {
    if (concepts.count(c)) continue;
    double left = 0;
    for (const auto& [m, v] : by_month) {
      if (wanted.count(m)) left += v;
    }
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
      out->value_name, measure == Measure::kHours ? "hours" : "value", Span(pa.columns),
      Span(paid_months));
  Fill(out, concepts, budget.labels, paid, budget.sums, pairs);
  return true;
}

void WriteComparisonTable(const Comparison& c, std::ostream& out) {
  const int d = c.measure == Measure::kHours ? 2 : 0;
  TextTable t;
  std::vector<std::string> head = {"Concept", "Description", "Month"};
  if (c.actual) head.push_back("Paid month");
  const std::size_t first_number = head.size();
  head.insert(head.end(), {c.base_name, c.value_name, "Difference", "%"});
  t.SetHeader(head, first_number);
  bool in_totals = false;
  for (const CompareLine& l : c.lines) {
    if (l.concept_code.empty() && !in_totals) {
      t.AddRule();
      in_totals = true;
    }
    std::vector<std::string> cells = {l.concept_code.empty() ? "TOTAL" : l.concept_code, l.label,
                                      l.month};
    if (c.actual) cells.push_back(l.base_month);
    cells.push_back(FormatAmount(l.base, d));
    cells.push_back(FormatAmount(l.value, d));
    cells.push_back(FormatAmount(l.difference, d));
    cells.push_back(l.percent ? FormatAmount(*l.percent, 1) : "");
    t.AddRow(cells);
  }
  out << c.header << "\n";
  for (const std::string& n : c.notes) out << "Note: " << n << "\n";
  out << "\n";
  t.Write(out);
}

void WriteComparisonCsv(const Comparison& c, std::ostream& out) {
  out << CsvLine({"concept", "description", "month", "base_month", "base", "compared", "difference",
                  "percent"});
  for (const CompareLine& l : c.lines) {
    out << CsvLine({l.concept_code.empty() ? "TOTAL" : l.concept_code, l.label, l.month,
                    l.base_month, ShownNumber(l.base), ShownNumber(l.value),
                    ShownNumber(l.difference), l.percent ? ShownNumber(*l.percent, kPercentDecimals) : ""});
  }
}

void WriteComparisonJson(const Comparison& c, std::ostream& out) {
  nlohmann::ordered_json j;
  j["measure"] = c.measure == Measure::kHours ? "hours" : "value";
  j["base"] = c.base_name;
  j["compared"] = c.value_name;
  j["actual"] = c.actual;
  j["header"] = c.header;
  j["notes"] = c.notes;
  j["lines"] = nlohmann::ordered_json::array();
  for (const CompareLine& l : c.lines) {
    nlohmann::ordered_json line;
    line["concept"] = l.concept_code.empty() ? nlohmann::ordered_json(nullptr)
                                             : nlohmann::ordered_json(l.concept_code);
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
  out << j.dump(2) << '\n';
}

int CompareCommand(const CompareArgs& args, UserCommandContext& ctx) {
  if (args.actual && args.budgets.size() != 1) {
    return Refuse(
        ctx, "compare --actual takes one --budget (the budget to set against the paid history)");
  }
  if (!args.actual && args.budgets.size() != 2) {
    return Refuse(ctx, "compare takes two --budget options, or one with --actual");
  }
  if (args.format != "table" && args.format != "csv" && args.format != "json") {
    return Refuse(ctx, "unknown format '" + args.format + "' (table, csv or json)");
  }
  if (args.measure != "value" && args.measure != "hours") {
    return Refuse(ctx, "unknown measure '" + args.measure + "' (value or hours)");
  }
  const Measure measure = args.measure == "hours" ? Measure::kHours : Measure::kValue;
  std::string error;
  std::unique_ptr<Session> s = OpenUserSession(args.db, true, args.busy_timeout_ms, &error);
  if (!s) return Refuse(ctx, error);
  Comparison c;
  const bool ok = args.actual
                      ? CompareWithActual(*s, args.budgets[0], measure, &c, &error)
                      : CompareBudgets(*s, args.budgets[0], args.budgets[1], measure, &c, &error);
  if (!ok) return Refuse(ctx, error);
  Output output(args.output, ctx.out);
  if (!output.Open(&error)) return Refuse(ctx, error);
  if (args.format == "csv") {
    WriteComparisonCsv(c, output.stream());
  } else if (args.format == "json") {
    WriteComparisonJson(c, output.stream());
  } else {
    WriteComparisonTable(c, output.stream());
  }
  if (!output.Close(&error)) return Refuse(ctx, error);
  return kExitOk;
}

}  // namespace ppto
