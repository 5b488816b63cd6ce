// The html report: one self-contained page that any XML parser reads, whose
// table and chart carry the report's own numbers.
#include <gtest/gtest.h>

#include <map>
#include <nlohmann/json.hpp>

#include "report_fixture.h"

namespace ppto {
namespace {

using testing::RunUser;

// Parses the page as XML (the strictest reading: every element closed, no
// undeclared entity), then lists the table's header and total cells, the
// number of body rows and the chart's bars.
constexpr const char* kReadHtml = R"PY(
import json, sys
import xml.etree.ElementTree as ET
root = ET.fromstring(open(sys.argv[1], encoding='utf-8').read())
def text(e):
    return ''.join(e.itertext())
table = root.find('.//table')
svg = root.find('.//svg')
out = {
    'head': [text(c) for c in table.find('thead/tr')],
    'foot': [text(c) for c in table.find('tfoot/tr')],
    'body_rows': len(table.findall('tbody/tr')),
    'bars': [[r.get('data-concept'), r.get('data-month'), float(r.get('data-value')),
              float(r.get('height'))] for r in svg.iter('rect') if r.get('data-concept') is not None],
    'titles': len(list(svg.iter('title'))),
}
print(json.dumps(out))
)PY";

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

  testing::WriteFile(dir + "/read_html.py", kReadHtml);
  int status = 0;
  const std::string text =
      testing::Shell(testing::Python() + " " + dir + "/read_html.py " + html, &status);
  ASSERT_EQ(status, 0) << "the page is not well-formed";
  const nlohmann::json got = nlohmann::json::parse(text);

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

}  // namespace
}  // namespace ppto
