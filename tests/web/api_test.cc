// The web workspace's API against the command line on the demo budget: every
// number the page shows is the one `ppto report`, `ppto compare` and `ppto
// explain` give.
#include <gtest/gtest.h>

#include <cmath>
#include <map>

#include <numeric>
#include <set>
#include <sstream>

#include "data/storage/database.h"
#include "host/commands.h"
#include "service/run_record.h"
#include "web/jobs.h"
#include "support/cli.h"
#include "web_fixture.h"

namespace ppto::testing {
namespace {

using nlohmann::json;

// All tests of this suite share one server and one planner's browser, opened once: they only send
// GET requests, so none can change what another reads. The expected values come from the command
// line run on the same database, not from numbers written here.
class WebApi : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    server_ = new TestServer(DemoDatabase());
    // The browser needs the running server, so it comes second. release() leaves it as a raw
    // pointer, which TearDownTestSuite deletes before the server it talks to.
    browser_ = PlannerBrowser(*server_).release();
  }
  static void TearDownTestSuite() {
    delete browser_;
    delete server_;
  }
  static const std::string& db() { return DemoDatabase(); }
  static Browser& browser() { return *browser_; }

  static TestServer* server_;
  static Browser* browser_;
};
TestServer* WebApi::server_ = nullptr;
Browser* WebApi::browser_ = nullptr;

TEST_F(WebApi, PivotIsTheReportsJsonInEveryDimensionAndMeasure) {
  for (const char* by : {"concept", "month", "employee", "cost-center", "office"}) {
    for (const char* measure : {"value", "hours", "headcount"}) {
      SCOPED_TRACE(std::string(by) + "/" + measure);
      const CommandResult cli = RunUser({"report", "--db", db(), "--budget", kDemoBudget, "--by",
                                         by, "--measure", measure, "--format", "json"});
      ASSERT_EQ(cli.code, 0) << cli.err;
      auto r = browser().Get(std::string("/api/budgets/") + kDemoBudget + "/pivot?by=" + by +
                             "&measure=" + measure);
      ASSERT_TRUE(r);
      EXPECT_EQ(r->status, 200);
      EXPECT_EQ(r->body, cli.out);
    }
  }
}

// An employee's page lists the budget's planned events for them, and the
// budget's checks are `ppto check`'s.
TEST_F(WebApi, EmployeeEventsAndTheBudgetsChecks) {
  const json leaver = browser().GetJson(std::string("/api/budgets/") + kDemoBudget +
                                        "/employees/E000013");
  ASSERT_EQ(leaver["events"].size(), 1u);
  EXPECT_EQ(leaver["events"][0]["event"], "RETIRO");
  EXPECT_EQ(leaver["events"][0]["from"], "2027-09-30");
  const json plain = browser().GetJson(std::string("/api/budgets/") + kDemoBudget +
                                       "/employees/E000006");
  EXPECT_TRUE(plain["events"].empty());

  const json cli = CliJson({"check", "--db", db(), "--budget", kDemoBudget, "--format", "json"});
  const json web = browser().GetJson(std::string("/api/budgets/") + kDemoBudget + "/check");
  EXPECT_EQ(web["warnings"], cli["warnings"]);
  bool names_the_leaver = false;
  for (const json& w : web["warnings"]) {
    names_the_leaver = names_the_leaver || (w["kind"] == "leaver" && w["subject"] == "E000013");
  }
  EXPECT_TRUE(names_the_leaver);
}

TEST_F(WebApi, BudgetsCarryTheReportsTotalsAndRowCounts) {
  const json list = browser().GetJson("/api/budgets")["budgets"];
  // The size is asserted first because the loop below would pass without checking anything on an
  // empty list.
  ASSERT_EQ(list.size(), 2u);
  for (const json& b : list) {
    const json cli = CliJson({"report", "--db", db(), "--budget", b["code"], "--format", "json"});
    EXPECT_EQ(b["total"], cli["totals"]["total"]) << b["code"];
    EXPECT_EQ(b["rows"], cli["ledger_rows"]) << b["code"];
    EXPECT_EQ(b["description"], cli["description"]);
    EXPECT_EQ(b["first"], "2027-01-01");
  }
}

TEST_F(WebApi, ComparisonIsTheCompareCommandsJson) {
  // Two comparisons are made: budget with budget in the default measure, and budget with actual
  // figures in hours. In the URL a= and b= stand for the two --budget options in their order, and
  // actual=1 for --actual.
  const CommandResult two = RunUser({"compare", "--db", db(), "--budget", kDemoBudget, "--budget",
                                     kDemoBudgetScenario, "--format", "json"});
  ASSERT_EQ(two.code, 0) << two.err;
  auto r = browser().Get(std::string("/api/compare?a=") + kDemoBudget + "&b=" + kDemoBudgetScenario);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->body, two.out);

  const CommandResult paid = RunUser({"compare", "--db", db(), "--budget", kDemoBudget, "--actual",
                                      "--measure", "hours", "--format", "json"});
  ASSERT_EQ(paid.code, 0) << paid.err;
  r = browser().Get(std::string("/api/compare?a=") + kDemoBudget + "&actual=1&measure=hours");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->body, paid.out);

  EXPECT_EQ(browser().GetJson("/api/compare?a=" + std::string(kDemoBudget), 400)["error"],
            "compare takes a= and b= (two budgets), or a= and actual=1");
  EXPECT_TRUE(browser().GetJson("/api/compare?a=NOPE&b=" + std::string(kDemoBudget), 404)
                  .contains("error"));
}

