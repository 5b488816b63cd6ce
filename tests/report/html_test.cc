// The html report: one self-contained page that any XML parser reads, whose
// table and chart carry the report's own numbers.
#include <gtest/gtest.h>

#include <map>
#include <nlohmann/json.hpp>
#include <sstream>
#include <vector>

#include "report_fixture.h"

namespace ppto {
namespace {

using testing::RunUser;

// Parses the page as XML (the strictest reading: every element closed, no
// undeclared entity), then lists the table's header and total cells, its
// rows' first cells, the chart's bars, axis and legend, and the style
// sheet's rules.
constexpr const char* kReadHtml = R"PY(
import json, re, sys
import xml.etree.ElementTree as ET
root = ET.fromstring(open(sys.argv[1], encoding='utf-8').read())
def text(e):
    return ''.join(e.itertext())
parent = {c: p for p in root.iter() for c in p}
table = root.find('.//table')
svg = root.find('.//svg')
rules, stack, pos = [], [], 0
css = root.find('.//style').text
for m in re.finditer(r'[{}]', css):
    body, pos = css[pos:m.start()], m.end()
    if m.group() == '{':
        stack.append(body.strip())
        continue
    head = stack.pop() if stack else ''
    if head.startswith('@'):
        continue
    decls = {}
    for d in body.split(';'):
        if ':' in d:
            k, v = d.split(':', 1)
            decls[k.strip()] = v.strip()
    rules.append({'media': stack[-1] if stack else '',
                  'selectors': [x.strip() for x in head.split(',')], 'decls': decls})
axis = [l for l in svg.iter('line') if l.get('class') == 'axis']
out = {
    'head': [text(c) for c in table.find('thead/tr')],
    'foot': [text(c) for c in table.find('tfoot/tr')],
    'body_rows': len(table.findall('tbody/tr')),
    'body_keys': [text(r[0]) for r in table.findall('tbody/tr')],
    'first_cell_classes': [(r[0].get('class') or '') for r in table.iter('tr')],
    'table_box_class': parent[table].get('class'),
    'svg': {k: svg.get(k) for k in ('width', 'height', 'viewBox')},
    'bars': [[r.get('data-series'), r.get('data-month'), float(r.get('data-value')),
              float(r.get('height')), float(r.get('y')), r.get('fill')]
             for r in svg.iter('rect') if r.get('data-series') is not None],
    'axis_y': [float(l.get('y1')) for l in axis],
    'legend': [[re.sub(r'^background:', '', li.find('span').get('style')), li.find('b').text]
               for li in root.iter('li')],
    'titles': len(list(svg.iter('title'))),
    'css': rules,
}
print(json.dumps(out))
)PY";

// The page `html` read by kReadHtml.
nlohmann::json ReadPage(const std::string& dir, const std::string& html) {
  testing::WriteFile(dir + "/read_html.py", kReadHtml);
  int status = 0;
  const std::string text =
      testing::Shell(testing::Python() + " " + dir + "/read_html.py " + html, &status);
  EXPECT_EQ(status, 0) << "the page is not well-formed";
  return status == 0 ? nlohmann::json::parse(text) : nlohmann::json::object();
}

// `ppto report ... --format html` of `budget` by `by`, read back.
nlohmann::json Report(const std::string& db, const char* budget, const char* by,
                      const std::string& dir) {
  const std::string html = dir + "/" + by + ".html";
  const testing::CommandResult r = RunUser(
      {"report", "--db", db, "--budget", budget, "--by", by, "--format", "html", "-o", html});
  EXPECT_EQ(r.code, kExitOk) << r.err;
  return r.code == kExitOk ? ReadPage(dir, html) : nlohmann::json::object();
}

nlohmann::json Json(const std::string& db, const char* budget, const char* by) {
  const testing::CommandResult r =
      RunUser({"report", "--db", db, "--budget", budget, "--by", by, "--format", "json"});
  EXPECT_EQ(r.code, kExitOk) << r.err;
  return r.code == kExitOk ? nlohmann::json::parse(r.out) : nlohmann::json::object();
}

// The declarations of the rules outside any @media block (media "") or inside
// the one named, for a selector that ends with `tail`, merged in order.
std::map<std::string, std::string> Style(const nlohmann::json& page, const std::string& tail,
                                         const std::string& media = "") {
  std::map<std::string, std::string> decls;
  for (const auto& rule : page["css"]) {
    if (rule["media"] != media) continue;
    for (const auto& sel : rule["selectors"]) {
      const std::string s = sel;
      if (s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0) {
        for (const auto& [k, v] : rule["decls"].items()) decls[k] = v;
      }
    }
  }
  return decls;
}

double Number(const std::string& shown) {
  std::string plain;
  for (char c : shown) {
    if (c != ',') plain += c;
  }
  return std::stod(plain);
}

TEST(Html, SelfContainedPageWithTheReportsTotals) {
  const std::string& db = testing::DemoDatabase();
  const std::string dir = testing::ScratchDir();
  const std::string html = dir + "/report.html";
  testing::CommandResult r = RunUser({"report", "--db", db, "--budget", kDemoBudget, "--by",
                                      "cost-center", "--format", "html", "-o", html});
  ASSERT_EQ(r.code, kExitOk) << r.err;
  const std::string page = testing::ReadFile(html);
  for (const char* outside :
       {"http:", "https:", "//", "<script", "<link", "src=", "url(", "@import", "<img"}) {
    EXPECT_EQ(page.find(outside), std::string::npos) << "refers outside itself: " << outside;
  }
  EXPECT_EQ(page.rfind("<!DOCTYPE html>\n", 0), 0u);

  const nlohmann::json got = ReadPage(dir, html);
  ASSERT_FALSE(got.empty());

  // The table is the cost-centre report.
  r = RunUser(
      {"report", "--db", db, "--budget", kDemoBudget, "--by", "cost-center", "--format", "json"});
  ASSERT_EQ(r.code, kExitOk) << r.err;
  const nlohmann::json by_cc = nlohmann::json::parse(r.out);
  const std::size_t months = by_cc["columns"].size();
  ASSERT_EQ(got["head"].size(), months + 2);
  EXPECT_EQ(got["head"][0], "Cost centre");
  EXPECT_EQ(got["head"][1], by_cc["columns"][0]);
  EXPECT_EQ(got["body_rows"], by_cc["rows"].size());
  ASSERT_EQ(got["foot"].size(), months + 2);
  EXPECT_EQ(got["foot"][0], "Total");
  for (std::size_t m = 0; m < months; ++m) {
    EXPECT_DOUBLE_EQ(Number(got["foot"][m + 1]), by_cc["totals"]["values"][m].get<double>()) << m;
  }
  EXPECT_DOUBLE_EQ(Number(got["foot"][months + 1]), by_cc["totals"]["total"].get<double>());
  EXPECT_NE(got["foot"][months + 1].get<std::string>().find(','), std::string::npos)
      << "amounts with thousands separators";

  // The chart stacks the concept report: one bar part per concept and month
  // with a value, each with its tooltip; heights proportional to values.
  r = RunUser({"report", "--db", db, "--budget", kDemoBudget, "--format", "json"});
  ASSERT_EQ(r.code, kExitOk) << r.err;
  const nlohmann::json by_concept = nlohmann::json::parse(r.out);
  std::map<std::pair<std::string, std::string>, double> want;
  for (const auto& row : by_concept["rows"]) {
    for (std::size_t m = 0; m < months; ++m) {
      const double v = row["values"][m].get<double>();
      if (v != 0) want[{row["key"], by_concept["columns"][m]}] = v;
    }
  }
  std::map<std::pair<std::string, std::string>, double> bars;
  double largest = 0, largest_height = 0;
  for (const auto& b : got["bars"]) {
    bars[{b[0], b[1]}] += b[2].get<double>();
    if (std::abs(b[2].get<double>()) > largest) {
      largest = std::abs(b[2].get<double>());
      largest_height = b[3].get<double>();
    }
  }
  for (const auto& b : got["bars"]) {
    EXPECT_NEAR(b[3].get<double>(), std::abs(b[2].get<double>()) / largest * largest_height, 0.002)
        << b;
  }
  EXPECT_EQ(bars, want);
  EXPECT_EQ(got["titles"], got["bars"].size());
}

// The page follows the window: the chart has no size of its own but scales to
// its box; the table scrolls in a box of its own with the header row and the
// key column held in place (the label column beside it where the window is
// wide enough), and nothing is wider than a narrow phone, so the page itself
// never scrolls sideways.
TEST(Html, PageFollowsTheWindow) {
  const std::string dir = testing::ScratchDir();
  const nlohmann::json page = Report(testing::DemoDatabase(), kDemoBudget, "concept", dir);
  ASSERT_FALSE(page.empty());

  EXPECT_EQ(page["svg"]["width"], nullptr) << "no fixed chart width";
  EXPECT_EQ(page["svg"]["height"], nullptr);
  std::istringstream box(
      page["svg"]["viewBox"].is_string() ? page["svg"]["viewBox"].get<std::string>() : "");
  double x = -1, y = -1, w = 0, h = 0;
  ASSERT_TRUE(box >> x >> y >> w >> h) << page["svg"];
  EXPECT_EQ(x, 0);
  EXPECT_EQ(y, 0);
  EXPECT_GT(w, 0);
  EXPECT_GT(h, 0);
  EXPECT_EQ(Style(page, "svg.chart")["width"], "100%");
  EXPECT_EQ(Style(page, "svg.chart")["height"], "auto");

  for (const auto& rule : page["css"]) {
    for (const char* prop : {"width", "min-width"}) {
      if (!rule["decls"].contains(prop)) continue;
      const std::string v = rule["decls"][prop];
      if (v.size() > 2 && v.compare(v.size() - 2, 2, "px") == 0) {
        EXPECT_LE(std::stod(v), 400) << rule;
      }
    }
  }

  ASSERT_TRUE(page["table_box_class"].is_string()) << "the table sits in a box of its own";
  const auto scroller = Style(page, "." + page["table_box_class"].get<std::string>());
  EXPECT_EQ(scroller.count("overflow") ? scroller.at("overflow") : "", "auto");
  EXPECT_TRUE(scroller.count("max-height"));

  for (const auto& c : page["first_cell_classes"]) EXPECT_EQ(c, "k") << "every row's key cell";
  const auto key = Style(page, " .k");
  EXPECT_EQ(key.count("position") ? key.at("position") : "", "sticky");
  EXPECT_EQ(key.count("left") ? key.at("left") : "", "0");
  const auto head = Style(page, "thead th");
  EXPECT_EQ(head.count("position") ? head.at("position") : "", "sticky");
  EXPECT_EQ(head.count("top") ? head.at("top") : "", "0");

  // The label column is held beside the key only on a wide window; on a
  // narrow one it would cover the numbers.
  EXPECT_FALSE(Style(page, " .l").count("position"));
  bool wide_label = false;
  for (const auto& rule : page["css"]) {
    const std::string media = rule["media"];
    if (media.rfind("@media (min-width:", 0) != 0) continue;
    const auto l = Style(page, " .l", media);
    wide_label = wide_label || (l.count("position") && l.at("position") == "sticky" &&
                                l.count("left") && l.at("left").rfind("calc(", 0) == 0);
  }
  EXPECT_TRUE(wide_label);
}

// The chart's colours: the eight of Okabe and Ito, in that order, cycling past
// eight series, in the bars and the legend alike. Negative values go down from
// the zero axis, positive ones up from it, in one stack per month.
TEST(Html, PaletteInOrderAndNegativeValuesBelowTheAxis) {
  const std::string dir = testing::ScratchDir();
  const std::string db = testing::EmptyDatabase(dir);
  {
    auto s = testing::NewSessionOnFile(db);
    testing::AddRow(*s, "PTO",
                    {{"PRESUPUESTO", "B1"}, {"FIV", "2024-01-01"}, {"FFV", "2024-02-29"}});
    // Ten concepts in January; in February two of them negative (-250 and
    // -100) among positive ones.
    for (int i = 1; i <= 10; ++i) {
      const std::string code = "C" + std::to_string(i / 10) + std::to_string(i % 10);
      testing::AddLedgerRow(*s, "B1", "E1", "CONCEPTOS", code, "2024", "01",
                            std::to_string(100 * i), "0", "");
    }
    testing::AddLedgerRow(*s, "B1", "E1", "CONCEPTOS", "C03", "2024", "02", "-250", "0", "");
    testing::AddLedgerRow(*s, "B1", "E1", "CONCEPTOS", "C05", "2024", "02", "400", "0", "");
    testing::AddLedgerRow(*s, "B1", "E1", "CONCEPTOS", "C07", "2024", "02", "-100", "0", "");
  }
  const nlohmann::json page = Report(db, "B1", "concept", dir);
  ASSERT_FALSE(page.empty());

  const std::vector<std::string> okabe_ito = {"#E69F00", "#56B4E9", "#009E73", "#F0E442",
                                              "#0072B2", "#D55E00", "#CC79A7", "#000000"};
  ASSERT_EQ(page["legend"].size(), 10u);
  for (std::size_t i = 0; i < 10; ++i) {
    const std::string code = "C" + std::to_string((i + 1) / 10) + std::to_string((i + 1) % 10);
    EXPECT_EQ(page["legend"][i][0], okabe_ito[i % 8]) << i;
    EXPECT_EQ(page["legend"][i][1], code) << i;
    for (const auto& b : page["bars"]) {
      if (b[0] == code) {
        EXPECT_EQ(b[5], okabe_ito[i % 8]) << b;
      }
    }
  }

  ASSERT_EQ(page["axis_y"].size(), 1u) << "the zero axis is drawn";
  const double axis = page["axis_y"][0];
  double up_from_axis = 0, down_from_axis = 0, lowest = axis, feb_negative = 0;
  for (const auto& b : page["bars"]) {
    const double v = b[2], height = b[3], top = b[4];
    ASSERT_GT(height, 0) << b;
    if (v < 0) {
      EXPECT_GE(top, axis - 1e-3) << "below the axis: " << b;
      lowest = std::max(lowest, top + height);
      if (std::abs(top - axis) < 1e-3) ++down_from_axis;
      feb_negative += v;
    } else {
      EXPECT_LE(top + height, axis + 1e-3) << "above the axis: " << b;
      if (std::abs(top + height - axis) < 1e-3) ++up_from_axis;
    }
  }
  EXPECT_EQ(feb_negative, -350);
  EXPECT_EQ(up_from_axis, 2) << "one stack per month rises from the axis";
  EXPECT_EQ(down_from_axis, 1) << "February's negative parts hang from the axis";
  // The negative stack reaches -350: 350/400 of February's positive bar
  // (C05's 400 alone).
  for (const auto& b : page["bars"]) {
    if (b[0] == "C05" && b[1] == "2024-02") {
      EXPECT_NEAR(lowest - axis, b[3].get<double>() * 350 / 400, 0.01);
    }
  }
}

// By office the table holds only the office items, and the chart shows those
// same rows: its series are the table's rows, its bars their values (an office
// closing a position below the axis).
TEST(Html, ByOfficeChartsTheOfficeRows) {
  const std::string& db = testing::DemoDatabase();
  const std::string dir = testing::ScratchDir();
  const nlohmann::json page = Report(db, kDemoBudget, "office", dir);
  ASSERT_FALSE(page.empty());
  const nlohmann::json want = Json(db, kDemoBudget, "office");
  ASSERT_FALSE(want.empty());

  std::vector<std::string> keys;
  std::map<std::pair<std::string, std::string>, double> values;
  for (const auto& row : want["rows"]) {
    keys.push_back(row["key"]);
    for (std::size_t m = 0; m < want["columns"].size(); ++m) {
      if (row["values"][m] != 0) values[{row["key"], want["columns"][m]}] = row["values"][m];
    }
  }
  ASSERT_GE(keys.size(), 2u);
  EXPECT_EQ(page["body_keys"], keys);
  std::vector<std::string> legend;
  for (const auto& l : page["legend"]) legend.push_back(l[1]);
  EXPECT_EQ(legend, keys);
  std::map<std::pair<std::string, std::string>, double> bars;
  bool negative = false;
  for (const auto& b : page["bars"]) {
    bars[{b[0], b[1]}] += b[2].get<double>();
    if (b[2] < 0) {
      negative = true;
      EXPECT_GE(b[4].get<double>(), page["axis_y"][0].get<double>() - 1e-3) << b;
    }
  }
  EXPECT_EQ(bars, values);
  EXPECT_TRUE(negative) << "the demo closes a position";
}

}  // namespace
}  // namespace ppto
