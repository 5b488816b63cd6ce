// `ppto compare`: differences by concept and month, absolute and percent,
// between two budgets and between a budget and the amounts paid the year
// before.
#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <nlohmann/json.hpp>
#include <set>

#include "report_fixture.h"

namespace ppto {
namespace {

using testing::RunUser;

// The line of `concept_code` ("" = every concept) and `month` ("Total" = the year).
const nlohmann::json& LineOf(const nlohmann::json& j, const std::string& concept_code,
                             const std::string& month) {
  // Every line is read with a const operator[], which needs the key to be there, so each line of
  // the report must carry "concept" and "month", the totals included.
  for (const auto& l : j["lines"]) {
    // Total lines have a null concept, which maps to "" here. Where both a "both" and an "all"
    // total exist for a month, "" finds whichever comes first in "lines"; use TotalOf to pick one
    // of them.
    const std::string c = l["concept"].is_null() ? "" : l["concept"].get<std::string>();
    if (c == concept_code && l["month"] == month) return l;
  }
  // Static, because the function returns a reference and needs something that outlives the call.
  // ADD_FAILURE records the failure without leaving the function; a caller that then looks up a
  // key in this null value gets a json exception, which also ends the test.
  static const nlohmann::json none;
  ADD_FAILURE() << "no line " << concept_code << " " << month;
  return none;
}

// The total line of `kind` ("both": the concepts present on both sides;
// "all": every concept) and `month`.
const nlohmann::json& TotalOf(const nlohmann::json& j, const std::string& kind,
                              const std::string& month) {
  // Concept lines pass through this loop too, so they need a "total" key that differs from both
  // kinds.
  for (const auto& l : j["lines"]) {
    if (l["total"] == kind && l["month"] == month) return l;
  }
  static const nlohmann::json none;
  ADD_FAILURE() << "no total " << kind << " " << month;
  return none;
}

// Both sides come from the same rows, so any difference here is made by the comparison itself, for
// instance by reading one side differently from the other.
TEST(Compare, ABudgetWithItselfDiffersNowhere) {
  const std::string& db = testing::DemoDatabase();
  const testing::CommandResult r = RunUser({"compare", "--db", db, "--budget", kDemoBudget,
                                            "--budget", kDemoBudget, "--format", "json"});
  ASSERT_EQ(r.code, kExitOk) << r.err;
  const nlohmann::json j = nlohmann::json::parse(r.out);
  // More than 132 lines are required first, so the loop below cannot pass on an empty or nearly
  // empty report.
  ASSERT_GT(j["lines"].size(), 12u * 11u);
  for (const auto& l : j["lines"]) {
    EXPECT_EQ(l["difference"], 0.0) << l;
    EXPECT_EQ(l["base"], l["compared"]) << l;
    if (l["base"] == 0.0) {
      EXPECT_TRUE(l["percent"].is_null()) << "no percent of a zero base: " << l;
    } else {
      EXPECT_EQ(l["percent"], 0.0) << l;
    }
  }
  // Were every base zero, the loop would only ever take its null-percent branch; a positive year
  // total shows there were real amounts to compare.
  EXPECT_GT(LineOf(j, "", "Total")["base"].get<double>(), 0);
}

// Gives each test its own scratch database with budgets B1 and B2 over January to March 2024 and
// payments around the same months of 2023. The amounts are small enough to add up by hand, and the
// expected totals in the tests depend on every row added here.
class CompareSmall : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = testing::ScratchDir();
    db_ = testing::EmptyDatabase(dir_);
    testing::AddSmallBudget(db_);
    auto s = testing::NewSessionOnFile(db_);
    // B2 (with the row AddSmallBudget gave it): a 10 % raise on 0001 in
    // January, and a concept B1 lacks.
    testing::AddRow(*s, "PTO",
                    {{"PRESUPUESTO", "B2"}, {"FIV", "2024-01-01"}, {"FFV", "2024-03-31"}});
    // Not the whole January amount: the tests expect 1,100,000, so the row AddSmallBudget already
    // gave B2 supplies the remaining 999. Changing either one breaks the 10 % expected below.
    testing::AddLedgerRow(*s, "B2", "E1", "CONCEPTOS", "0001", "2024", "01", "1099001", "0", "");
    testing::AddLedgerRow(*s, "B2", "E1", "CONCEPTOS", "0003", "2024", "02", "50", "0", "");
    // Paid in 2023 by two employees, a concept without budget, and payments
    // outside the months compared.
    for (auto [emp, cpt, date, valor] : std::vector<std::array<const char*, 4>>{
             {"E1", "0001", "2023-01-31", "800000"},
             {"E1", "0001", "2023-02-28", "1000000"},
             {"E2", "0001", "2023-02-15", "250000"},
             {"E1", "0009", "2023-01-31", "5000"},
             {"E1", "0001", "2022-12-31", "777"},
             {"E1", "0001", "2023-04-01", "777"},
             {"E1", "0001", "2024-01-31", "777"},
         }) {
      // The three payments of 777 sit just before the window (2022-12-31), just after it
      // (2023-04-01) and in the budget's own year. If one of them were counted, the base total
      // would be off by 777 and the test against actuals would fail.
      testing::AddRow(*s, "HPG",
                      {{"EMPLEADO", emp},
                       {"CONCEPTO", cpt},
                       {"F_PAGO", date},
                       {"VALOR", valor},
                       {"HORAS", "0"}});
    }
  }
  std::string dir_, db_;
};

