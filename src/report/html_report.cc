// The report as one HTML page: a stacked bar chart in inline SVG and the pivot
// table. The page is written as well-formed XML (every element closed, no
// named entities) so that any XML parser can read it, and refers to nothing
// outside itself: no scripts, style sheets, fonts or images.
#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "report/number_format.h"
#include "report/pivot_output.h"
#include "report/text_table.h"

namespace ppto {
namespace {

std::string Esc(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (char c : s) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\'':
        out += "&#39;";
        break;
      default:
        // Control characters are not allowed in XML text.
        if (static_cast<unsigned char>(c) < 0x20 && c != '\n' && c != '\t') {
          out += ' ';
        } else {
          out += c;
        }
    }
  }
  return out;
}

std::string Color(std::size_t i) {
  static constexpr const char* kPalette[] = {"#4e79a7", "#f28e2b", "#e15759", "#76b7b2",
                                             "#59a14f", "#edc948", "#b07aa1", "#ff9da7",
                                             "#9c755f", "#bab0ac", "#1f77b4", "#8c564b"};
  constexpr std::size_t n = sizeof kPalette / sizeof kPalette[0];
  if (i < n) return kPalette[i];
  // Beyond the palette: hues a golden angle apart.
  const int hue = static_cast<int>(std::fmod(static_cast<double>(i) * 137.508, 360.0));
  return fmt::format("hsl({},55%,55%)", hue);
}

std::string Cut(const std::string& s, std::size_t n) {
  if (DisplayWidth(s) <= n) return s;
  std::string out;
  std::size_t chars = 0;
  for (char c : s) {
    if ((static_cast<unsigned char>(c) & 0xC0) != 0x80 && ++chars > n - 3) break;
    out += c;
  }
  return out + "...";
}

// A step of 1, 2, 2.5 or 5 times a power of ten giving about five intervals.
double NiceStep(double range) {
  if (range <= 0) return 1;
  const double raw = range / 5;
  const double mag = std::pow(10.0, std::floor(std::log10(raw)));
  for (double f : {1.0, 2.0, 2.5, 5.0, 10.0}) {
    if (f * mag >= raw) return f * mag;
  }
  return 10 * mag;
}

void WriteChart(const Pivot& c, std::ostream& out) {
  const std::size_t months = c.columns.size();
  constexpr double kLeft = 120, kRight = 20, kTop = 20, kPlotH = 320, kAxisH = 40;
  const double plot_w = std::max(480.0, 64.0 * static_cast<double>(months));
  const double width = kLeft + plot_w + kRight;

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
  auto y = [&](double v) { return kTop + (top - v) / span * kPlotH; };

  constexpr double kLegendRowH = 20, kLegendColW = 240;
  const std::size_t per_row =
      std::max<std::size_t>(1, static_cast<std::size_t>(width / kLegendColW));
  const std::size_t legend_rows = (c.rows.size() + per_row - 1) / per_row;
  const double height =
      kTop + kPlotH + kAxisH + static_cast<double>(legend_rows) * kLegendRowH + 10;

  out << fmt::format(
      "<svg class=\"chart\" role=\"img\" width=\"{0:.0f}\" height=\"{1:.0f}\" "
      "viewBox=\"0 0 {0:.0f} {1:.0f}\" aria-label=\"Monthly {2} by concept\">\n",
      width, height, c.measure_name());
  // Grid and scale.
  for (double v = bottom; v <= top + step / 2; v += step) {
    out << fmt::format(
        "<line x1=\"{0:.1f}\" y1=\"{1:.1f}\" x2=\"{2:.1f}\" y2=\"{1:.1f}\" class=\"{3}\"/>"
        "<text x=\"{4:.1f}\" y=\"{5:.1f}\" class=\"tick\">{6}</text>\n",
        kLeft, y(v), kLeft + plot_w, std::fabs(v) < step / 2 ? "zero" : "grid", kLeft - 6, y(v) + 4,
        Esc(FormatAmount(v, 0)));
  }
  // Bars: positive parts stacked up from zero, negative parts down from it.
  const double slot = months > 0 ? plot_w / static_cast<double>(months) : plot_w;
  const double bar = slot * 0.7;
  for (std::size_t m = 0; m < months; ++m) {
    const double x = kLeft + slot * static_cast<double>(m) + (slot - bar) / 2;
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
          "<rect x=\"{:.1f}\" y=\"{:.3f}\" width=\"{:.1f}\" height=\"{:.3f}\" fill=\"{}\" "
          "data-concept=\"{}\" data-month=\"{}\" data-value=\"{}\"><title>{} {}, {}: "
          "{}</title></rect>\n",
          x, y1, bar, h, Color(i), Esc(c.rows[i].key), Esc(c.columns[m]), PlainNumber(v),
          Esc(c.rows[i].key), Esc(c.rows[i].label), Esc(c.columns[m]),
          Esc(FormatAmount(v, c.decimals())));
    }
    out << fmt::format("<text x=\"{:.1f}\" y=\"{:.1f}\" class=\"month\">{}</text>\n", x + bar / 2,
                       kTop + kPlotH + 18, Esc(c.columns[m]));
  }
  // Legend.
  for (std::size_t i = 0; i < c.rows.size(); ++i) {
    const double lx = 10 + kLegendColW * static_cast<double>(i % per_row);
    const double ly = kTop + kPlotH + kAxisH + kLegendRowH * static_cast<double>(i / per_row);
    out << fmt::format(
        "<rect x=\"{:.1f}\" y=\"{:.1f}\" width=\"12\" height=\"12\" fill=\"{}\" class=\"key\"/>"
        "<text x=\"{:.1f}\" y=\"{:.1f}\" class=\"legend\">{}</text>\n",
        lx, ly, Color(i), lx + 18, ly + 10, Esc(Cut(c.rows[i].key + " " + c.rows[i].label, 34)));
  }
  out << "</svg>\n";
}

