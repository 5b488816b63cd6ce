// The bridge as a text table (the walk down, the groups across), CSV (one
// line per step and group, for a spreadsheet's pivot) and JSON.
#include <nlohmann/json.hpp>

#include <cmath>

#include "report/csv.h"
#include "report/number_format.h"
#include "report/text_table.h"
#include "service/bridge.h"

namespace ppto {
namespace {

// The lines of the walk: the start, every step, the budget; each with its
// amounts by key and its total.
struct WalkLine {
  std::string name;
  std::string title;
  // Points into the Bridge and copies nothing, so a line is valid only while that Bridge lives and
  // its vectors are not resized. It holds one amount per entry of Bridge::keys, in the same order.
  const std::vector<double>* amounts;
  double total;
};

// The table, the CSV and the JSON all take their lines from here, so the three show the same walk
// in the same order. Step i of the Bridge becomes line i + 1; nine steps give eleven lines.
std::vector<WalkLine> LinesOf(const Bridge& b) {
  std::vector<WalkLine> lines;
  lines.push_back({"start", b.start_name, &b.start, b.start_total});
  for (const BridgeStep& step : b.steps) {
    lines.push_back({std::string(BridgeStepName(step.kind)), std::string(BridgeStepTitle(step.kind)),
                     &step.amounts, step.total});
  }
  lines.push_back({"budget", b.budget, &b.end, b.end_total});
  return lines;
}

}  // namespace

void WriteBridgeTable(const Bridge& b, std::ostream& out) {
  TextTable t;
  std::vector<std::string> head = {"Step"};
  for (const std::string& k : b.keys) head.push_back(k);
  head.push_back("Total");
  t.SetHeader(head, 1);
  const std::vector<WalkLine> lines = LinesOf(b);
  for (std::size_t i = 0; i < lines.size(); ++i) {
    // A rule goes under the start and another above the budget. With no steps both conditions meet
    // at i = 1, and one rule is drawn.
    if (i == 1 || i + 1 == lines.size()) t.AddRule();
    std::vector<std::string> cells = {lines[i].title};
    for (double v : *lines[i].amounts) cells.push_back(FormatAmount(v));
    cells.push_back(FormatAmount(lines[i].total));
    t.AddRow(cells);
  }
  out << b.header << "\n";
  for (const std::string& n : b.notes) out << "Note: " << n << "\n";
  out << "Steps from " << b.start_name << " to " << b.budget << " (" << b.runs
      << " counterfactual runs, rolled back):\n\n";
  t.set_max_text_width(52);
  t.Write(out);
  // The header above has room only for the concept codes, so their descriptions follow as a
  // legend. The other dimensions have empty labels and need none.
  if (b.by == Dimension::kConcept) {
    out << "\n";
    TextTable names;
    names.SetHeader({"Concept", "Description"}, 2);
    for (std::size_t i = 0; i < b.keys.size(); ++i) names.AddRow({b.keys[i], b.labels[i]});
    names.Write(out);
  }
  out << "\nHeadcount of " << b.budget << " by month:\n" << HeadcountStartText(b) << "\n\n";
  TextTable walk;
  walk.SetHeader(HeadcountWalkHeads(), 1);
  for (const BridgeHeadcountMonth& m : b.walk) {
    // The cells go by position and must follow the order of HeadcountWalkHeads.
    walk.AddRow({m.month, HeadsText(m.start), std::to_string(m.joiners), std::to_string(m.leavers),
                 HeadsText(m.positions_opened), HeadsText(m.positions_closed), HeadsText(m.end),
                 FormatAmount(m.fte, 2)});
  }
  walk.Write(out);
}

// Built at the first call and kept until the program ends, so callers may hold the reference. The
// text table, the page and the workbook each write their values by position under these heads; a
// change of order here must be made in all three.
const std::vector<std::string>& HeadcountWalkHeads() {
  static const std::vector<std::string> heads = {
      "Month", "Start", "Joiners", "Leavers", "Positions opened", "Positions closed", "End", "FTE"};
  return heads;
}

// 1985 gives no decimals and 12.5 gives two. The comparison is exact, so a sum that misses a whole
// number by a rounding error also shows two decimals.
std::string HeadsText(double heads) {
  return FormatAmount(heads, heads == std::trunc(heads) ? 0 : 2);
}

// The first figure is people plus signed positions: 1,985 people and -3 positions read as 1,982.
std::string HeadcountStartText(const Bridge& b) {
  const BridgeHeadcountStart& h = b.headcount_start;
  // An empty `when` means no month was read; the zeros in the other fields would look like a real
  // count.
  if (h.when.empty()) return "Headcount at the start, " + b.start_name + ": none (no month to read it in)";
  return "Headcount at the start, " + b.start_name + " at the " + h.when + ": " +
         HeadsText(h.Headcount()) + " (" + HeadsText(h.people) + " people, " +
         HeadsText(h.positions) + " positions), FTE " + FormatAmount(h.fte, 2);
}

// Writes one row per line and key, plus a total row per line. Nine steps and three keys give 11 x
// 4 = 44 rows under the header.
void WriteBridgeCsv(const Bridge& b, std::ostream& out) {
  out << CsvLine({"step", "title", "key", "label", "amount"});
  for (const WalkLine& line : LinesOf(b)) {
    for (std::size_t i = 0; i < b.keys.size(); ++i) {
      out << CsvLine({line.name, line.title, b.keys[i], b.labels[i],
                      ShownNumber((*line.amounts)[i])});
    }
    // Whoever sums the amount column must leave out the TOTAL rows, or each group counts twice.
    out << CsvLine({line.name, line.title, "TOTAL", "", ShownNumber(line.total)});
  }
}

nlohmann::ordered_json HeadcountWalkJson(const std::vector<BridgeHeadcountMonth>& walk) {
  // Made an array explicitly, so that an empty walk is written as [] and not as null.
  nlohmann::ordered_json months = nlohmann::ordered_json::array();
  for (const BridgeHeadcountMonth& m : walk) {
    months.push_back({{"month", m.month},
                      {"start", ShownValue(m.start, 2)},
                      {"joiners", m.joiners},
                      {"leavers", m.leavers},
                      {"positions_opened", ShownValue(m.positions_opened, 2)},
                      {"positions_closed", ShownValue(m.positions_closed, 2)},
                      {"end", ShownValue(m.end, 2)},
                      {"fte", ShownValue(m.fte, 2)}});
  }
  return months;
}

nlohmann::ordered_json HeadcountStartJson(const BridgeHeadcountStart& start) {
  // "headcount" is not stored: it is people plus positions, worked out at this point.
  return {{"when", start.when},
          {"headcount", ShownValue(start.Headcount(), 2)},
          {"people", ShownValue(start.people, 2)},
          {"positions", ShownValue(start.positions, 2)},
          {"fte", ShownValue(start.fte, 2)}};
}

void WriteBridgeJson(const Bridge& b, std::ostream& out) {
  nlohmann::ordered_json j;
  j["budget"] = b.budget;
  j["start"] = b.start_name;
  j["actual"] = b.actual;
  j["by"] = std::string(DimensionName(b.by));
  j["header"] = b.header;
  j["notes"] = b.notes;
  j["runs"] = b.runs;
  j["keys"] = nlohmann::ordered_json::array();
  for (std::size_t i = 0; i < b.keys.size(); ++i) {
    j["keys"].push_back({{"key", b.keys[i]}, {"label", b.labels[i]}});
  }
  j["lines"] = nlohmann::ordered_json::array();
  for (const WalkLine& line : LinesOf(b)) {
    nlohmann::ordered_json l;
    l["step"] = line.name;
    l["title"] = line.title;
    // Keyed by group, so the keys must be distinct: a repeated one would overwrite the amount
    // before it. Starting from an object gives {} when there are no keys.
    nlohmann::ordered_json amounts = nlohmann::ordered_json::object();
    for (std::size_t i = 0; i < b.keys.size(); ++i) amounts[b.keys[i]] = ShownValue((*line.amounts)[i]);
    l["amounts"] = std::move(amounts);
    l["total"] = ShownValue(line.total);
    j["lines"].push_back(std::move(l));
  }
  j["headcount_start"] = HeadcountStartJson(b.headcount_start);
  j["headcount"] = HeadcountWalkJson(b.walk);
  // dump throws on text that is not valid UTF-8, so names, labels and notes must be UTF-8 by now.
  out << j.dump(2) << '\n';
}

}  // namespace ppto