// The order of the --budget options sets the roles: the first is the base, the second is compared
// with it, and the difference is compared minus base.
TEST_F(CompareSmall, TwoBudgetsByConceptAndMonth) {
  const testing::CommandResult r =
      RunUser({"compare", "--db", db_, "--budget", "B1", "--budget", "B2", "--format", "json"});
  ASSERT_EQ(r.code, kExitOk) << r.err;
  const nlohmann::json j = nlohmann::json::parse(r.out);
  EXPECT_EQ(j["base"], "B1");
  EXPECT_EQ(j["compared"], "B2");
  const nlohmann::json& jan = LineOf(j, "0001", "2024-01");
  EXPECT_EQ(jan["base"], 1000000.0);
  EXPECT_EQ(jan["compared"], 1100000.0);
  EXPECT_EQ(jan["difference"], 100000.0);
  // 100,000 / 1,000,000 x 100 = 10. The amounts are matched exactly, but the percent comes from a
  // division and gets the tolerance of EXPECT_DOUBLE_EQ.
  EXPECT_DOUBLE_EQ(jan["percent"].get<double>(), 10);
  // February: B1 has a salary and a closed position (-500,000), B2 nothing.
  EXPECT_EQ(LineOf(j, "0001", "2024-02")["difference"], -500000.0);
  EXPECT_DOUBLE_EQ(LineOf(j, "0001", "2024-02")["percent"].get<double>(), -100);
  // Nothing is budgeted for March, yet the line must exist: a month of the window without amounts
  // is still listed, with a null percent.
  EXPECT_TRUE(LineOf(j, "0001", "2024-03")["percent"].is_null());
  const nlohmann::json& only_b = LineOf(j, "0003", "2024-02");
  EXPECT_EQ(only_b["base"], 0.0);
  EXPECT_EQ(only_b["difference"], 50.0);
  EXPECT_TRUE(only_b["percent"].is_null()) << "no percent of a zero base";
  const nlohmann::json& all = TotalOf(j, "all", "Total");
  // 1,000,000 + 500,000 for 0001 and 234,567 for 0002. The compared side is 1,100,000 for 0001 and
  // 50 for 0003.
  EXPECT_EQ(all["base"], 1734567.0);
  EXPECT_EQ(all["compared"], 1100050.0);
  EXPECT_EQ(all["difference"], -634517.0);

  const testing::CommandResult t =
      RunUser({"compare", "--db", db_, "--budget", "B1", "--budget", "B2"});
  ASSERT_EQ(t.code, kExitOk) << t.err;
  EXPECT_NE(
      t.out.find(
          "0001     Salario b\xC3\xA1sico                    2024-01  1,000,000  1,100,000     100,000    "
          "10.0"),
      std::string::npos)
      << t.out;
  EXPECT_NE(t.out.find("months 2024-01 to 2024-03"), std::string::npos) << t.out;
}

