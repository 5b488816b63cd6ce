// The report as one HTML page: a stacked bar chart in inline SVG and the pivot
// table. The page is written as well-formed XML (every element closed, no
// named entities) so that any XML parser can read it, and refers to nothing
// outside itself: no scripts, style sheets, fonts or images. It is laid out
// for any window, from a phone's to a wide screen's.
#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <iterator>
#include <string>
#include <vector>

#include "report/html_text.h"
#include "report/number_format.h"
#include "report/pivot_output.h"
#include "report/text_table.h"

namespace ppto {
namespace {

std::string Esc(std::string_view s) { return HtmlText(s); }

// The eight colours of Okabe and Ito, in the order that keeps every two
// neighbours of a stack apart also to the eyes of the common colour-vision
// deficiencies (red-green and blue-yellow). More series cycle through them; a
// white edge parts two bars of one colour.
constexpr const char* kPalette[] = {"#E69F00", "#56B4E9", "#009E73", "#F0E442",
                                    "#0072B2", "#D55E00", "#CC79A7", "#000000"};

const char* Color(std::size_t i) { return kPalette[i % std::size(kPalette)]; }

// The chart is drawn in a coordinate space of kChartW units and scaled to the
// width of its box, so its texts shrink and grow with the window. The style
// sheet sets them in those units: kFontWide on wide windows, where the chart
// is drawn larger than its space, kFontNarrow below kNarrow pixels, where it
// is drawn smaller; either way they come out at about 9 pixels or more. The
// layout leaves room for the larger size.
constexpr double kChartW = 640;
constexpr int kFontWide = 10, kFontNarrow = 15, kNarrow = 640;
constexpr double kCharW = 0.6 * kFontNarrow;  // a digit's width, about

// "2027-03": month "03" of 2027; other texts have no month.
bool SplitMonth(const std::string& column, std::string* year, std::string* month) {
  if (column.size() != 7 || column[4] != '-') return false;
  *year = column.substr(0, 4);
  *month = column.substr(5);
  return true;
}

// The pivot `c` as stacked bars, one per column (month), each row (series) a
// part of it in the row's colour: positive parts stacked up from the zero
// axis, negative parts down from it, so that a month's bar spans what it adds
// and what it takes away.
void WriteChart(const Pivot& c, std::ostream& out) {
  const std::size_t months = c.columns.size();
  std::vector<double> up(months, 0), down(months, 0);
  for (const PivotRow& r : c.rows) {
    for (std::size_t m = 0; m < months; ++m) (r.cells[m] >= 0 ? up[m] : down[m]) += r.cells[m];
  }
  double hi = 0, lo = 0;
  for (std::size_t m = 0; m < months; ++m) {
    hi = std::max(hi, up[m]);
    lo = std::min(lo, down[m]);
  }
  const double step = NiceStep(hi - lo);
  const double top = std::ceil(hi / step) * step;
  const double bottom = std::floor(lo / step) * step;
  const double span = top > bottom ? top - bottom : 1;
  // Ticks counted from zero, so that one falls on it exactly.
  std::vector<double> ticks;
  for (long k = std::lround(bottom / step); k <= std::lround(top / step); ++k) {
    ticks.push_back(static_cast<double>(k) * step);
  }
  std::size_t tick_chars = 1;
  for (double v : ticks) tick_chars = std::max(tick_chars, FormatAmount(v, 0).size());

  const double left = static_cast<double>(tick_chars) * kCharW + 12, right = 8;
  const double plot_top = kCharW, plot_h = 300;
  const double plot_w = kChartW - left - right;
  const double height = plot_top + plot_h + 2.6 * kFontNarrow + 6;
  auto y = [&](double v) { return plot_top + (top - v) / span * plot_h; };

  out << fmt::format(
      "<svg class=\"chart\" role=\"img\" viewBox=\"0 0 {:.0f} {:.0f}\" "
      "preserveAspectRatio=\"xMinYMin meet\" aria-label=\"Monthly {} by {}\">\n",
      kChartW, height, c.measure_name(), DimensionName(c.by));
  for (double v : ticks) {
    if (v != 0) {
      out << fmt::format(
          "<line x1=\"{0:.1f}\" y1=\"{1:.1f}\" x2=\"{2:.1f}\" y2=\"{1:.1f}\" class=\"grid\"/>",
          left, y(v), left + plot_w);
    }
    out << fmt::format("<text x=\"{:.1f}\" y=\"{:.1f}\" class=\"tick\">{}</text>\n", left - 6,
                       y(v) + kCharW / 2, Esc(FormatAmount(v, 0)));
  }

  const double slot = months > 0 ? plot_w / static_cast<double>(months) : plot_w;
  const double bar = slot * 0.7;
  for (std::size_t m = 0; m < months; ++m) {
    const double x = left + slot * static_cast<double>(m) + (slot - bar) / 2;
    double pos = 0, neg = 0;
    for (std::size_t i = 0; i < c.rows.size(); ++i) {
      const double v = c.rows[i].cells[m];
      if (v == 0) continue;
      const double from = v > 0 ? pos : neg;
      const double to = from + v;
      (v > 0 ? pos : neg) = to;
      const double y1 = y(std::max(from, to));
      const double h = std::fabs(y(from) - y(to));
      out << fmt::format(
          "<rect class=\"bar\" x=\"{:.1f}\" y=\"{:.3f}\" width=\"{:.1f}\" height=\"{:.3f}\" "
          "fill=\"{}\" data-series=\"{}\" data-month=\"{}\" data-value=\"{}\"><title>{} {}, {}: "
          "{}</title></rect>\n",
          x, y1, bar, h, Color(i), Esc(c.rows[i].key), Esc(c.columns[m]), PlainNumber(v),
          Esc(ShownKey(c.rows[i].key)), Esc(c.rows[i].label), Esc(c.columns[m]),
          Esc(FormatAmount(v, c.decimals())));
    }
  }
  // The zero axis over the bars, which meet there.
  out << fmt::format(
      "<line x1=\"{0:.1f}\" y1=\"{1:.3f}\" x2=\"{2:.1f}\" y2=\"{1:.3f}\" class=\"axis\"/>\n", left,
      y(0), left + plot_w);

  // Months as "03" with the year under the first month and every January; on
  // a long window every second (third, ...) month, so that labels never touch.
  std::size_t widest = 2;
  std::string year, month;
  for (const std::string& col : c.columns) {
    if (!SplitMonth(col, &year, &month)) widest = std::max(widest, DisplayWidth(col));
  }
  const std::size_t every = std::max<std::size_t>(
      1, static_cast<std::size_t>(std::ceil((static_cast<double>(widest) * kCharW + 4) / slot)));
  const double label_y = plot_top + plot_h + 1.2 * kFontNarrow;
  for (std::size_t m = 0; m < months; ++m) {
    const double cx = left + slot * (static_cast<double>(m) + 0.5);
    const bool is_month = SplitMonth(c.columns[m], &year, &month);
    if (m % every == 0) {
      out << fmt::format("<text x=\"{:.1f}\" y=\"{:.1f}\" class=\"month\">{}</text>", cx, label_y,
                         Esc(is_month ? month : c.columns[m]));
    }
    if (is_month && (m == 0 || month == "01")) {
      out << fmt::format("<text x=\"{:.1f}\" y=\"{:.1f}\" class=\"year\">{}</text>", cx,
                         label_y + 1.2 * kFontNarrow, Esc(year));
    }
    out << '\n';
  }
  out << "</svg>\n";
}

// The chart's key as text beside it, which wraps to the window's width.
void WriteLegend(const Pivot& c, std::ostream& out) {
  out << "<ul class=\"legend\">\n";
  for (std::size_t i = 0; i < c.rows.size(); ++i) {
    out << fmt::format(
        "<li><span class=\"swatch\" style=\"background:{}\"></span><b>{}</b> {}</li>\n", Color(i),
        Esc(ShownKey(c.rows[i].key)), Esc(c.rows[i].label));
  }
  out << "</ul>\n";
}

// Em of the key column, whose width the label column's place depends on: the
// longest key in a monospaced face, or the heading ("Total" below) in the
// page's bold face, which is wider per character than its digits.
double KeyWidthEm(const Pivot& p) {
  std::size_t chars = 0;
  for (const PivotRow& r : p.rows) chars = std::max(chars, DisplayWidth(ShownKey(r.key)));
  const std::size_t heading = std::max<std::size_t>(DisplayWidth(p.key_title), 5);
  return std::max(0.62 * static_cast<double>(chars), 0.7 * static_cast<double>(heading)) + 0.2;
}

void WriteTable(const Pivot& p, std::ostream& out) {
  const int d = p.decimals();
  const bool label = !p.label_title.empty();
  auto number = [&](double v, const char* tag) {
    return fmt::format("<{0} class=\"n\" data-value=\"{1}\">{2}</{0}>", tag, PlainNumber(v),
                       Esc(FormatAmount(v, d)));
  };
  auto key = [](const char* tag, const std::string& text) {
    return fmt::format("<{0} class=\"k\"><span>{1}</span></{0}>", tag, Esc(text));
  };
  out << "<div class=\"table-box\">\n<table class=\"pivot\">\n<thead><tr>"
      << key("th", p.key_title);
  if (label) out << "<th class=\"l\">" << Esc(p.label_title) << "</th>";
  for (std::size_t i = 0; i < p.columns.size(); ++i) {
    out << "<th class=\"n\"";
    if (!p.column_labels.empty() && !p.column_labels[i].empty()) {
      out << " title=\"" << Esc(p.column_labels[i]) << "\"";
    }
    out << ">" << Esc(p.columns[i]) << "</th>";
  }
  out << "<th class=\"n\">Total</th></tr></thead>\n<tbody>\n";
  for (const PivotRow& r : p.rows) {
    out << "<tr" << (r.office ? " class=\"office\"" : "") << ">" << key("td", ShownKey(r.key));
    if (label) out << "<td class=\"l\">" << Esc(r.label) << "</td>";
    for (double v : r.cells) out << number(v, "td");
    out << number(r.total, "td") << "</tr>\n";
  }
  out << "</tbody>\n<tfoot><tr>" << key("th", "Total");
  if (label) out << "<th class=\"l\"></th>";
  for (double v : p.column_totals) out << number(v, "th");
  out << number(p.grand_total, "th") << "</tr></tfoot>\n</table>\n</div>\n";
}

// The page follows the window: the chart scales to the page's width (up to a
// size where it is still read at a glance), the legend wraps, and the table
// scrolls in its own box with its header row, total row and key column held
// in place (and the label column beside it where the window has room), so
// that the page itself never scrolls sideways.
std::string StyleSheet(const Pivot& p) {
  const double key_em = KeyWidthEm(p);
  return fmt::format(
      "html{{-webkit-text-size-adjust:100%;text-size-adjust:100%}}\n"
      "body{{font-family:system-ui,-apple-system,'Segoe UI',Roboto,Arial,sans-serif;"
      "margin:24px;color:#222}}\n"
      "h1{{font-size:20px;margin:0 0 4px;overflow-wrap:anywhere}}\n"
      "p.meta{{color:#555;margin:0 0 16px}}\n"
      "figure{{margin:0 0 24px;max-width:960px}}\n"
      "figcaption{{font-weight:600;margin-bottom:6px}}\n"
      "svg.chart{{display:block;width:100%;height:auto}}\n"
      ".chart text{{font-size:{wide}px;fill:#333}}\n"
      ".chart .tick{{text-anchor:end}}\n"
      ".chart .month,.chart .year{{text-anchor:middle}}\n"
      ".chart .year{{font-weight:600}}\n"
      ".chart .grid{{stroke:#e3e3e3;stroke-width:1}}\n"
      ".chart .axis{{stroke:#333;stroke-width:1.2}}\n"
      ".chart .bar{{stroke:#fff;stroke-width:0.6}}\n"
      "ul.legend{{display:flex;flex-wrap:wrap;gap:4px 16px;list-style:none;margin:8px 0 0;"
      "padding:0;font-size:12px}}\n"
      "ul.legend li{{display:flex;align-items:center;gap:6px;min-width:0;"
      "overflow-wrap:anywhere}}\n"
      "ul.legend .swatch{{flex:none;width:12px;height:12px;border:1px solid rgba(0,0,0,.3)}}\n"
      ".table-box{{overflow:auto;width:fit-content;max-width:100%;max-height:75vh;"
      "border:1px solid #ccc}}\n"
      "table.pivot{{border-collapse:separate;border-spacing:0;font-size:12px}}\n"
      "table.pivot th,table.pivot td{{padding:3px 8px;border-bottom:1px solid #e3e3e3;"
      "text-align:left;white-space:nowrap;background:#fff}}\n"
      "table.pivot .n{{text-align:right;font-variant-numeric:tabular-nums}}\n"
      "table.pivot thead th{{position:sticky;top:0;z-index:2;background:#f4f4f4;"
      "border-bottom:2px solid #999}}\n"
      "table.pivot tfoot th{{position:sticky;bottom:0;z-index:2;background:#f4f4f4;"
      "border-top:2px solid #999}}\n"
      "table.pivot .k{{position:sticky;left:0;z-index:1;border-right:1px solid #ccc}}\n"
      "table.pivot thead .k,table.pivot tfoot .k{{z-index:3}}\n"
      "table.pivot .k>span{{display:block;width:{key:.2f}em;overflow:hidden;"
      "text-overflow:ellipsis}}\n"
      "table.pivot td.k{{font-family:ui-monospace,SFMono-Regular,Menlo,Consolas,"
      "'DejaVu Sans Mono','Liberation Mono',monospace}}\n"
      "table.pivot tr.office td{{font-style:italic}}\n"
      "@media (min-width:{wide_from}px){{"
      "table.pivot .l{{position:sticky;left:calc({key:.2f}em + 17px);z-index:1;"
      "border-right:1px solid #ccc}}"
      "table.pivot thead .l,table.pivot tfoot .l{{z-index:3}}}}\n"
      "@media (max-width:{narrow}px){{body{{margin:12px}}.chart text{{font-size:{big}px}}}}\n",
      fmt::arg("wide", kFontWide), fmt::arg("big", kFontNarrow), fmt::arg("narrow", kNarrow),
      fmt::arg("wide_from", kNarrow + 1), fmt::arg("key", key_em));
}

}  // namespace

void WritePivotHtml(const Pivot& p, const Pivot& chart, std::ostream& out) {
  const std::string title = PivotTitle(p);
  out << "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\"/>\n"
      << "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\"/>\n"
      << "<title>" << Esc(title) << "</title>\n"
      << "<style>\n"
      << StyleSheet(p) << "</style>\n</head>\n<body>\n";
  out << "<h1>" << Esc(title) << "</h1>\n";
  out << "<p class=\"meta\">"
      << Esc(fmt::format(
             "{} ledger rows; {}.", FormatAmount(static_cast<double>(p.ledger_rows)),
             p.measure == Measure::kHours ? "hours with two decimals" : "amounts in whole units"))
      << "</p>\n";
  out << "<figure>\n<figcaption>"
      << Esc(fmt::format("Monthly {} by {}", chart.measure_name(), DimensionName(chart.by)))
      << "</figcaption>\n";
  WriteChart(chart, out);
  WriteLegend(chart, out);
  out << "</figure>\n";
  WriteTable(p, out);
  out << "</body>\n</html>\n";
}

}  // namespace ppto
