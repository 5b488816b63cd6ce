// `ppto report`: the pivot's cells and totals are the ledger's sums, in every
// dimension and format, and amounts read the way people read them.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "report/csv.h"
#include "report/number_format.h"
#include "report/pivot.h"
#include "report_fixture.h"

namespace ppto {
namespace {

using testing::RunUser;

// Runs `sql` through the session's scratch record and returns the first column of the first row.
// The checks in it do not stop the caller: a failed query marks the test as failed and the
// function still returns.
double SqlSum(Session& s, const std::string& sql) {
  s.wdum.Clear();
  EXPECT_TRUE(s.Send(s.wdum, sql)) << s.db().LastError().message;
  EXPECT_TRUE(s.Fetch(s.wdum));
  // SUM over no rows is NULL in SQL; a blank column is read as 0 here because std::stod throws on
  // a text without a number.
  return s.wdum.c1.Blank() ? 0 : std::stod(s.wdum.c1.Str());
}

// Row totals add up the row, column totals the column, and the grand total
// both, each as far as its rounding to the cent allows: every figure of the
// file is rounded as the table shows it, a total included, so a sum of n
// figures may be off by n half-cents.
void ExpectConsistent(const nlohmann::json& j, const std::string& what) {
  const std::size_t ncols = j.at("columns").size();
  const std::size_t nrows = j.at("rows").size();
  const double cent = 0.005;
  std::vector<double> cols(ncols, 0);
  double all = 0;
  for (const auto& row : j.at("rows")) {
    double sum = 0;
    // `j` is const, so indexing its arrays below is unchecked; a row of the wrong length has to
    // stop here. The ASSERT leaves this helper only, and the calling test goes on.
    ASSERT_EQ(row.at("values").size(), ncols) << what;
    for (std::size_t i = 0; i < ncols; ++i) {
      sum += row.at("values")[i].get<double>();
      cols[i] += row.at("values")[i].get<double>();
    }
    // One half-cent for each column and one for the total itself: with 12 months the row may be
    // off by 13 * 0.005 = 0.065.
    EXPECT_NEAR(row.at("total").get<double>(), sum, cent * (ncols + 1)) << what << " row " << row.at("key");
    all += sum;
  }
  for (std::size_t i = 0; i < ncols; ++i) {
    EXPECT_NEAR(j.at("totals").at("values")[i].get<double>(), cols[i], cent * (nrows + 1))
        << what << " column " << i;
  }
  // `all` adds up single cells, not row totals, so each cell brings its own half-cent: 11 rows of
  // 12 columns allow 133 * 0.005 = 0.665.
  EXPECT_NEAR(j.at("totals").at("total").get<double>(), all, cent * (nrows * ncols + 1)) << what;
}

// The expected sums come straight from SQL over PTOM, independent of the pivot's code. Each case
// then runs the command twice, as JSON and as CSV, and compares both with the same sum.
TEST(Report, TotalsAreTheLedgerSumsInEveryDimension) {
  const std::string& db = testing::DemoDatabase();
  auto s = testing::NewSessionOnFile(db);
  const std::string budget = std::string("PRESUPUESTO = '") + kDemoBudget + "'";
  const double value = SqlSum(*s, "SELECT SUM(VALORP) FROM PTOM WHERE " + budget);
  const double hours = SqlSum(*s, "SELECT SUM(HORASP) FROM PTOM WHERE " + budget);
  // By office the report holds only the rows with TP_ITEM 'OFICIOS', so that case has a total of
  // its own; the other dimensions cover the whole ledger of the budget.
  const double offices =
      SqlSum(*s, "SELECT SUM(VALORP) FROM PTOM WHERE " + budget + " AND TP_ITEM = 'OFICIOS'");
  // Without these two guards an empty ledger, or one without open positions, would let the
  // comparisons below pass as 0 against 0.
  ASSERT_GT(value, 0);
  ASSERT_NE(offices, 0) << "the demo budgets open positions";
  struct Case {
    const char* by;
    const char* measure;
    double want;
  };
  const Case cases[] = {
      {"concept", "value", value},     {"month", "value", value},    {"employee", "value", value},
      {"cost-center", "value", value}, {"office", "value", offices}, {"concept", "hours", hours},
  };
  for (const Case& c : cases) {
    const std::string what = std::string(c.by) + "/" + c.measure;
    testing::CommandResult r = RunUser({"report", "--db", db, "--budget", kDemoBudget, "--by", c.by,
                                        "--measure", c.measure, "--format", "json"});
    ASSERT_EQ(r.code, kExitOk) << what << r.err;
    const nlohmann::json j = nlohmann::json::parse(r.out);
    // The printed total is rounded to the cent while the SQL sum is not, hence half a cent of
    // tolerance.
    EXPECT_NEAR(j.at("totals").at("total").get<double>(), c.want, 0.005) << what;
    ExpectConsistent(j, what);
    // Twelve months, or (by month) the eleven concepts the demo budgets.
    EXPECT_EQ(j.at("columns").size(), std::string(c.by) == "month" ? 11u : 12u) << what;

    // The CSV ends with the same totals.
    r = RunUser({"report", "--db", db, "--budget", kDemoBudget, "--by", c.by, "--measure",
                 c.measure, "--format", "csv"});
    ASSERT_EQ(r.code, kExitOk) << what << r.err;
    CsvReader reader(r.out);
    CsvRecord rec, last;
    int records = 0;
    while (reader.Next(&rec)) {
      last = rec;
      ++records;
    }
    // Two records more than the JSON has rows: the header line and the TOTAL line.
    EXPECT_EQ(records, static_cast<int>(j.at("rows").size()) + 2) << what;
    EXPECT_EQ(last.fields.front(), "TOTAL");
    // The last field of the last record is the grand total, the Total column of the TOTAL line.
    EXPECT_NEAR(std::stod(last.fields.back()), c.want, 0.005) << what;
  }
}

// Every test gets a new database with the small budget, unlike the demo database shared by the
// process, so a test here may rename a table or overwrite amounts without disturbing the others.
class SmallBudget : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = testing::ScratchDir();
    db_ = testing::EmptyDatabase(dir_);
    testing::AddSmallBudget(db_);
  }
  std::string dir_, db_;
};