// The grid of two dimensions adds up as the report of each does alone, its
// filters keep the rows they name, and a query it cannot answer is a 400.
TEST_F(WebApi, GridOfTwoDimensionsAddsUpToEachDimensionsReport) {
  auto report = [&](const char* by, const char* measure) {
    return CliJson({"report", "--db", db(), "--budget", kDemoBudget, "--by", by, "--measure",
                    measure, "--format", "json"});
  };
  auto totals = [](const json& rows, const char* key, const char* total) {
    std::map<std::string, double> out;
    for (const json& r : rows) out[r[key].get<std::string>()] = r[total].get<double>();
    return out;
  };
  auto near = [](const std::map<std::string, double>& a, const std::map<std::string, double>& b) {
    if (a.size() != b.size()) return false;
    for (const auto& [k, v] : a) {
      if (!b.count(k) || std::abs(b.at(k) - v) > 0.5) return false;
    }
    return true;
  };
  const std::string grid = std::string("/api/budgets/") + kDemoBudget + "/grid";
  const json by_concept = report("concept", "value");
  const json by_center = report("cost-center", "value");

  // Concept by month is the concept report, cell by cell.
  const json months = browser().GetJson(grid + "?rows=concept&columns=month");
  EXPECT_EQ(months["column_keys"], by_concept["columns"]);
  ASSERT_EQ(months["lines"].size(), by_concept["rows"].size());
  for (std::size_t r = 0; r < months["lines"].size(); ++r) {
    EXPECT_EQ(months["lines"][r]["key"], by_concept["rows"][r]["key"]);
    EXPECT_EQ(months["lines"][r]["label"], by_concept["rows"][r]["label"]);
    for (std::size_t c = 0; c < months["column_keys"].size(); ++c) {
      EXPECT_NEAR(months["lines"][r]["values"][c].get<double>(),
                  by_concept["rows"][r]["values"][c].get<double>(), 0.5);
    }
  }
  EXPECT_EQ(months["ledger_rows"], by_concept["ledger_rows"]);

  // Concept by cost centre: its rows are the concept report's totals, its
  // columns the cost-centre report's.
  const json two = browser().GetJson(grid + "?rows=concept&columns=cost-center");
  EXPECT_TRUE(near(totals(two["lines"], "key", "total"), totals(by_concept["rows"], "key", "total")));
  std::map<std::string, double> columns;
  for (std::size_t c = 0; c < two["column_keys"].size(); ++c) {
    columns[two["column_keys"][c]] = two["totals"]["values"][c];
  }
  EXPECT_TRUE(near(columns, totals(by_center["rows"], "key", "total")));
  EXPECT_NEAR(two["totals"]["total"].get<double>(), by_concept["totals"]["total"].get<double>(), 0.5);

  // Filters: two concepts keep those rows; a cost centre keeps its own sum.
  const json two_concepts = browser().GetJson(grid + "?rows=concept&columns=none&where.concept=0010,0050");
  std::map<std::string, double> wanted = totals(by_concept["rows"], "key", "total");
  std::erase_if(wanted, [](const auto& kv) { return kv.first != "0010" && kv.first != "0050"; });
  EXPECT_TRUE(near(totals(two_concepts["lines"], "key", "total"), wanted));
  const std::string center = by_center["rows"][0]["key"];
  const json one_center = browser().GetJson(grid + "?rows=employee&columns=concept&where.cost-center=" +
                                            UrlEncoded(center));
  EXPECT_NEAR(one_center["totals"]["total"].get<double>(),
              by_center["rows"][0]["total"].get<double>(), 0.5);

  // Hours add up as the report's.
  EXPECT_NEAR(browser().GetJson(grid + "?rows=month&columns=none&measure=hours")["totals"]["total"].get<double>(),
              report("concept", "hours")["totals"]["total"].get<double>(), 0.01);

  for (const char* bad : {"?rows=nothing", "?rows=concept&columns=concept", "?where.month=2027-01",
                          "?measure=headcount", "?measure=pounds"}) {
    EXPECT_TRUE(browser().GetJson(grid + bad, 400).contains("error")) << bad;
  }
  EXPECT_TRUE(browser().GetJson("/api/budgets/NOPE/grid", 404).contains("error"));
}

// A grid a kept pivot holds (a pivot's dimension by month, or by nothing,
// unfiltered) is that pivot's, and the same as the grid summed from the
// ledger (as a filter that keeps every concept has it summed).
TEST_F(WebApi, GridsFromKeptPivotsAreTheLedgersGrids) {
  const std::string grid = std::string("/api/budgets/") + kDemoBudget + "/grid?rows=";
  std::string every;
  const json concepts = browser().GetJson(grid + "concept&columns=none&where.concept=");
  for (const json& l : concepts["lines"]) {
    every += (every.empty() ? "" : ",") + l["key"].get<std::string>();
  }
  for (const char* rows : {"concept", "employee", "cost-center", "office"}) {
    for (const char* columns : {"month", "none"}) {
      for (const char* measure : {"value", "hours"}) {
        const std::string query =
            grid + rows + "&columns=" + columns + "&measure=" + measure;
        const json kept = browser().GetJson(query);
        const json summed = browser().GetJson(query + "&where.concept=" + every);
        EXPECT_EQ(kept["column_keys"], summed["column_keys"]) << query;
        EXPECT_EQ(kept["column_labels"], summed["column_labels"]) << query;
        EXPECT_EQ(kept["ledger_rows"], summed["ledger_rows"]) << query;
        ASSERT_EQ(kept["lines"].size(), summed["lines"].size()) << query;
        for (std::size_t r = 0; r < kept["lines"].size(); ++r) {
          const json& a = kept["lines"][r];
          const json& b = summed["lines"][r];
          EXPECT_EQ(a["key"], b["key"]) << query;
          EXPECT_EQ(a["label"], b["label"]) << query << " " << a["key"];
          ASSERT_EQ(a["values"].size(), b["values"].size()) << query;
          for (std::size_t c = 0; c < a["values"].size(); ++c) {
            EXPECT_NEAR(a["values"][c].get<double>(), b["values"][c].get<double>(), 0.01) << query;
          }
        }
        EXPECT_NEAR(kept["totals"]["total"].get<double>(), summed["totals"]["total"].get<double>(),
                    0.01)
            << query;
      }
    }
  }
  // The pivot's numbers exactly: the budget page's grid and headline agree.
  const json pivot = browser().GetJson(std::string("/api/budgets/") + kDemoBudget + "/pivot?by=concept");
  EXPECT_EQ(browser().GetJson(grid + "concept&columns=month")["totals"]["total"],
            pivot["totals"]["total"]);
}

