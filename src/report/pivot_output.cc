/*
 * Writes a finished pivot as an aligned text table, CSV or JSON, and picks the pivot behind the
 * page's chart. The writers add up nothing themselves: they format the cells and totals found in
 * the pivot, the table with grouped digits, the CSV and the JSON cells and totals through the file
 * rounding. A label column exists just when label_title is set, and header, rows and total row all
 * repeat that test; changing it in one place would shift the columns.
 */
#include "report/pivot_output.h"

#include <fmt/format.h>

#include <algorithm>
#include <nlohmann/json.hpp>
#include <vector>

#include "report/csv.h"
#include "report/number_format.h"
#include "report/pivot.h"
#include "report/text_table.h"

namespace ppto {

// Used for the text table; CSV and JSON write a blank key as it is.
std::string ShownKey(const std::string& key) { return key.empty() ? "(none)" : key; }

std::string PivotTitle(const Pivot& p) {
  std::string title = "Budget " + p.budget.code;
  if (!p.budget.description.empty()) title += " (" + p.budget.description + ")";
  title += fmt::format(": {} by {}", p.measure_name(), DimensionName(p.by));
  // By month the months are the rows, otherwise the columns. Both lists are in date order, so the
  // first and last entries are the range; the empty checks guard front() and back().
  if (p.by == Dimension::kMonth) {
    if (!p.rows.empty()) {
      title += fmt::format(", months {} to {}", p.rows.front().key, p.rows.back().key);
    }
  } else if (!p.columns.empty()) {
    title += fmt::format(", months {} to {}", p.columns.front(), p.columns.back());
  }
  if (p.by == Dimension::kOffice) title += ", office items only";
  return title;
}

// The people at the start of each month, joining, leaving and at its end,
// beside the month's FTE and open positions.
void WriteHeadcountWalk(const Pivot& p, std::ostream& out) {
  TextTable t;
  t.SetHeader({"Month", "Start", "Joiners", "Leavers", "End", "FTE", "Positions"}, 1);
  for (const HeadcountMonth& m : p.walk) {
    t.AddRow({m.month, std::to_string(m.start), std::to_string(m.joiners),
              std::to_string(m.leavers), std::to_string(m.end), FormatAmount(m.fte, 2),
              FormatAmount(m.positions, 2)});
  }
  out << "\nHeadcount walk\n\n";
  t.Write(out);
}

void WritePivotTable(const Pivot& p, std::ostream& out) {
  TextTable t;
  std::vector<std::string> head = {p.key_title};
  if (!p.label_title.empty()) head.push_back(p.label_title);
  // Taken before the months are added: 1 without a label column, 2 with one. It tells the table
  // where the number columns begin.
  const std::size_t first_number = head.size();
  for (const std::string& c : p.columns) head.push_back(c);
  head.push_back("Total");
  t.SetHeader(head, first_number);
  for (const PivotRow& r : p.rows) {
    std::vector<std::string> cells = {ShownKey(r.key)};
    if (!p.label_title.empty()) cells.push_back(r.label);
    for (double v : r.cells) cells.push_back(FormatAmount(v, p.decimals()));
    cells.push_back(FormatAmount(r.total, p.decimals()));
    t.AddRow(cells);
  }
  std::vector<std::string> total = {"Total"};
  if (!p.label_title.empty()) total.push_back("");
  for (double v : p.column_totals) total.push_back(FormatAmount(v, p.decimals()));
  total.push_back(FormatAmount(p.grand_total, p.decimals()));
  t.AddRule();
  t.AddRow(total);
  out << PivotTitle(p) << "\n\n";
  // By month the column heads are bare concept codes, so their descriptions are listed above the
  // table. This needs column_labels to be as long as columns.
  if (p.by == Dimension::kMonth && !p.columns.empty()) {
    for (std::size_t i = 0; i < p.columns.size(); ++i) {
      if (!p.column_labels[i].empty())
        out << "  " << p.columns[i] << "  " << p.column_labels[i] << '\n';
    }
    out << '\n';
  }
  t.Write(out);
  // BuildPivot fills walk for headcount only, so the other measures end with the table.
  if (!p.walk.empty()) WriteHeadcountWalk(p, out);
}

namespace {

// Rounds before the numbers reach the JSON writer, which would otherwise print a sum such as
// 0.30000000000000004 in full instead of 0.3.
std::vector<double> Shown(const std::vector<double>& values) {
  std::vector<double> out;
  out.reserve(values.size());
  for (double v : values) out.push_back(ShownValue(v));
  return out;
}

}  // namespace

// Each figure is rounded on its own and the totals come from the unrounded sums, so the shown
// cells need not add up exactly: three cells of 0.004 print as 0 and their total of 0.012 as 0.01.
void WritePivotCsv(const Pivot& p, std::ostream& out) {
  std::vector<std::string> head = {p.key_title};
  if (!p.label_title.empty()) head.push_back(p.label_title);
  for (const std::string& c : p.columns) head.push_back(c);
  head.push_back("Total");
  out << CsvLine(head);
  for (const PivotRow& r : p.rows) {
    std::vector<std::string> cells = {r.key};
    if (!p.label_title.empty()) cells.push_back(r.label);
    for (double v : r.cells) cells.push_back(ShownNumber(v));
    cells.push_back(ShownNumber(r.total));
    out << CsvLine(cells);
  }
  std::vector<std::string> total = {"TOTAL"};
  if (!p.label_title.empty()) total.push_back("");
  for (double v : p.column_totals) total.push_back(ShownNumber(v));
  total.push_back(ShownNumber(p.grand_total));
  out << CsvLine(total);
}

// Uses ordered_json so the keys come out in the order they are set here; the plain json type would
// sort them by name.
void WritePivotJson(const Pivot& p, std::ostream& out) {
  nlohmann::ordered_json j;
  j["budget"] = p.budget.code;
  j["description"] = p.budget.description;
  j["by"] = std::string(DimensionName(p.by));
  j["measure"] = std::string(p.measure_name());
  j["columns"] = p.columns;
  if (p.by == Dimension::kMonth) j["column_labels"] = p.column_labels;
  j["rows"] = nlohmann::ordered_json::array();
  for (const PivotRow& r : p.rows) {
    nlohmann::ordered_json row;
    row["key"] = r.key;
    if (!p.label_title.empty()) row["label"] = r.label;
    if (p.by == Dimension::kEmployee) row["office"] = r.office;
    row["values"] = Shown(r.cells);
    row["total"] = ShownValue(r.total);
    j["rows"].push_back(std::move(row));
  }
  j["totals"]["values"] = Shown(p.column_totals);
  j["totals"]["total"] = ShownValue(p.grand_total);
  j["ledger_rows"] = p.ledger_rows;
  if (!p.walk.empty()) {
    j["walk"] = nlohmann::ordered_json::array();
    for (const HeadcountMonth& m : p.walk) {
      // Each inner pair starts with a string, which makes the library read the list as an object
      // rather than as an array of arrays.
      j["walk"].push_back({{"month", m.month}, {"start", m.start}, {"joiners", m.joiners},
                           {"leavers", m.leavers}, {"end", m.end}, {"fte", m.fte},
                           {"positions", m.positions}});
    }
  }
  // The texts in the pivot have to be valid UTF-8 by now, since dump throws on invalid bytes by
  // default.
  out << j.dump(2) << '\n';
}

// The copy saves a second query. In the other cases BuildPivot reads the database again, so this
// can fail with a reason in *error even though p was built.
bool BuildChartPivot(Session& s, const Pivot& p, Pivot* chart, std::string* error) {
  // The page's chart shows the monthly budget by concept, which every
  // dimension but office adds up to; by office the table holds only the office
  // items, so the chart shows those same rows.
  if (p.by == Dimension::kConcept || p.by == Dimension::kOffice) {
    *chart = p;
    return true;
  }
  return BuildPivot(s, p.budget.code, Dimension::kConcept, p.measure, chart, error);
}

}  // namespace ppto