TEST_F(SmallBudget, EmployeesAndOfficePositions) {
  const testing::CommandResult r =
      RunUser({"report", "--db", db_, "--budget", "B1", "--by", "employee", "--format", "json"});
  ASSERT_EQ(r.code, kExitOk) << r.err;
  const nlohmann::json j = nlohmann::json::parse(r.out);
  EXPECT_EQ(j.at("columns"), nlohmann::json({"2024-01", "2024-02", "2024-03"}))
      << "every month of the budget, also one without rows";
  ASSERT_EQ(j.at("rows").size(), 2u);
  EXPECT_EQ(j["rows"][0]["key"], "E1");
  // The fixture stores the name in a one-byte encoding (\xED) and the report gives it in UTF-8
  // (\xC3\xAD). The literal is split because the "a" after it would otherwise be read as part of
  // the hex escape.
  EXPECT_EQ(j["rows"][0]["label"],
            "Ana Garc\xC3\xAD"
            "a");
  EXPECT_EQ(j["rows"][0]["office"], false);
  // January joins both concepts, 1,000,000 + 234,567; February has concept 0001 alone, and March
  // has no rows and shows 0.
  EXPECT_EQ(j["rows"][0]["values"], nlohmann::json({1234567.0, 1000000.0, 0.0}));
  EXPECT_EQ(j["rows"][1]["key"], "ANALISTA");
  EXPECT_EQ(j["rows"][1]["label"], "position: Analista");
  EXPECT_EQ(j["rows"][1]["office"], true);
  // The closed position lowers February: 1,000,000 - 500,000 = 500,000. The total is 1,234,567 +
  // 500,000 = 1,734,567.
  EXPECT_EQ(j["totals"]["values"], nlohmann::json({1234567.0, 500000.0, 0.0}));
  EXPECT_EQ(j["totals"]["total"], 1734567.0);
  // Four rows of B1; the row of B2 in the same ledger is not counted.
  EXPECT_EQ(j["ledger_rows"], 4);
}