// The values a filter picks from come a page at a time: the pages, read one
// after another, are the whole list in its order; a search keeps the values
// whose code or name holds it, letter case and accents aside.
TEST_F(WebApi, GridLinesComeInPagesAndSearches) {
  const std::string grid = std::string("/api/budgets/") + kDemoBudget +
                           "/grid?rows=employee&columns=none&where.concept=0001";
  const json all = browser().GetJson(grid);
  ASSERT_GT(all["lines"].size(), 7u);
  json paged = json::array();
  for (std::size_t offset = 0;; offset += 7) {
    const json page = browser().GetJson(grid + "&limit=7&offset=" + std::to_string(offset));
    EXPECT_EQ(page["count"], all["lines"].size());
    EXPECT_EQ(page["offset"], std::min(offset, all["lines"].size()));
    EXPECT_EQ(page["totals"], all["totals"]);  // always the whole grid's
    if (page["lines"].empty()) break;
    for (const json& line : page["lines"]) paged.push_back(line);
  }
  EXPECT_EQ(paged, all["lines"]);

  // A name, however spelt, finds the same employees, each of that name.
  const json lopez = browser().GetJson(grid + "&limit=50&q=" + UrlEncoded("L\u00f3pez"));
  ASSERT_GT(lopez["count"].get<int>(), 0);
  for (const json& l : lopez["lines"]) {
    EXPECT_NE(l["label"].get<std::string>().find("L\u00f3pez"), std::string::npos) << l.dump();
  }
  for (const char* spelt : {"lopez", "LOPEZ", "L\u00d3PEZ"}) {
    EXPECT_EQ(browser().GetJson(grid + "&limit=50&q=" + UrlEncoded(spelt))["lines"], lopez["lines"])
        << spelt;
  }
  // Part of a code.
  const json& someone = all["lines"][3];
  const std::string code = someone["key"];
  const json by_code = browser().GetJson(grid + "&limit=50&q=" + code.substr(1));
  EXPECT_EQ(by_code["count"], 1);
  EXPECT_EQ(by_code["lines"][0]["key"], code);
  EXPECT_EQ(browser().GetJson(grid + "&limit=5&q=nobody-is-called-this")["count"], 0);

  for (const char* bad : {"&limit=0", "&limit=1001", "&limit=x", "&limit=5&offset=-1"}) {
    EXPECT_TRUE(browser().GetJson(grid + bad, 400).contains("error")) << bad;
  }
}

// The drill-down: a concept's employees add up to the concept's row of the
// pivot, an employee's rows add up to the employee's row, and a search finds
// the employee by code and by name.
TEST_F(WebApi, DrillDownAddsUpToThePivotRows) {
  const json by_concept =
      CliJson({"report", "--db", db(), "--budget", kDemoBudget, "--by", "concept", "--format", "json"});
  const json by_employee =
      CliJson({"report", "--db", db(), "--budget", kDemoBudget, "--by", "employee", "--format", "json"});
  auto row_of = [](const json& pivot, const std::string& key) {
    for (const json& r : pivot["rows"]) {
      if (r["key"] == key) return r;
    }
    return json();
  };
  const std::string base = std::string("/api/budgets/") + kDemoBudget;
  for (const char* c : {"0001", "0010", "0050"}) {
    const json list = browser().GetJson(base + "/employees?concept=" + c)["employees"];
    ASSERT_FALSE(list.empty()) << c;
    double sum = 0;
    for (const json& e : list) sum += e["total"].get<double>();
    EXPECT_DOUBLE_EQ(sum, row_of(by_concept, c)["total"].get<double>()) << c;
  }

  const json employee = browser().GetJson(base + "/employees/E000006");
  const json pivot_row = row_of(by_employee, "E000006");
  ASSERT_FALSE(pivot_row.is_null());
  EXPECT_DOUBLE_EQ(employee["totals"]["total"].get<double>(), pivot_row["total"].get<double>());
  EXPECT_EQ(employee["name"], pivot_row["label"]);
  ASSERT_EQ(employee["columns"], by_employee["columns"]);
  for (std::size_t m = 0; m < employee["columns"].size(); ++m) {
    EXPECT_DOUBLE_EQ(employee["totals"]["values"][m].get<double>(),
                     pivot_row["values"][m].get<double>());
  }

  const std::string name = pivot_row["label"];
  for (const std::string& q : {std::string("e000006"), name.substr(0, name.find(' ')) }) {
    const json found = browser().GetJson(base + "/employees?q=" + UrlEncoded(q))["employees"];
    bool has = false;
    for (const json& e : found) has = has || e["code"] == "E000006";
    EXPECT_TRUE(has) << q;
  }
  EXPECT_TRUE(browser().GetJson(base + "/employees?q=nobody-is-called-this")["employees"].empty());
  // Letter case and accents aside: every spelling finds the same people.
  const json lopez = browser().GetJson(base + "/employees?q=" + UrlEncoded("L\u00f3pez"))["employees"];
  ASSERT_FALSE(lopez.empty());
  for (const char* spelt : {"lopez", "LOPEZ", "L\u00d3PEZ"}) {
    EXPECT_EQ(browser().GetJson(base + "/employees?q=" + UrlEncoded(spelt))["employees"], lopez)
        << spelt;
  }
  EXPECT_TRUE(browser().GetJson(base + "/employees/NOBODY", 404).contains("error"));
  EXPECT_TRUE(browser().GetJson("/api/budgets/NOPE/employees/E000006", 404).contains("error"));
}

// A list that can hold every employee comes a page at a time, sorted on the
// server, with the count and total of all that match.
TEST_F(WebApi, DrillDownsArePagedAndSortedOnTheServer) {
  const std::string base = std::string("/api/budgets/") + kDemoBudget + "/employees";
  for (const std::string& list : {base + "?concept=0001", base + "?q=e0000"}) {
    const json all = browser().GetJson(list + "&sort=code&limit=1000");
    const int count = all["count"];
    ASSERT_GT(count, 7) << list;
    ASSERT_EQ(all["employees"].size(), static_cast<std::size_t>(count)) << list;
    double total = 0;
    for (const json& e : all["employees"]) total += e["total"].get<double>();
    EXPECT_DOUBLE_EQ(all["total"].get<double>(), total) << list;
    for (std::size_t i = 1; i < all["employees"].size(); ++i) {
      EXPECT_LT(all["employees"][i - 1]["code"], all["employees"][i]["code"]) << list;
    }
    // Pages of 7 by value, the largest first, put back together are every row.
    std::vector<json> pages;
    for (int offset = 0; offset < count; offset += 7) {
      const json page = browser().GetJson(list + "&limit=7&offset=" + std::to_string(offset));
      EXPECT_EQ(page["count"], count);
      EXPECT_DOUBLE_EQ(page["total"].get<double>(), total);
      EXPECT_EQ(page["employees"].size(), static_cast<std::size_t>(std::min(7, count - offset)));
      for (const json& e : page["employees"]) pages.push_back(e);
    }
    ASSERT_EQ(pages.size(), static_cast<std::size_t>(count));
    for (std::size_t i = 1; i < pages.size(); ++i) {
      EXPECT_GE(pages[i - 1]["total"].get<double>(), pages[i]["total"].get<double>()) << list;
    }
    std::set<std::string> codes;
    for (const json& e : pages) codes.insert(e["code"].get<std::string>());
    EXPECT_EQ(codes.size(), pages.size()) << list;
    EXPECT_TRUE(browser().GetJson(list + "&offset=100000")["employees"].empty());
  }
  // A search within a concept counts and sums only what it finds.
  const json one = browser().GetJson(base + "?concept=0001&q=E000006");
  ASSERT_EQ(one["count"], 1);
  EXPECT_EQ(one["employees"][0]["code"], "E000006");
  EXPECT_DOUBLE_EQ(one["total"].get<double>(), one["employees"][0]["total"].get<double>());
  for (const char* bad : {"?limit=0", "?limit=1001", "?offset=-1", "?sort=name", "?limit=1e3"}) {
    EXPECT_TRUE(browser().GetJson(base + bad, 400).contains("error")) << bad;
  }
}

