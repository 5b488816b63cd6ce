// The bridge as a page (an SVG waterfall and tables) and as a workbook (the
// steps with a waterfall chart, the steps by group, the headcount walk).
#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "report/html_text.h"
#include "report/number_format.h"
#include "service/bridge.h"

#ifdef PPTO_HAVE_XLSXWRITER
#include <xlsxwriter.h>
#endif

namespace ppto {

// Turns the steps into floating bars by carrying a running total. A start of 100, steps of +30 and
// -10 and a budget of 120 give 0 to 100, 100 to 130, 130 to 120 and 0 to 120. The page's chart,
// its steps table and the workbook all draw on this list, which has at least two bars even when
// there are no steps.
std::vector<WaterfallBar> WaterfallOf(const Bridge& b) {
  std::vector<WaterfallBar> bars;
  bars.push_back({"start", b.start_name, 0, b.start_total, true});
  double running = b.start_total;
  for (const BridgeStep& step : b.steps) {
    bars.push_back({std::string(BridgeStepName(step.kind)), std::string(BridgeStepTitle(step.kind)),
                    running, running + step.total, false});
    // Advanced after the bar is stored, so that the next bar starts where this one ends.
    running += step.total;
  }
  // Takes the stored total and not `running`, so the last step meets the top of this bar only when
  // the steps add up to the difference.
  bars.push_back({"budget", b.budget, 0, b.end_total, true});
  return bars;
}

namespace {

// The waterfall is drawn in a space kW units wide and scaled to its box.
constexpr double kW = 720, kPlotH = 280, kTop = 10, kLabelH = 110;

// A bar's colour: totals grey-blue, steps up orange, down sky blue (two
// colours that stay apart to the colour-blind eye).
const char* BarClass(const WaterfallBar& bar) {
  // The names returned are CSS classes that kStyle colours; rename them in both places.
  if (bar.total) return "total";
  // A step of zero counts as up.
  return bar.to >= bar.from ? "up" : "down";
}

// Scales the bars to the plot, then writes the grid first and the bars after it, because SVG
// paints later elements over earlier ones.
void WriteWaterfall(const std::vector<WaterfallBar>& bars, std::ostream& out) {
  // Both limits begin at zero, so the zero line that the total bars stand on is inside the scale
  // even when all amounts have one sign.
  double hi = 0, lo = 0;
  for (const WaterfallBar& bar : bars) {
    hi = std::max({hi, bar.from, bar.to});
    lo = std::min({lo, bar.from, bar.to});
  }
  const double step = NiceStep(hi - lo);
  // Widens the range to whole ticks: with amounts from 0 to 130 and a tick of 50, the scale runs
  // from 0 to 150.
  const double top = std::ceil(hi / step) * step, bottom = std::floor(lo / step) * step;
  // When every amount is zero, top and bottom coincide; a span of 1 avoids a division by zero in
  // y().
  const double span = top > bottom ? top - bottom : 1;
  const double left = 100, right = 8, plot_w = kW - left - right;
  // SVG counts y downwards, so larger amounts get smaller coordinates. On a scale from 0 to 150,
  // 150 lands at 10, 75 at 150 and 0 at 290.
  const auto y = [&](double v) { return kTop + (top - v) / span * kPlotH; };
  out << fmt::format(
      "<svg class=\"waterfall\" viewBox=\"0 0 {} {}\" role=\"img\" aria-label=\"Waterfall of the "
      "bridge\">\n",
      kW, kTop + kPlotH + kLabelH);
  // Counts ticks as integers and multiplies, where adding `step` repeatedly would gather rounding
  // errors. It also lets k == 0 pick out the zero line exactly, which gets the darker "axis"
  // class.
  for (long k = std::lround(bottom / step); k <= std::lround(top / step); ++k) {
    const double v = static_cast<double>(k) * step;
    out << fmt::format(
        "<line x1=\"{0}\" y1=\"{1:.2f}\" x2=\"{2}\" y2=\"{1:.2f}\" class=\"{3}\"/>"
        "<text x=\"{4}\" y=\"{5:.2f}\" class=\"tick\">{6}</text>\n",
        left, y(v), left + plot_w, k == 0 ? "axis" : "grid", left - 4, y(v) + 4,
        HtmlText(FormatAmount(v, 0)));
  }
  // Each bar gets an equal slot and fills 70% of it. Eleven bars share 612 units, so a slot is
  // about 55.6 wide and its bar about 38.9.
  const double slot = plot_w / static_cast<double>(bars.size());
  const double width = slot * 0.7;
  for (std::size_t i = 0; i < bars.size(); ++i) {
    const WaterfallBar& bar = bars[i];
    const double x = left + slot * static_cast<double>(i) + (slot - width) / 2;
    // A rect is placed by its upper edge, which is the larger of the two amounts whichever way the
    // step goes.
    const double y1 = y(std::max(bar.from, bar.to));
    // The minimum of half a unit keeps a zero step visible as a thin line.
    const double h = std::max(0.5, std::fabs(y(bar.from) - y(bar.to)));
    // For a step the value and the tooltip give the change, not the level reached; for the start
    // and the budget they give the whole amount.
    out << fmt::format(
        "<rect class=\"bar {}\" x=\"{:.2f}\" y=\"{:.2f}\" width=\"{:.2f}\" height=\"{:.2f}\" "
        "data-step=\"{}\" data-value=\"{}\"><title>{}: {}</title></rect>\n",
        BarClass(bar), x, y1, width, h, HtmlText(bar.name),
        PlainNumber(bar.total ? bar.to : bar.to - bar.from), HtmlText(bar.title),
        HtmlText(FormatAmount(bar.total ? bar.to : bar.to - bar.from)));
    // Labels turned a quarter, so that long step names never touch.
    const double cx = x + width / 2, ly = kTop + kPlotH + 8;
    // The label turns about its own first point, which therefore stays under the middle of the
    // bar. kLabelH is the space kept below the plot for the slanted text.
    out << fmt::format(
        "<text class=\"step\" x=\"{0:.2f}\" y=\"{1:.2f}\" transform=\"rotate(35 {0:.2f} "
        "{1:.2f})\">{2}</text>\n",
        cx, ly, HtmlText(bar.name));
  }
  out << "</svg>\n";
}

// `decimals` affects only the text shown; data-value goes through PlainNumber whatever the choice.
// Whole counts such as joiners are converted to double on the way in.
std::string Number(double v, int decimals = 0) {
  return fmt::format("<td class=\"n\" data-value=\"{}\">{}</td>", PlainNumber(v),
                     HtmlText(FormatAmount(v, decimals)));
}

// Takes the same bars as the chart, and its rows carry the same data-step names, so a row and its
// bar can be matched.
void WriteStepsTable(const std::vector<WaterfallBar>& bars, std::ostream& out) {
  out << "<table id=\"steps\">\n<thead><tr><th>Step</th><th class=\"n\">Amount</th>"
         "<th class=\"n\">Running total</th></tr></thead>\n<tbody>\n";
  for (const WaterfallBar& bar : bars) {
    // bar.to serves as the running total for both kinds of bar: the level after a step, or the
    // full amount of the start or the budget.
    out << "<tr data-step=\"" << HtmlText(bar.name) << "\"" << (bar.total ? " class=\"total\"" : "")
        << "><th>" << HtmlText(bar.title) << "</th>" << Number(bar.total ? bar.to : bar.to - bar.from)
        << Number(bar.to) << "</tr>\n";
  }
  out << "</tbody>\n</table>\n";
}

// Groups down, the start, every step and the budget across.
void WriteGroupsTable(const Bridge& b, std::ostream& out) {
  // The empty heading stands over the labels. Heading, body and footer must each have four columns
  // plus one per step; nine steps make thirteen.
  out << "<div class=\"box\"><table id=\"groups\">\n<thead><tr><th>"
      << HtmlText(DimensionName(b.by)) << "</th><th></th><th class=\"n\">Start</th>";
  for (const BridgeStep& step : b.steps) {
    out << "<th class=\"n\" title=\"" << HtmlText(BridgeStepTitle(step.kind)) << "\">"
        << HtmlText(BridgeStepName(step.kind)) << "</th>";
  }
  out << "<th class=\"n\">Budget</th></tr></thead>\n<tbody>\n";
  for (std::size_t i = 0; i < b.keys.size(); ++i) {
    out << "<tr><th>" << HtmlText(b.keys[i]) << "</th><td>" << HtmlText(b.labels[i]) << "</td>"
        << Number(b.start[i]);
    // Amounts are found by the position of the key, so each step needs as many amounts as there
    // are keys.
    for (const BridgeStep& step : b.steps) out << Number(step.amounts[i]);
    out << Number(b.end[i]) << "</tr>\n";
  }
  // The footer shows the totals held in the Bridge and does not add up the rows above.
  out << "</tbody>\n<tfoot><tr><th>Total</th><td></td>" << Number(b.start_total);
  for (const BridgeStep& step : b.steps) out << Number(step.total);
  out << Number(b.end_total) << "</tr></tfoot>\n</table></div>\n";
}

// Joiners and leavers are whole counts and print without decimals; the other figures have two even
// when whole, unlike in the text table.
void WriteWalkTable(const Bridge& b, std::ostream& out) {
  out << "<p id=\"headcount-start\">" << HtmlText(HeadcountStartText(b)) << "</p>\n";
  out << "<div class=\"box\"><table id=\"headcount\">\n<thead><tr>";
  for (const std::string& h : HeadcountWalkHeads()) {
    // The month column is recognised by its heading text. If HeadcountWalkHeads renames it, this
    // comparison must change too, or the heading is aligned as a number.
    out << (h == "Month" ? "<th>" : "<th class=\"n\">") << HtmlText(h) << "</th>";
  }
  out << "</tr></thead>\n<tbody>\n";
  for (const BridgeHeadcountMonth& m : b.walk) {
    out << "<tr><th>" << HtmlText(m.month) << "</th>" << Number(m.start, 2) << Number(m.joiners)
        << Number(m.leavers) << Number(m.positions_opened, 2) << Number(m.positions_closed, 2)
        << Number(m.end, 2) << Number(m.fte, 2) << "</tr>\n";
  }
  out << "</tbody>\n</table></div>\n";
}

// Written into the page itself, so no stylesheet has to be loaded. The three fills are the colours
// WriteStepsSheet gives its Up, Down and Total series; change them together to keep page and
// workbook alike. They apply only inside .waterfall, since the table rows use the class "total" as
// well.
constexpr const char* kStyle =
    "body{font-family:system-ui,-apple-system,'Segoe UI',Roboto,Arial,sans-serif;margin:24px;"
    "color:#222}\n"
    "h1{font-size:20px;margin:0 0 4px}p.meta{color:#555;margin:0 0 12px}\n"
    "figure{margin:0 0 24px;max-width:960px}svg.waterfall{display:block;width:100%;height:auto}\n"
    ".waterfall text{font-size:11px;fill:#333}.waterfall .tick{text-anchor:end}\n"
    ".waterfall .grid{stroke:#e3e3e3}.waterfall .axis{stroke:#333}\n"
    ".waterfall .total{fill:#4a6fa5}.waterfall .up{fill:#E69F00}.waterfall .down{fill:#56B4E9}\n"
    ".box{overflow:auto;max-width:100%;max-height:75vh;border:1px solid #ccc;width:fit-content}\n"
    "table{border-collapse:collapse;font-size:12px;margin-bottom:16px}\n"
    "th,td{padding:3px 8px;border-bottom:1px solid #e3e3e3;text-align:left;white-space:nowrap}\n"
    ".n{text-align:right;font-variant-numeric:tabular-nums}tr.total,tfoot{font-weight:600}\n";

}  // namespace

// Writes straight to the stream in page order. Text from the Bridge passes through HtmlText,
// because a description or a note may contain characters such as & or <.
void WriteBridgeHtml(const Bridge& b, std::ostream& out) {
  const std::string title = "Bridge from " + b.start_name + " to " + b.budget;
  out << "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\"/>\n"
      << "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\"/>\n"
      << "<title>" << HtmlText(title) << "</title>\n<style>\n"
      << kStyle << "</style>\n</head>\n<body>\n<h1>" << HtmlText(title) << "</h1>\n"
      << "<p class=\"meta\">" << HtmlText(b.header) << "; " << b.runs
      << " counterfactual runs, rolled back.</p>\n";
  for (const std::string& n : b.notes) out << "<p class=\"meta\">" << HtmlText(n) << "</p>\n";
  // Computed once and handed to both the chart and the table, so the two cannot differ.
  const std::vector<WaterfallBar> bars = WaterfallOf(b);
  out << "<figure>\n";
  WriteWaterfall(bars, out);
  out << "</figure>\n";
  WriteStepsTable(bars, out);
  out << "<h2>By " << HtmlText(DimensionName(b.by)) << "</h2>\n";
  WriteGroupsTable(b, out);
  out << "<h2>Headcount of " << HtmlText(b.budget) << " by month</h2>\n";
  WriteWalkTable(b, out);
  out << "</body>\n</html>\n";
}

#ifdef PPTO_HAVE_XLSXWRITER
namespace {

// The formats belong to the workbook, which frees them in workbook_close; nothing may use them
// after that.
struct Styles {
  lxw_format* head;
  lxw_format* amount;
  lxw_format* total;
  lxw_format* fte;
};

void WriteHeads(lxw_worksheet* ws, lxw_row_t row, std::initializer_list<const char*> heads,
                lxw_format* style) {
  lxw_col_t c = 0;
  for (const char* h : heads) worksheet_write_string(ws, row, c++, h, style);
}

// Sheet "Bridge": the steps with their running totals, the chart's series
// beside them (the base the bar stands on, what it adds, what it takes
// away, a total), and the chart.
void WriteStepsSheet(lxw_workbook* wb, lxw_worksheet* ws, const Bridge& b, const Styles& f) {
  const std::vector<WaterfallBar> bars = WaterfallOf(b);
  // libxlsxwriter keeps its own copy of a cell's text, so a temporary string is enough here.
  worksheet_write_string(ws, 0, 0, ("Bridge from " + b.start_name + " to " + b.budget).c_str(),
                         f.head);
  worksheet_write_string(ws, 1, 0, b.header.c_str(), nullptr);
  // Rows count from zero: the title is in row 0, the header in row 1, row 2 stays blank, the heads
  // are in row 3 and the bars start in row 4.
  constexpr lxw_row_t kHead = 3;
  WriteHeads(ws, kHead, {"Step", "Title", "Amount", "Running total", "Base", "Up", "Down", "Total"},
             f.head);
  for (std::size_t i = 0; i < bars.size(); ++i) {
    const WaterfallBar& bar = bars[i];
    const auto r = static_cast<lxw_row_t>(kHead + 1 + i);
    const double amount = bar.total ? bar.to : bar.to - bar.from;
    lxw_format* style = bar.total ? f.total : f.amount;
    worksheet_write_string(ws, r, 0, bar.name.c_str(), nullptr);
    worksheet_write_string(ws, r, 1, bar.title.c_str(), nullptr);
    worksheet_write_number(ws, r, 2, amount, style);
    worksheet_write_number(ws, r, 3, bar.to, style);
    // The base lifts a bar to its lower end. A step from 100 to 130 has base 100 and Up 30; one
    // from 130 to 120 has base 120 and Down 10. Totals stand on zero.
    worksheet_write_number(ws, r, 4, bar.total ? 0 : std::min(bar.from, bar.to), f.amount);
    // At most one of Up, Down and Total is not zero in a row, so each stacked column shows a
    // single colour above its base.
    worksheet_write_number(ws, r, 5, !bar.total && amount > 0 ? amount : 0, f.amount);
    // A fall is written as a positive height, because it is stacked upwards from the lower end of
    // the step.
    worksheet_write_number(ws, r, 6, !bar.total && amount < 0 ? -amount : 0, f.amount);
    worksheet_write_number(ws, r, 7, bar.total ? amount : 0, f.amount);
  }
  worksheet_set_column(ws, 0, 0, 20, nullptr);
  worksheet_set_column(ws, 1, 1, 44, nullptr);
  worksheet_set_column(ws, 2, 7, 16, nullptr);

  lxw_chart* chart = workbook_add_chart(wb, LXW_CHART_COLUMN_STACKED);
  const auto first = static_cast<lxw_row_t>(kHead + 1);
  // The last row is included in the ranges: eleven bars take rows 4 to 14.
  const auto last = static_cast<lxw_row_t>(kHead + bars.size());
  // Indexed by column minus 4. The first entry only fills the place of the base, which is never
  // coloured.
  const uint32_t colours[] = {0, 0xE69F00, 0x56B4E9, 0x4A6FA5};
  // Columns 4 to 7 are Base, Up, Down and Total. Series stack in the order they are added, so the
  // base has to come first to lie beneath the others.
  for (lxw_col_t c = 4; c <= 7; ++c) {
    lxw_chart_series* series = chart_add_series(chart, nullptr, nullptr);
    // The ranges refer to the sheet by name, so "Bridge" must match the name WriteBridgeXlsx gives
    // this sheet.
    chart_series_set_categories(series, "Bridge", first, 0, last, 0);
    chart_series_set_values(series, "Bridge", first, c, last, c);
    // The legend takes its names from the heading cells, so it follows any change to them.
    chart_series_set_name_range(series, "Bridge", kHead, c);
    lxw_chart_fill fill{};
    lxw_chart_line line{};
    if (c == 4) {  // the base: there, but not seen
      fill.none = LXW_TRUE;
      line.none = LXW_TRUE;
    } else {
      fill.color = colours[c - 4];
      line.color = colours[c - 4];
    }
    chart_series_set_fill(series, &fill);
    chart_series_set_line(series, &line);
  }
  // The gap is a percentage of the column width, so the columns stand close together as in a
  // waterfall.
  chart_set_series_gap(chart, 40);
  // 0 is the index of the base series and -1 ends the list. The legend then names only the series
  // that can be seen.
  int16_t hidden[] = {0, -1};
  chart_legend_delete_series(chart, hidden);
  chart_title_set_name(chart, "Waterfall");
  lxw_chart_options place{};
  place.x_scale = 2.0;
  place.y_scale = 1.5;
  // Leaves one blank row between the last bar's row and the chart.
  worksheet_insert_chart_opt(ws, static_cast<lxw_row_t>(last + 2), 0, chart, &place);
}

void WriteGroupsSheet(lxw_worksheet* ws, const Bridge& b, const Styles& f) {
  lxw_col_t c = 0;
  worksheet_write_string(ws, 0, c++, std::string(DimensionName(b.by)).c_str(), f.head);
  worksheet_write_string(ws, 0, c++, "Label", f.head);
  worksheet_write_string(ws, 0, c++, "start", f.head);
  for (const BridgeStep& step : b.steps) {
    worksheet_write_string(ws, 0, c++, std::string(BridgeStepName(step.kind)).c_str(), f.head);
  }
  // c is not advanced here, so it stays at the last column used, and the width set at the end
  // reaches exactly that far. With nine steps it is 12.
  worksheet_write_string(ws, 0, c, "budget", f.head);
  // Group rows and the total row share this one writer, so both keep to the order of the heads:
  // key, label, start, steps, budget.
  const auto row_of = [&](lxw_row_t r, const std::string& key, const std::string& label,
                          double start, const std::vector<double>& steps, double end,
                          lxw_format* style) {
    lxw_col_t col = 0;
    worksheet_write_string(ws, r, col++, key.c_str(), style);
    worksheet_write_string(ws, r, col++, label.c_str(), style);
    worksheet_write_number(ws, r, col++, start, style);
    for (double v : steps) worksheet_write_number(ws, r, col++, v, style);
    worksheet_write_number(ws, r, col, end, style);
  };
  for (std::size_t i = 0; i < b.keys.size(); ++i) {
    // Amounts are stored step by step, but a row needs one group across all steps, so they are
    // gathered here.
    std::vector<double> steps;
    for (const BridgeStep& step : b.steps) steps.push_back(step.amounts[i]);
    row_of(static_cast<lxw_row_t>(i + 1), b.keys[i], b.labels[i], b.start[i], steps, b.end[i],
           f.amount);
  }
  std::vector<double> totals;
  for (const BridgeStep& step : b.steps) totals.push_back(step.total);
  // The heads take row 0 and the groups rows 1 to n, so the totals go in row n + 1. With no groups
  // they come directly under the heads.
  row_of(static_cast<lxw_row_t>(b.keys.size() + 1), "Total", "", b.start_total, totals, b.end_total,
         f.total);
  // Keeps the heads and the first two columns, key and label, in view while scrolling.
  worksheet_freeze_panes(ws, 1, 2);
  worksheet_set_column(ws, 1, 1, 30, nullptr);
  worksheet_set_column(ws, 2, c, 15, nullptr);
}

// The sentence on the starting headcount takes row 0 and the heads row 1, so the month at index i
// is in row i + 2.
void WriteWalkSheet(lxw_worksheet* ws, const Bridge& b, const Styles& f) {
  worksheet_write_string(ws, 0, 0, HeadcountStartText(b).c_str(), nullptr);
  const std::vector<std::string>& heads = HeadcountWalkHeads();
  for (std::size_t c = 0; c < heads.size(); ++c) {
    worksheet_write_string(ws, 1, static_cast<lxw_col_t>(c), heads[c].c_str(), f.head);
  }
  for (std::size_t i = 0; i < b.walk.size(); ++i) {
    const BridgeHeadcountMonth& m = b.walk[i];
    const auto r = static_cast<lxw_row_t>(i + 2);
    worksheet_write_string(ws, r, 0, m.month.c_str(), nullptr);
    // The column numbers from here on are fixed and must follow HeadcountWalkHeads, which supplies
    // the heads by index.
    worksheet_write_number(ws, r, 1, m.start, nullptr);
    worksheet_write_number(ws, r, 2, m.joiners, nullptr);
    worksheet_write_number(ws, r, 3, m.leavers, nullptr);
    worksheet_write_number(ws, r, 4, m.positions_opened, nullptr);
    worksheet_write_number(ws, r, 5, m.positions_closed, nullptr);
    worksheet_write_number(ws, r, 6, m.end, nullptr);
    worksheet_write_number(ws, r, 7, m.fte, f.fte);
  }
  worksheet_set_column(ws, 0, 7, 14, nullptr);
}

}  // namespace

// On failure it returns false and puts the reason in `error`, which must not be null; on success
// `error` is left untouched.
bool WriteBridgeXlsx(const Bridge& b, const std::string& path, std::string* error) {
  lxw_workbook* wb = workbook_new(path.c_str());
  if (wb == nullptr) {
    *error = "cannot create " + path;
    return false;
  }
  // Filled by position, in the order the fields are declared: head, amount, total, fte.
  Styles f{workbook_add_format(wb), workbook_add_format(wb), workbook_add_format(wb),
           workbook_add_format(wb)};
  format_set_bold(f.head);
  format_set_num_format(f.amount, "#,##0");
  format_set_bold(f.total);
  format_set_num_format(f.total, "#,##0");
  format_set_num_format(f.fte, "#,##0.00");
  // The order of these calls is the order of the tabs in the workbook.
  WriteStepsSheet(wb, workbook_add_worksheet(wb, "Bridge"), b, f);
  WriteGroupsSheet(workbook_add_worksheet(wb, "By group"), b, f);
  WriteWalkSheet(workbook_add_worksheet(wb, "Headcount"), b, f);
  // The file is put together and written here, so a path that cannot be written shows up only now.
  // The call frees the workbook even when it fails, so the error branch has nothing to release.
  const lxw_error rc = workbook_close(wb);
  if (rc != LXW_NO_ERROR) {
    *error = "cannot write " + path + ": " + lxw_strerror(rc);
    return false;
  }
  return true;
}

#else

// Has the same signature as the version above, so callers need no #ifdef of their own. It creates
// no file and fails on every call.
bool WriteBridgeXlsx(const Bridge&, const std::string&, std::string* error) {
  *error = "this ppto was built without libxlsxwriter: use --format csv, json or html";
  return false;
}

#endif

}  // namespace ppto