TEST_F(SmallBudget, TableForPeople) {
  testing::CommandResult r = RunUser({"report", "--db", db_, "--budget", "B1"});
  ASSERT_EQ(r.code, kExitOk) << r.err;
  // Compared whole, so that column widths, alignment and rules are checked too. By concept the
  // office row falls under 0001, which makes its February 500,000, and the Latin-1 description
  // must take one column per character, not per byte.
  EXPECT_EQ(r.out,
            "Budget B1 (Plan 2024): value by concept, months 2024-01 to 2024-03\n"
            "\n"
            "Concept  Description       2024-01  2024-02  2024-03      Total\n"
            "---------------------------------------------------------------\n"
            "0001     Salario b\xC3\xA1sico  1,000,000  500,000        0  1,500,000\n"
            "0002     Horas extra       234,567        0        0    234,567\n"
            "---------------------------------------------------------------\n"
            "Total                    1,234,567  500,000        0  1,734,567\n");

  r = RunUser(
      {"report", "--db", db_, "--budget", "B1", "--by", "cost-center", "--measure", "hours"});
  ASSERT_EQ(r.code, kExitOk) << r.err;
  // The 8.5 hours of concept 0002 have no cost centre and get a row of their own instead of being
  // dropped: 240 + 8.5 = 248.50 in January, and 488.50 with February's 240.
  EXPECT_NE(r.out.find("(none)          8.50"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("ADMIN         240.00"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("Total         248.50   240.00     0.00  488.50"), std::string::npos)
      << r.out;

  r = RunUser({"report", "--db", db_, "--budget", "B1", "--by", "office", "--format", "csv"});
  ASSERT_EQ(r.code, kExitOk) << r.err;
  // The CSV has plain figures without thousands separators, and by office the employees' rows are
  // left out of the TOTAL line as well.
  EXPECT_EQ(r.out,
            "Office,Name,2024-01,2024-02,2024-03,Total\n"
            "ANALISTA,Analista,0,-500000,0,-500000\n"
            "TOTAL,,0,-500000,0,-500000\n");
}

TEST_F(SmallBudget, RefusesWhatItCannotDo) {
  struct Case {
    std::vector<std::string> args;
    const char* says;
  };
  const Case cases[] = {
      {{"report", "--db", db_, "--budget", "NOPE"}, "budget 'NOPE' is not in PTO"},
      {{"report", "--db", db_, "--budget", "B1", "--format", "xlsx"}, "-o FILE.xlsx"},
      {{"report", "--db", db_, "--budget", "B1", "--by", "division"}, "division"},
      {{"report", "--db", dir_ + "/other.db", "--budget", "B1"}, "does not exist"},
      {{"report", "--db", db_, "--budget", "B1", "-o", dir_ + "/no/such/folder/r.txt"},
       "cannot create"},
  };
  // A refusal has three parts: the usage exit status, a message on the error stream that names the
  // cause, and nothing on standard output, so a caller never takes half a report for a whole one.
  for (const Case& c : cases) {
    const testing::CommandResult r = RunUser(c.args);
    EXPECT_EQ(r.code, kExitUsage) << c.says;
    EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
    EXPECT_EQ(r.out, "");
  }
}

// A budget header read says what it came to, so that a host can tell a
// budget that is not there from a read that failed.
TEST_F(SmallBudget, TheBudgetLookupTellsMissingFromFailed) {
  auto s = testing::NewSessionOnFile(db_);
  BudgetInfo info;
  std::string error;
  struct Case {
    const char* code;
    BudgetLookup want;
  };
  // An empty code counts as a budget that is not there, while a control character makes the code
  // itself bad.
  for (const Case& c : {Case{"B1", BudgetLookup::kFound}, Case{"NOPE", BudgetLookup::kNotThere},
                        Case{"", BudgetLookup::kNotThere}, Case{"B\x01", BudgetLookup::kBadCode}}) {
    SCOPED_TRACE(c.code);
    EXPECT_EQ(LoadBudgetInfo(*s, c.code, &info, &error), c.want) << error;
  }
  // With PTO renamed, the same lookup of B1 that was found above now fails in the database. This
  // comes last because no lookup can work on this database afterwards.
  testing::Exec(*s, "ALTER TABLE PTO RENAME TO PTO_GONE");
  EXPECT_EQ(LoadBudgetInfo(*s, "B1", &info, &error), BudgetLookup::kFailed);
  // A read that failed says so, with the database's words, never "not there".
  EXPECT_EQ(error.rfind("cannot read budget 'B1' from PTO: ", 0), 0u) << error;
}

// Amounts beyond any real budget (stored by some other program) make sums
// that cannot be shown: the report says so instead of a total of 0 or null.
TEST_F(SmallBudget, AmountsOutOfRangeAreNamedNotTotalled) {
  {
    auto s = testing::NewSessionOnFile(db_);
    // Each amount is still a finite double, but two of them already add up to 2e308, beyond the
    // largest double of about 1.8e308. The block ends the session before the commands open the
    // database themselves.
    testing::Exec(*s, "UPDATE PTOM SET VALORP = 1e308 WHERE PRESUPUESTO = 'B1'");
  }
  for (const char* format : {"csv", "json", "table"}) {
    const testing::CommandResult r =
        RunUser({"report", "--db", db_, "--budget", "B1", "--format", format});
    EXPECT_EQ(r.code, kExitUsage) << format;
    EXPECT_NE(r.err.find("out of range"), std::string::npos) << format << ": " << r.err;
    EXPECT_EQ(r.out, "") << format;
  }
  // The comparison has to refuse such sums as well; naming B1 twice is enough to reach them.
  const testing::CommandResult c =
      RunUser({"compare", "--db", db_, "--budget", "B1", "--budget", "B1"});
  EXPECT_EQ(c.code, kExitUsage);
  EXPECT_NE(c.err.find("out of range"), std::string::npos) << c.err;
}

TEST(NumberFormat, ForPeopleAndForPrograms) {
  struct Case {
    double v;
    int decimals;
    const char* want;
  };
  // Halves round away from zero (1234567.5 to 1,234,568), also for 1234.005, which has no exact
  // binary form. A negative amount that rounds to nothing loses its sign: -0.4 gives "0", not
  // "-0".
  const Case cases[] = {
      {0, 0, "0"},
      {999, 0, "999"},
      {1000, 0, "1,000"},
      {-1234567, 0, "-1,234,567"},
      {1234567.5, 0, "1,234,568"},
      {-0.4, 0, "0"},
      {8.5, 2, "8.50"},
      {1234.005, 2, "1,234.01"},
      {-0.001, 2, "0.00"},
      {100000000000, 0, "100,000,000,000"},
  };
  for (const Case& c : cases) EXPECT_EQ(FormatAmount(c.v, c.decimals), c.want) << c.v;
  EXPECT_EQ(PlainNumber(0.1), "0.1");
  EXPECT_EQ(PlainNumber(-2.5), "-2.5");
  // No exponent even beyond the range of a 64-bit integer, and in the next check enough digits
  // that reading the text back gives the very same double.
  EXPECT_EQ(PlainNumber(1e20), "100000000000000000000");
  EXPECT_EQ(std::stod(PlainNumber(1.0 / 3)), 1.0 / 3);
}

// Files carry the figures the table shows: cents (or hundredths of an hour),
// rounded as the table rounds them, without trailing zeros.
TEST(NumberFormat, FilesShowWhatTheTableShows) {
  // The first two are the noise that sums of doubles leave. 1234.0049999 lies just under the
  // half-cent and drops to 1234, while 1234.005 goes up to 1234.01.
  const struct {
    double v;
    const char* want;
  } cases[] = {
      {917.4999999999999, "917.5"}, {2195.0400000000004, "2195.04"}, {1234.005, "1234.01"},
      {1234.0049999, "1234"},       {-0.001, "0"},                    {-12.345, "-12.35"},
      {100, "100"},                 {1e11, "100000000000"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ShownNumber(c.v), c.want) << c.v;
    nlohmann::json j = ShownValue(c.v);
    // The JSON library writes a whole double with ".0", so 100 becomes "100.0"; -0.001 must come
    // out as "0.0", which also rules out a negative zero.
    EXPECT_EQ(j.dump(), std::string(c.want).find('.') == std::string::npos
                            ? std::string(c.want) + ".0"
                            : std::string(c.want))
        << c.v;
  }
  EXPECT_EQ(ShownNumber(12.26, kPercentDecimals), "12.3");
}

// The hours of the demo in CSV and JSON: no figure with more decimals than
// the table shows.
TEST(Report, HoursFilesCarryNoMoreDecimalsThanTheTable) {
  const std::string& db = testing::DemoDatabase();
  for (const char* format : {"csv", "json"}) {
    const testing::CommandResult r = RunUser(
        {"report", "--db", db, "--budget", kDemoBudget, "--measure", "hours", "--format", format});
    ASSERT_EQ(r.code, kExitOk) << r.err;
    std::size_t at = 0;
    int figures = 0;
    // Scans the raw output for runs of digits and dots, whatever the format. A month such as
    // "2024-01" splits into two runs without a dot and is passed over.
    while ((at = r.out.find_first_of("0123456789", at)) != std::string::npos) {
      const std::size_t end = r.out.find_first_not_of("0123456789.", at);
      const std::string number = r.out.substr(at, end - at);
      const std::size_t dot = number.find('.');
      if (dot != std::string::npos) {
        // The digits after the dot: "176.25" has 6 characters and its dot at 3, so 6 - 3 - 1 = 2.
        EXPECT_LE(number.size() - dot - 1, 2u) << format << ": " << number;
        ++figures;
      }
      // At the end of the text `end` is npos, and the next search from there finds nothing and
      // ends the loop.
      at = end;
    }
    // An output without any decimal figure would pass the loop unchecked, so at least one must
    // have been seen.
    EXPECT_GT(figures, 0) << format;
  }
}

}  // namespace
}  // namespace ppto