// "Why" is `ppto explain`: the same trace lines per concept and the same
// values, and nothing stored changes.
TEST_F(WebApi, WhyIsTheExplanationAndStoresNothing) {
  const std::string base = std::string("/api/budgets/") + kDemoBudget + "/employees/E000006";
  const json before = browser().GetJson(std::string("/api/budgets/") + kDemoBudget + "/pivot");
  const json why = browser().GetJson(base + "/why?concept=0001");
  ASSERT_EQ(why["concepts"].size(), 1u);
  const json& c = why["concepts"][0];
  EXPECT_EQ(c["concept"], "0001");
  EXPECT_FALSE(c["lines"].empty());

  int status = 0;
  const std::string cli = Shell(std::string(PPTO_CLI_PATH) + " explain --db " + ShellQuoted(db()) +
                                    " --budget " + kDemoBudget +
                                    " --employee E000006 --concept 0001",
                                &status);
  ASSERT_EQ(status, 0);
  std::string expected_lines;
  std::istringstream in(cli);
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("  | ", 0) == 0) expected_lines += line.substr(4) + "\n";
  }
  std::string got_lines;
  for (const json& l : c["lines"]) got_lines += l.get<std::string>() + "\n";
  EXPECT_EQ(got_lines, expected_lines);
  EXPECT_NE(cli.find("total " + Num(c["total"].get<double>())), std::string::npos) << cli;
  // The formula lines are the command's, above its trace.
  ASSERT_FALSE(c["formulas"].empty());
  const std::string formula = c["formulas"][0]["text"].get<std::string>();
  EXPECT_EQ(formula.rfind("0001 ", 0), 0u) << formula;
  EXPECT_LT(cli.find("  " + formula + "\n"), cli.find("  | ")) << cli;

  const json all = browser().GetJson(base + "/why");
  EXPECT_GT(all["concepts"].size(), 1u);
  EXPECT_FALSE(all["salary"].empty());
  EXPECT_EQ(browser().GetJson(std::string("/api/budgets/") + kDemoBudget + "/pivot"), before);
  EXPECT_TRUE(browser().GetJson(base + "/why?concept=9999", 404).contains("error"));
}

TEST_F(WebApi, DownloadsAreTheReportsFiles) {
  const std::string base = std::string("/api/budgets/") + kDemoBudget + "/export";
  // Both text formats are compared whole with the command's output. The file name is made of
  // budget, dimension and format: for csv it is PPTO2027-cost-center.csv.
  for (const char* format : {"csv", "html"}) {
    const CommandResult cli = RunUser({"report", "--db", db(), "--budget", kDemoBudget, "--by",
                                       "cost-center", "--format", format});
    ASSERT_EQ(cli.code, 0) << cli.err;
    auto r = browser().Get(base + "?by=cost-center&format=" + format);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 200);
    EXPECT_EQ(r->body, cli.out) << format;
    EXPECT_EQ(r->get_header_value("Content-Disposition"),
              std::string("attachment; filename=\"PPTO2027-cost-center.") + format + "\"");
  }
#ifdef PPTO_HAVE_XLSXWRITER
  // Of the workbook only the status and the first two bytes are checked, and only in builds with
  // the xlsx library. An unknown format, below, is refused in every build.
  auto x = browser().Get(base + "?format=xlsx");
  ASSERT_TRUE(x);
  EXPECT_EQ(x->status, 200);
  EXPECT_EQ(x->body.substr(0, 2), "PK");  // a zip container
#endif
  EXPECT_EQ(browser().GetJson(base + "?format=pdf", 400)["error"], "format is csv, xlsx or html");
}

// Writers: runs and scenarios, each on a database of its own.
class WebWrites : public ::testing::Test {
 protected:
  void SetUp() override { db_ = NewDemoDatabase(ScratchDir(), 30); }
  std::string db_;
};

// The server keeps its pivots, and shows a budget as it is stored now: after
// a run of the command line (another process), a run of its own and a
// scenario, its pivots and comparisons are the command line's.
TEST_F(WebWrites, KeptPivotsFollowEveryRunAndScenario) {
  TestServer server(db_);
  auto browser = PlannerBrowser(server);
  auto same_as_cli = [&](const std::string& budget, const std::string& by) {
    const json web = browser->GetJson("/api/budgets/" + budget + "/pivot?by=" + by);
    EXPECT_EQ(web, CliJson({"report", "--db", db_, "--budget", budget, "--by", by, "--format",
                            "json"}))
        << budget << " by " << by;
    // A grid of two dimensions, kept too, follows the same changes.
    const json grid = browser->GetJson("/api/budgets/" + budget + "/grid?rows=concept&columns=cost-center");
    EXPECT_NEAR(grid["totals"]["total"].get<double>(), web["totals"]["total"].get<double>(), 0.5)
        << budget;
    return web["totals"]["total"];
  };
  auto raise = [&](const char* factor) {
    auto s = NewSessionOnFile(db_);
    Exec(*s, std::string("UPDATE PTOV SET FACTOR = ") + factor +
                 " WHERE PORESTRUCTURA = '0' AND PRESUPUESTO = '" + kDemoBudget + "'");
  };
  const json first = same_as_cli(kDemoBudget, "concept");
  same_as_cli(kDemoBudget, "cost-center");
  raise("9");
  EXPECT_EQ(same_as_cli(kDemoBudget, "concept"), first);  // nothing stored has changed

  const CliResult run = RunCli({"run", "--db", db_, "--budget", kDemoBudget, "--yes"});
  ASSERT_EQ(run.exit_code, 0) << run.err;
  const json after_cli = same_as_cli(kDemoBudget, "concept");
  EXPECT_NE(after_cli, first);
  same_as_cli(kDemoBudget, "cost-center");

  raise("2");
  auto started = browser->Post("/api/runs", {{"budget", kDemoBudget}});
  ASSERT_TRUE(started);
  ASSERT_EQ(started->status, 202) << started->body;
  const auto done = server.server->jobs().WaitUntilDone(json::parse(started->body)["id"]);
  ASSERT_TRUE(done);
  ASSERT_EQ(done->state, "stored") << done->error;
  EXPECT_NE(same_as_cli(kDemoBudget, "concept"), after_cli);

  auto made = browser->Post("/api/scenarios", {{"from", kDemoBudget}, {"to", "KEPT1"},
                                               {"raise", 20}, {"run", true}});
  ASSERT_TRUE(made);
  ASSERT_EQ(made->status / 100, 2) << made->body;
  const json scenario = json::parse(made->body);
  const auto ran = server.server->jobs().WaitUntilDone(scenario["run"]);
  ASSERT_TRUE(ran);
  ASSERT_EQ(ran->state, "stored") << ran->error;
  same_as_cli("KEPT1", "concept");
  EXPECT_EQ(browser->GetJson(std::string("/api/compare?a=") + kDemoBudget + "&b=KEPT1"),
            CliJson({"compare", "--db", db_, "--budget", kDemoBudget, "--budget", "KEPT1",
                     "--format", "json"}));
}