void WriteTable(const Pivot& p, std::ostream& out) {
  const int d = p.decimals();
  auto number = [&](double v, const char* tag) {
    return fmt::format("<{0} class=\"n\" data-value=\"{1}\">{2}</{0}>", tag, PlainNumber(v),
                       Esc(FormatAmount(v, d)));
  };
  out << "<table class=\"pivot\">\n<thead><tr><th>" << Esc(p.key_title) << "</th>";
  if (!p.label_title.empty()) out << "<th>" << Esc(p.label_title) << "</th>";
  for (std::size_t i = 0; i < p.columns.size(); ++i) {
    out << "<th class=\"n\"";
    if (!p.column_labels.empty() && !p.column_labels[i].empty()) {
      out << " title=\"" << Esc(p.column_labels[i]) << "\"";
    }
    out << ">" << Esc(p.columns[i]) << "</th>";
  }
  out << "<th class=\"n\">Total</th></tr></thead>\n<tbody>\n";
  for (const PivotRow& r : p.rows) {
    out << "<tr" << (r.office ? " class=\"office\"" : "") << "><td>" << Esc(ShownKey(r.key))
        << "</td>";
    if (!p.label_title.empty()) out << "<td>" << Esc(r.label) << "</td>";
    for (double v : r.cells) out << number(v, "td");
    out << number(r.total, "td") << "</tr>\n";
  }
  out << "</tbody>\n<tfoot><tr><th>Total</th>";
  if (!p.label_title.empty()) out << "<th></th>";
  for (double v : p.column_totals) out << number(v, "th");
  out << number(p.grand_total, "th") << "</tr></tfoot>\n</table>\n";
}

}  // namespace

void WritePivotHtml(const Pivot& p, const Pivot& by_concept, std::ostream& out) {
  const std::string title = PivotTitle(p);
  out << "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\"/>\n"
      << "<title>" << Esc(title) << "</title>\n"
      << "<style>\n"
         "body{font-family:system-ui,-apple-system,'Segoe UI',Roboto,Arial,sans-serif;"
         "margin:24px;color:#222}\n"
         "h1{font-size:20px;margin:0 0 4px}\n"
         "p.meta{color:#555;margin:0 0 16px}\n"
         "figure{margin:0 0 24px}\n"
         "figcaption{font-weight:600;margin-bottom:6px}\n"
         ".chart text{font-size:11px;fill:#333}\n"
         ".chart .tick{text-anchor:end}\n"
         ".chart .month{text-anchor:middle}\n"
         ".chart .grid{stroke:#e3e3e3;stroke-width:1}\n"
         ".chart .zero{stroke:#888;stroke-width:1}\n"
         "table.pivot{border-collapse:collapse;font-size:12px}\n"
         "table.pivot th,table.pivot td{padding:3px 8px;border-bottom:1px solid #e3e3e3;"
         "text-align:left;white-space:nowrap}\n"
         "table.pivot .n{text-align:right;font-variant-numeric:tabular-nums}\n"
         "table.pivot thead th{position:sticky;top:0;background:#f4f4f4;"
         "border-bottom:2px solid #999}\n"
         "table.pivot tfoot th{border-top:2px solid #999;background:#f4f4f4}\n"
         "table.pivot tr.office td{font-style:italic}\n"
         "</style>\n</head>\n<body>\n";
  out << "<h1>" << Esc(title) << "</h1>\n";
  out << "<p class=\"meta\">"
      << Esc(fmt::format(
             "{} ledger rows; {}.", FormatAmount(static_cast<double>(p.ledger_rows)),
             p.measure == Measure::kHours ? "hours with two decimals" : "amounts in whole units"))
      << "</p>\n";
  out << "<figure>\n<figcaption>"
      << Esc("Monthly " + std::string(by_concept.measure_name()) + " by concept")
      << "</figcaption>\n";
  WriteChart(by_concept, out);
  out << "</figure>\n";
  WriteTable(p, out);
  out << "</body>\n</html>\n";
}

}  // namespace ppto