// With --actual the payments are the base and the budget is the compared side, so B1's amounts
// stand under "compared" here and under "base" in the test above. Each budget month is set against
// the same month one year earlier.
TEST_F(CompareSmall, BudgetAgainstThePaidMonthsOfTheYearBefore) {
  const testing::CommandResult r =
      RunUser({"compare", "--db", db_, "--budget", "B1", "--actual", "--format", "json"});
  ASSERT_EQ(r.code, kExitOk) << r.err;
  const nlohmann::json j = nlohmann::json::parse(r.out);
  EXPECT_NE(j["header"].get<std::string>().find(
                "budget months 2024-01 to 2024-03 against paid months 2023-01 to 2023-03"),
            std::string::npos)
      << j["header"];
  const nlohmann::json& jan = LineOf(j, "0001", "2024-01");
  EXPECT_EQ(jan["base_month"], "2023-01");
  EXPECT_EQ(jan["base"], 800000.0);
  EXPECT_EQ(jan["compared"], 1000000.0);
  EXPECT_DOUBLE_EQ(jan["percent"].get<double>(), 25);
  const nlohmann::json& feb = LineOf(j, "0001", "2024-02");
  EXPECT_EQ(feb["base"], 1250000.0) << "both employees' payments of the month";
  EXPECT_EQ(feb["compared"], 500000.0);
  // (500,000 - 1,250,000) / 1,250,000 x 100 = -60.
  EXPECT_DOUBLE_EQ(feb["percent"].get<double>(), -60);
  EXPECT_EQ(LineOf(j, "0001", "2024-03")["base"], 0.0) << "April and other years are not March";
  // 800,000 + 1,250,000. The 5,000 paid for 0009 stays out of even the "all" total and is reported
  // only in a note.
  EXPECT_EQ(TotalOf(j, "all", "Total")["base"], 2050000.0) << "concept 0009 is not in the budget";
  // The other note is the one about 0002 having no actuals, which TotalsCompareLikeWithLike looks
  // for.
  ASSERT_EQ(j["notes"].size(), 2u);
  EXPECT_NE(j["notes"][0].get<std::string>().find("concept 0009 was paid (5,000)"),
            std::string::npos);

  const testing::CommandResult csv =
      RunUser({"compare", "--db", db_, "--budget", "B1", "--actual", "--format", "csv"});
  ASSERT_EQ(csv.code, kExitOk) << csv.err;
  // The inner find reaches the end of the header and the outer one the end of the first data line,
  // so the header and that line are compared whole, newlines included.
  EXPECT_EQ(csv.out.substr(0, csv.out.find('\n', csv.out.find('\n') + 1) + 1),
            "concept,description,month,base_month,base,compared,difference,percent,total,in_base,"
            "in_compared\n"
            "0001,Salario b\xC3\xA1sico,2024-01,2023-01,800000,1000000,200000,25,,1,1\n");
  EXPECT_NE(csv.out.find("0001,Salario b\xC3\xA1sico,2024-03,2023-03,0,0,0,,,1,1\n"),
            std::string::npos)
      << "percent left blank";
}

// A concept that one side has no rows of is named and shown as such, and the
// first total compares only the concepts present on both sides, with the
// total of every concept beside it: B1's 0002 was never paid, so against the
// payments only 0001 is compared; between the budgets, 0002 is only in B1 and
// 0003 only in B2.
TEST_F(CompareSmall, TotalsCompareLikeWithLike) {
  const testing::CommandResult r =
      RunUser({"compare", "--db", db_, "--budget", "B1", "--actual", "--format", "json"});
  ASSERT_EQ(r.code, kExitOk) << r.err;
  const nlohmann::json j = nlohmann::json::parse(r.out);
  EXPECT_EQ(j["missing_in_base"], nlohmann::json::array({"0002"}));
  EXPECT_EQ(j["missing_in_compared"], nlohmann::json::array());
  EXPECT_FALSE(LineOf(j, "0002", "Total")["in_base"].get<bool>());
  EXPECT_TRUE(LineOf(j, "0002", "Total")["in_compared"].get<bool>());
  EXPECT_TRUE(LineOf(j, "0001", "2024-01")["in_base"].get<bool>());
  // 0001: paid 800,000 + 1,250,000; budgeted 1,000,000 + 1,000,000 - 500,000.
  const nlohmann::json& both = TotalOf(j, "both", "Total");
  // The "of 2" counts the budget's concepts 0001 and 0002; the paid but unbudgeted 0009 is not
  // among them.
  EXPECT_EQ(both["description"], "Concepts with actuals (1 of 2)");
  EXPECT_EQ(both["base"], 2050000.0);
  EXPECT_EQ(both["compared"], 1500000.0);
  EXPECT_EQ(both["difference"], -550000.0);
  EXPECT_EQ(TotalOf(j, "both", "2024-01")["compared"], 1000000.0) << "January without 0002";
  const nlohmann::json& all = TotalOf(j, "all", "Total");
  EXPECT_EQ(all["compared"], 1734567.0);
  EXPECT_EQ(all["difference"], -315433.0);
  EXPECT_EQ(j["lines"].back(), all) << "every concept's total stays the last line";
  bool named = false;
  for (const auto& n : j["notes"]) {
    named |= n.get<std::string>().find("no actuals (no HPG rows paid in 2023-01 to 2023-03) for "
                                       "1 of 2 concepts: 0002 Horas extra") != std::string::npos;
  }
  EXPECT_TRUE(named) << j["notes"];

  const testing::CommandResult t = RunUser({"compare", "--db", db_, "--budget", "B1", "--actual"});
  ASSERT_EQ(t.code, kExitOk) << t.err;
  EXPECT_NE(t.out.find("0002     Horas extra"), std::string::npos) << t.out;
  // A side without rows shows "no rows" in the text table instead of a zero, which would read as
  // an amount that was really paid.
  EXPECT_NE(t.out.find("0002     Horas extra                     Total    Total          no rows    "
                       "234,567"),
            std::string::npos)
      << t.out;
  // -550,000 / 2,050,000 x 100 = -26.83, shown with one decimal.
  EXPECT_NE(t.out.find("TOTAL    Concepts with actuals (1 of 2)  Total    Total        2,050,000  "
                       "1,500,000    -550,000  -26.8"),
            std::string::npos)
      << t.out;

  const testing::CommandResult two =
      RunUser({"compare", "--db", db_, "--budget", "B1", "--budget", "B2", "--format", "json"});
  ASSERT_EQ(two.code, kExitOk) << two.err;
  const nlohmann::json k = nlohmann::json::parse(two.out);
  EXPECT_EQ(k["missing_in_base"], nlohmann::json::array({"0003"}));
  EXPECT_EQ(k["missing_in_compared"], nlohmann::json::array({"0002"}));
  // Only 0001 is left on both sides, so 0002's 234,567 and 0003's 50 both drop out.
  EXPECT_EQ(TotalOf(k, "both", "Total")["base"], 1500000.0);
  EXPECT_EQ(TotalOf(k, "both", "Total")["compared"], 1100000.0);
  EXPECT_EQ(k["notes"].size(), 2u) << k["notes"];
}