// Writers that leave no run record, in another process: an import into the
// ledger and a scenario deleted and made again under its code. The kept
// pivots show what is stored after each.
TEST_F(WebWrites, KeptPivotsFollowAnImportAndAScenarioOfAnotherProcess) {
  TestServer server(db_);
  auto browser = PlannerBrowser(server);
  auto pivot = [&](const std::string& budget) {
    const json web = browser->GetJson("/api/budgets/" + budget + "/pivot?by=concept");
    EXPECT_EQ(web, CliJson({"report", "--db", db_, "--budget", budget, "--by", "concept",
                            "--format", "json"}))
        << budget;
    return web["totals"]["total"].get<double>();
  };
  const double before = pivot(kDemoBudget);
  EXPECT_EQ(pivot(kDemoBudget), before);

  const std::string csv = ScratchDir() + "/PTOM.csv";
  WriteFile(csv, std::string("PRESUPUESTO,CONSECUTIVO,ANO,MES,EMPLEADO,CONCEPTO,VALORP\n") +
                     kDemoBudget + ",IMPORTED1,2027,3,E000001,0001,12345\n");
  const CliResult imported = RunCli({"import", "--db", db_, csv});
  ASSERT_EQ(imported.exit_code, 0) << imported.err;
  EXPECT_EQ(pivot(kDemoBudget), before + 12345);

  // Made by the command line, read here, deleted by a second server and made
  // again from a source with another raise: no run of it in between.
  const std::vector<std::string> make = {"scenario", "--db", db_, "--from", kDemoBudget,
                                         "--to", "ELSEWHERE", "--description", "same"};
  ASSERT_EQ(RunCli(make).exit_code, 0);
  ASSERT_EQ(RunCli({"run", "--db", db_, "--budget", "ELSEWHERE", "--yes"}).exit_code, 0);
  EXPECT_GT(pivot("ELSEWHERE"), 0);
  {
    TestServer other(db_);
    auto planner = PlannerBrowser(other);
    auto deleted = planner->Post("/api/scenarios/ELSEWHERE/delete", {{"confirm", "ELSEWHERE"}});
    ASSERT_TRUE(deleted);
    ASSERT_EQ(deleted->status, 200) << deleted->body;
  }
  ASSERT_EQ(RunCli(make).exit_code, 0);
  EXPECT_EQ(pivot("ELSEWHERE"), 0);  // made again, never run: no rows
}

// A run is a job that goes on without its page: a second run of the budget
// gets 409 meanwhile, a closed event stream does not stop it, and the stored
// budget is the one the command line reports.
TEST_F(WebWrites, RunIsAJobThatOutlivesItsPageAndTakesItsTurn) {
  TestServer server(db_);
  auto browser = PlannerBrowser(server);
  // Declared last, so it is destroyed first: if an assertion ends the test early, the budget is
  // released before the server goes, and no run is left waiting for it.
  HeldBudget held(db_, kDemoBudget);

  auto started = browser->Post("/api/runs", {{"budget", kDemoBudget}});
  ASSERT_TRUE(started);
  // The run cannot get on while the budget is held, yet the request is answered with 202 and an
  // id. This also makes the 409 below certain: the first run cannot have ended in between.
  ASSERT_EQ(started->status, 202) << started->body;
  const std::string id = json::parse(started->body)["id"];
  auto again = browser->Post("/api/runs", {{"budget", kDemoBudget}});
  ASSERT_TRUE(again);
  EXPECT_EQ(again->status, 409);
  EXPECT_EQ(json::parse(again->body)["error"], "budget PPTO2027 is already running");

  {
    // A page watches the first event, then goes away.
    Browser page(server.port());
    ASSERT_TRUE(page.OpenToken(server.token()));
    std::string seen;
    // The callback gathers the stream and returns false at the first blank line, which ends an
    // event, and that closes the connection. The run is still held, so this first event must be a
    // progress event and not the end.
    page.Stream("/api/runs/" + id + "/events", [&](const char* data, size_t n) {
      seen.append(data, n);
      return seen.find("\n\n") == std::string::npos;  // close after one event
    });
    EXPECT_EQ(seen.rfind("event: progress\ndata: ", 0), 0u) << seen;
  }
  // Only now can the run go on, when the page that watched it is gone.
  held.Release();
  const std::optional<JobState> done = server.server->jobs().WaitUntilDone(id);
  ASSERT_TRUE(done);
  EXPECT_EQ(done->state, "stored") << done->error;

  const json job = browser->GetJson("/api/runs/" + id);
  EXPECT_EQ(job["state"], "stored");
  EXPECT_EQ(job["progress"]["share"], 100.0);
  const json cli = CliJson({"report", "--db", db_, "--budget", kDemoBudget, "--format", "json"});
  EXPECT_EQ(job["rows"], cli["ledger_rows"]);
  EXPECT_EQ(job["log"].back().get<std::string>().rfind("run stored from the web workspace in ", 0), 0u);
  const json budgets = browser->GetJson("/api/budgets")["budgets"];
  EXPECT_EQ(budgets[0]["last_run"]["outcome"], "stored");
  EXPECT_TRUE(budgets[0]["last_run"]["seconds"].is_number());

  // A stream opened after the end gives the end at once, with every log line.
  auto events = browser->Get("/api/runs/" + id + "/events");
  ASSERT_TRUE(events);
  EXPECT_EQ(events->get_header_value("Content-Type"), "text/event-stream");
  EXPECT_EQ(events->body.rfind("event: end\ndata: ", 0), 0u) << events->body;
  EXPECT_NE(events->body.find("run stored from the web workspace"), std::string::npos);

  // One employee, one office, and what cannot be run.
  for (const json& body : {json{{"budget", kDemoBudget}, {"employee", "E000003"}},
                           json{{"budget", kDemoBudget}, {"office", "ANALISTA"}}}) {
    auto r = browser->Post("/api/runs", body);
    ASSERT_TRUE(r);
    ASSERT_EQ(r->status, 202) << r->body;
    const auto st = server.server->jobs().WaitUntilDone(json::parse(r->body)["id"]);
    EXPECT_EQ(st->state, "stored") << body.dump() << ": " << st->error;
  }
  // An unknown employee is found out by the job: the request gets an id and the run then fails
  // with its reason. An unknown budget or a missing one is refused by the request itself, with 404
  // and 400.
  auto unknown = browser->Post("/api/runs", {{"budget", kDemoBudget}, {"employee", "NOBODY"}});
  const auto failed = server.server->jobs().WaitUntilDone(json::parse(unknown->body)["id"]);
  EXPECT_EQ(failed->state, "failed");
  EXPECT_EQ(failed->error, "employee NOBODY is not in EMP");
  EXPECT_EQ(browser->Post("/api/runs", {{"budget", "NOPE"}})->status, 404);
  EXPECT_EQ(browser->Post("/api/runs", json::object())->status, 400);
  EXPECT_EQ(browser->GetJson("/api/runs/0123abcd", 404)["error"], "no run has that id");
}

// An employee's figures come as the table shows them: cents for values and
// hundredths for hours, as the pivot and every file the reports write.
TEST_F(WebWrites, EmployeeFiguresAreRoundedAsShown) {
  {
    auto s = NewSessionOnFile(db_);
    ASSERT_GT(s->db().Execute("UPDATE PTOM SET VALORP = VALORP + 0.123456, HORASP = HORASP + "
                              "0.005678 WHERE EMPLEADO = 'E000006'"),
              0);
  }
  TestServer server(db_);
  auto browser = PlannerBrowser(server);
  const json e =
      browser->GetJson(std::string("/api/budgets/") + kDemoBudget + "/employees/E000006");
  const auto shown = [](const json& v) {
    const double x = v.get<double>();
    return std::fabs(x * 100 - std::round(x * 100)) < 1e-6;
  };
  ASSERT_FALSE(e["rows"].empty());
  for (const json& row : e["rows"]) {
    for (const char* field : {"values", "hours"}) {
      for (const json& v : row[field]) EXPECT_TRUE(shown(v)) << row["concept"] << " " << v;
    }
    EXPECT_TRUE(shown(row["total"])) << row["total"];
    EXPECT_TRUE(shown(row["total_hours"])) << row["total_hours"];
  }
  for (const json& v : e["totals"]["values"]) EXPECT_TRUE(shown(v)) << v;
  EXPECT_TRUE(shown(e["totals"]["total"]));
}

// A run that ends early is rolled back and says so, each of its log lines
// once (the engine writes them again after the rollback).
TEST_F(WebWrites, ARunThatEndsEarlySaysSoOnce) {
  TestServer server(db_);
  auto browser = PlannerBrowser(server);
  ASSERT_EQ(browser->Post("/api/scenarios", {{"from", kDemoBudget}, {"to", "LATE"}})->status, 201);
  {
    auto s = NewSessionOnFile(db_);
    // The validity dates are moved to 2099, where the demo has no periods, so that the run ends
    // with kNoPeriod. The 1 is the number of rows changed.
    ASSERT_EQ(s->db().Execute("UPDATE PTO SET FIV = '2099-01-01', FFV = '2099-12-31' "
                              "WHERE PRESUPUESTO = 'LATE'"),
              1);
  }
  auto r = browser->Post("/api/runs", {{"budget", "LATE"}});
  ASSERT_EQ(r->status, 202) << r->body;
  const auto st = server.server->jobs().WaitUntilDone(json::parse(r->body)["id"]);
  EXPECT_EQ(st->state, "ended");
  const std::vector<std::string> expected = {
      "Periodos entre Fechas de Vigencia No Existen Revise Periodos", "Revise Calendarios",
      std::string(OutcomeLogText(Session::RunOutcome::kNoPeriod))};
  // The whole list is compared, in order: a line written again after the rollback would make it
  // longer than three and fail.
  EXPECT_EQ(st->log, expected);
  // Budgets other than LATE are passed over, so without this flag the loop would check nothing if
  // LATE were missing.
  bool listed = false;
  const json budgets = browser->GetJson("/api/budgets")["budgets"];
  for (const json& b : budgets) {
    if (b["code"] != "LATE") continue;
    listed = true;
    EXPECT_EQ(b["last_run"]["outcome"], "ended");
  }
  EXPECT_TRUE(listed) << budgets.dump();
}