// On the demo, the payroll history holds salary, transport and night
// surcharge only: the first total compares those three, which were all paid,
// and every other concept is named as having no actuals.
TEST(Compare, DemoAgainstPaymentsComparesThePaidConceptsOnly) {
  const testing::CommandResult r = RunUser(
      {"compare", "--db", testing::DemoDatabase(), "--budget", kDemoBudget, "--actual", "--format",
       "json"});
  ASSERT_EQ(r.code, kExitOk) << r.err;
  const nlohmann::json j = nlohmann::json::parse(r.out);
  std::set<std::string> budgeted, without;
  for (const auto& l : j["lines"]) {
    if (!l["concept"].is_null()) budgeted.insert(l["concept"].get<std::string>());
  }
  for (const auto& c : j["missing_in_base"]) without.insert(c.get<std::string>());
  std::set<std::string> paid;
  // set_difference needs both ranges sorted, which std::set guarantees. What remains is the
  // budgeted concepts that do have payments.
  std::set_difference(budgeted.begin(), budgeted.end(), without.begin(), without.end(),
                      std::inserter(paid, paid.end()));
  EXPECT_EQ(paid, (std::set<std::string>{"0001", "0002", "0070"}));
  const nlohmann::json& both = TotalOf(j, "both", "Total");
  const nlohmann::json& all = TotalOf(j, "all", "Total");
  EXPECT_EQ(both["base"], all["base"]) << "everything paid is in the budget";
  // Strictly less, so the concepts without payments must add a positive budget amount; otherwise
  // the two totals could be equal and the split would go untested.
  EXPECT_LT(both["compared"].get<double>(), all["compared"].get<double>());
  double paid_budget = 0;
  for (const std::string& c : paid) paid_budget += LineOf(j, c, "Total")["compared"].get<double>();
  EXPECT_EQ(both["compared"].get<double>(), paid_budget);
}

TEST_F(CompareSmall, RefusesWrongBudgetCounts) {
  struct Case {
    std::vector<std::string> args;
    const char* says;
  };
  // In turn: one budget with nothing to compare it with, two budgets where --actual already fills
  // one side, and the right number of budgets with a code that does not exist.
  const Case cases[] = {
      {{"compare", "--db", db_, "--budget", "B1"}, "two --budget"},
      {{"compare", "--db", db_, "--budget", "B1", "--budget", "B2", "--actual"}, "one --budget"},
      {{"compare", "--db", db_, "--budget", "B1", "--budget", "NOPE"},
       "budget 'NOPE' is not in PTO"},
  };
  for (const Case& c : cases) {
    const testing::CommandResult r = RunUser(c.args);
    EXPECT_EQ(r.code, kExitUsage) << c.says;
    // Only a fragment of the message is matched, so the wording around it may change.
    EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
  }
}

}  // namespace
}  // namespace ppto