// While a run holds the budget's turn and a writer (on SQLite the only one),
// a "why" is answered as it would be without it, and a scenario either is
// made at once (where writers overlap) or waits its turn as a job that says
// what it waits for, and is made once the run has ended.
TEST_F(WebWrites, WhyAndScenarioWhileARunHoldsTheDatabase) {
  // Long enough for the run to wait for the test's writer, not to fail.
  ServeOptions options;
  options.busy_timeout_ms = 120000;
  TestServer server(db_, options);
  auto browser = PlannerBrowser(server);
  const std::string why = std::string("/api/budgets/") + kDemoBudget + "/employees/E000006/why";
  const json alone = browser->GetJson(why);
  ASSERT_FALSE(alone["concepts"].empty()) << alone.dump();
  HeldBudget held(db_, kDemoBudget);
  // A run of this server, waiting for the turn the test holds.
  auto started = browser->Post("/api/runs", {{"budget", kDemoBudget}});
  ASSERT_EQ(started->status, 202) << started->body;
  const std::string run = json::parse(started->body)["id"];

  EXPECT_EQ(browser->GetJson(why), alone);
  auto r = browser->Post("/api/scenarios", {{"from", kDemoBudget}, {"to", "PPTO2027W"}});
  ASSERT_TRUE(r);
  std::string job;
  if (OnPostgres()) {
    EXPECT_EQ(r->status, 201) << r->body;
  } else {
    ASSERT_EQ(r->status, 202) << r->body;
    const json queued = json::parse(r->body);
    EXPECT_EQ(queued["state"], "queued");
    EXPECT_EQ(queued["kind"], "scenario");
    EXPECT_EQ(queued["waiting"], std::string("the run of ") + kDemoBudget);
    job = queued["id"];
    // Watched as a run is; another copy to the same code meanwhile is a conflict.
    EXPECT_EQ(browser->GetJson("/api/runs/" + job)["state"], "queued");
    EXPECT_EQ(browser->Post("/api/scenarios", {{"from", kDemoBudget}, {"to", "PPTO2027W"}})->status,
              409);
  }
  // Readers are not held up.
  EXPECT_EQ(browser->Get(std::string("/api/budgets/") + kDemoBudget + "/pivot")->status, 200);
  held.Release();
  if (!job.empty()) {
    const auto done = server.server->jobs().WaitUntilDone(job);
    ASSERT_TRUE(done);
    EXPECT_EQ(done->state, "stored") << done->error;
    const json result = browser->GetJson("/api/runs/" + job)["result"];
    EXPECT_EQ(result["budget"], "PPTO2027W");
    EXPECT_GT(result["items"].get<int>(), 0);
  }
  EXPECT_EQ(server.server->jobs().WaitUntilDone(run)->state, "stored");
  EXPECT_EQ(browser->GetJson("/api/budgets/PPTO2027W/raises")["budget"], "PPTO2027W");
}

// A server that stops while a scenario waits for the writer gives the
// scenario up (its job says so to the end) instead of waiting for ever or
// starting anything more.
TEST_F(WebWrites, AScenarioWaitingItsTurnIsGivenUpWhenTheServerStops) {
  if (OnPostgres()) GTEST_SKIP() << "PostgreSQL makes the scenario at once";
  HeldBudget held(db_, kDemoBudget);
  {
    ServeOptions options;
    options.busy_timeout_ms = 300;  // the rounds the scenario waits in
    TestServer server(db_, options);
    auto browser = PlannerBrowser(server);
    auto r = browser->Post("/api/scenarios",
                           {{"from", kDemoBudget}, {"to", "PPTO2027G"}, {"run", true}});
    ASSERT_EQ(r->status, 202) << r->body;
  }
  held.Release();
  EXPECT_EQ(RunUser({"report", "--db", db_, "--budget", "PPTO2027G"}).code, 2);
}

// A scenario from the page: the copy with a 7 % raise, run, compares with its
// source exactly as `ppto compare` does, and costs more.
TEST_F(WebWrites, ScenarioIsCopiedRunAndComparedAsTheCommandLineDoes) {
  TestServer server(db_);
  auto browser = PlannerBrowser(server);
  auto r = browser->Post("/api/scenarios", {{"from", kDemoBudget},
                                            {"to", "PPTO2027B"},
                                            {"description", "Raise 7 %"},
                                            {"raise", 7},
                                            {"positions", {"ANALISTA=+1"}},
                                            {"run", true}});
  ASSERT_TRUE(r);
  ASSERT_EQ(r->status, 201) << r->body;
  const json made = json::parse(r->body);
  EXPECT_EQ(made["items"], 21);  // 11 concepts and 10 open-position items
  const auto st = server.server->jobs().WaitUntilDone(made["run"]);
  ASSERT_EQ(st->state, "stored") << st->error;

  const CommandResult cli = RunUser({"compare", "--db", db_, "--budget", kDemoBudget, "--budget",
                                     "PPTO2027B", "--format", "json"});
  ASSERT_EQ(cli.code, 0) << cli.err;
  auto cmp = browser->Get(std::string("/api/compare?a=") + kDemoBudget + "&b=PPTO2027B");
  ASSERT_TRUE(cmp);
  EXPECT_EQ(cmp->body, cli.out);
  const json total = json::parse(cli.out)["lines"].back();
  EXPECT_GT(total["difference"].get<double>(), 0);

  // The same code again, a source that is not there, a change that applies
  // to nothing.
  EXPECT_EQ(browser->Post("/api/scenarios", {{"from", kDemoBudget}, {"to", "PPTO2027B"}})->status, 409);
  EXPECT_EQ(browser->Post("/api/scenarios", {{"from", "NOPE"}, {"to", "X1"}})->status, 404);
  auto bad = browser->Post("/api/scenarios",
                           {{"from", kDemoBudget}, {"to", "X2"}, {"positions", {"NOBODY=+1"}}});
  EXPECT_EQ(bad->status, 400);
  EXPECT_EQ(json::parse(bad->body)["error"],
            "budget PPTO2027 has no position item of office NOBODY");
  EXPECT_EQ(browser->GetJson("/api/budgets/X2/pivot", 404)["error"], "budget X2 is not in PTO");
}


// What looks like a slip is refused before anything is copied: a code no
// address can carry, a raise out of the plausible range, a validity that ends
// before it starts. A raise forced through anyway is copied, and its run warns
// that it stored far fewer rows than its source.
TEST_F(WebWrites, ImplausibleScenariosAreRefusedOrWarnedAbout) {
  TestServer server(db_);
  auto browser = PlannerBrowser(server);
  const struct {
    json body;
    std::string error;
  } cases[] = {
      {{{"to", "A/B"}}, "the new budget code holds a /: the workspace could not open it"},
      {{{"to", ".."}}, "the new budget code is a step of a path: the workspace could not open it"},
      {{{"to", "S9"}, {"raise", -250}},
       "a raise of -250 % is outside -50 % to 100 %: force it if it is meant"},
      {{{"to", "S9"}, {"raise", 100.5}},
       "a raise of 100.5 % is outside -50 % to 100 %: force it if it is meant"},
      {{{"to", "S9"}, {"validity", {"x=2025-06-30:2025-04-01"}}},
       "the validity 2025-06-30:2025-04-01 of x ends before it starts"},
  };
  for (const auto& c : cases) {
    json body = c.body;
    body["from"] = kDemoBudget;
    auto r = browser->Post("/api/scenarios", body);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 400) << body.dump();
    EXPECT_EQ(json::parse(r->body)["error"], c.error) << body.dump();
  }
  EXPECT_EQ(browser->Post("/api/scenarios", {{"from", kDemoBudget}, {"to", "S9"}, {"raise", -50}})->status,
            201);

  auto forced = browser->Post("/api/scenarios", {{"from", kDemoBudget}, {"to", "S10"}, {"raise", -250},
                                                 {"force", true}, {"run", true}});
  ASSERT_TRUE(forced);
  ASSERT_EQ(forced->status, 201) << forced->body;
  const auto st = server.server->jobs().WaitUntilDone(json::parse(forced->body)["run"]);
  ASSERT_EQ(st->state, "stored") << st->error;
  ASSERT_EQ(st->warnings.size(), 1u);
  EXPECT_EQ(st->warnings[0].rfind("warning: the run stored ", 0), 0u) << st->warnings[0];
  EXPECT_NE(st->warnings[0].find("of budget PPTO2027, its source"), std::string::npos);
  const json job = browser->GetJson("/api/runs/" + st->id);
  EXPECT_EQ(job["warnings"][0], st->warnings[0]);
  EXPECT_EQ(job["log"].back().get<std::string>().rfind("run stored from the web workspace", 0), 0u);
  // Its own next run has as many rows as the last: no warning.
  auto again = browser->Post("/api/runs", {{"budget", "S10"}});
  const auto st2 = server.server->jobs().WaitUntilDone(json::parse(again->body)["id"]);
  EXPECT_TRUE(st2->warnings.empty());
}

// A run stopped from the page ends rolled back: the budget keeps the rows
// and total it had, and it stays stopped. It is held at its start, so that
// the stop comes before it can end on its own.
TEST_F(WebWrites, AStoppedRunLeavesTheBudgetAsItWas) {
  TestServer server(db_);
  auto browser = PlannerBrowser(server);
  const json before = CliJson({"report", "--db", db_, "--budget", kDemoBudget, "--format", "json"});
  HeldBudget held(db_, kDemoBudget);
  auto started = browser->Post("/api/runs", {{"budget", kDemoBudget}});
  ASSERT_TRUE(started);
  ASSERT_EQ(started->status, 202) << started->body;
  const std::string id = json::parse(started->body)["id"];
  // Deleting a running budget is refused: its run would store into nothing.
  auto deleting = browser->Post(std::string("/api/scenarios/") + kDemoBudget + "/delete",
                                {{"confirm", kDemoBudget}});
  EXPECT_EQ(deleting->status, 409) << deleting->body;

  auto stop = browser->Post("/api/runs/" + id + "/stop", json::object());
  ASSERT_TRUE(stop);
  ASSERT_EQ(stop->status, 202) << stop->body;
  EXPECT_EQ(json::parse(stop->body)["stopping"], true);
  held.Release();
  const std::optional<JobState> done = server.server->jobs().WaitUntilDone(id);
  ASSERT_TRUE(done);
  EXPECT_EQ(done->state, "stopped") << done->error;
  EXPECT_EQ(CliJson({"report", "--db", db_, "--budget", kDemoBudget, "--format", "json"}), before);

  EXPECT_EQ(browser->Post("/api/runs/" + id + "/stop", json::object())->status, 409);
  EXPECT_EQ(browser->Post("/api/runs/0123abcd/stop", json::object())->status, 404);
}

// The scenario form shows the source's general raise, which a scenario's
// raise replaces; a scenario is deleted only when its code is repeated, and
// takes nothing of its source with it.
TEST_F(WebWrites, ScenarioRaisesAndDeletion) {
  TestServer server(db_);
  auto browser = PlannerBrowser(server);
  const std::string source = std::string("/api/budgets/") + kDemoBudget;
  const json raises = browser->GetJson(source + "/raises")["raises"];
  ASSERT_FALSE(raises.empty());
  EXPECT_TRUE(raises[0]["factor"].is_number());
  EXPECT_TRUE(browser->GetJson("/api/budgets/NOPE/raises", 404).contains("error"));

  const json before = CliJson({"report", "--db", db_, "--budget", kDemoBudget, "--format", "json"});
  auto made = browser->Post("/api/scenarios",
                            {{"from", kDemoBudget}, {"to", "PPTO2027D"}, {"raise", 6}, {"run", true}});
  ASSERT_EQ(made->status, 201) << made->body;
  const json copy = json::parse(made->body);
  const auto st = server.server->jobs().WaitUntilDone(copy["run"]);
  ASSERT_EQ(st->state, "stored") << st->error;
  // Kept whole while the loop reads it: the temporary of a range would not be.
  const json copy_raises = browser->GetJson("/api/budgets/PPTO2027D/raises");
  ASSERT_FALSE(copy_raises["raises"].empty());
  for (const json& r : copy_raises["raises"]) EXPECT_EQ(r["factor"], 6.0);

  for (const json& body : {json::object(), json{{"confirm", kDemoBudget}}}) {
    auto refused = browser->Post("/api/scenarios/PPTO2027D/delete", body);
    EXPECT_EQ(refused->status, 400) << body.dump();
  }
  auto deleted = browser->Post("/api/scenarios/PPTO2027D/delete", {{"confirm", "ppto2027d"}});
  ASSERT_EQ(deleted->status, 200) << deleted->body;
  EXPECT_EQ(json::parse(deleted->body)["rows"], st->rows);
  EXPECT_EQ(json::parse(deleted->body)["items"], copy["items"]);
  EXPECT_EQ(browser->GetJson("/api/budgets/PPTO2027D/pivot", 404)["error"],
            "budget PPTO2027D is not in PTO");
  EXPECT_EQ(browser->Post("/api/scenarios/PPTO2027D/delete", {{"confirm", "PPTO2027D"}})->status,
            404);
  // The source is whole: its rows, and every item and restriction set a copy
  // takes of it.
  EXPECT_EQ(CliJson({"report", "--db", db_, "--budget", kDemoBudget, "--format", "json"}), before);
  auto again = browser->Post("/api/scenarios", {{"from", kDemoBudget}, {"to", "PPTO2027D"}});
  ASSERT_EQ(again->status, 201) << again->body;
  EXPECT_EQ(json::parse(again->body)["restrictions"], copy["restrictions"]);
  EXPECT_EQ(json::parse(again->body)["items"], copy["items"]);
}

}  // namespace
}  // namespace ppto::testing
