// Salary segments of an employee over the budget window, and the order of
// QEMP.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "data/state/run_log.h"
#include "salary/salary.h"
#include "support/fixture.h"

namespace ppto::testing {
namespace {

// One PTOV increment row of the employee, with ISO dates and the factor as a percentage.
struct Row {
  const char* first;
  const char* last;
  const char* factor;
  // Carried to the row's own segment and to any filler that takes its flag from this row.
  const char* aplicageneral;
};

// Gives one line per segment, so a whole list can be compared at once. The range letter is E for a
// window without rows, P for an increment row and R for a filler. The salary before increments is
// w; inc is the compounded salary, or 0 where no increment applies.
std::string Describe(const QempEntry& e) {
  return e.rango.Str() + " " + FormatIsoDate(e.fii) + ".." + FormatIsoDate(e.ffi) +
         " w=" + Num(e.w_sala_act) + " inc=" + Num(e.incrementomes) +
         " ag=" + e.aplicageneral.Str();
}

// E1 earns 3000 a month (12.5 an hour) in the tiny company; its increment
// rows are added in `rows` order, which is the order the query returns them.
struct Segmented {
  std::vector<std::string> segments;
  std::vector<std::string> log;
  // The working salary after the last row in query order, which need not be that of the latest
  // segment by date.
  double final_salary = 0;
  int32_t yield_steps = 0;
};

// Runs the salary and segment steps for E1 on a fresh database. A nonzero other_entries first
// fills QEMP with that many entries of another employee.
Segmented Segment(const std::vector<Row>& rows, std::size_t other_entries = 0) {
  auto s = NewSession();
  BuildTinyCompany(*s);
  AddEmployee(*s, "E1", 3000);
  for (const Row& r : rows) {
    AddRow(*s, "PTOV",
           {{"PRESUPUESTO", "B24"},
            {"PORESTRUCTURA", "1"},
            {"CODIGO", "E1"},
            {"F_INICIAL", r.first},
            {"F_FINAL", r.last},
            {"TPFACTOR", "F"},
            {"FACTOR", r.factor},
            {"APLICAGENERAL", r.aplicageneral}});
  }
  // Rows of another budget, or not by employee, are not the employee's.
  AddRow(*s, "PTOV",
         {{"PRESUPUESTO", "B23"},
          {"PORESTRUCTURA", "1"},
          {"CODIGO", "E1"},
          {"F_INICIAL", "2024-01-01"},
          {"F_FINAL", "2024-12-31"},
          {"FACTOR", "50"}});
  // Budget and code both match here, so PORESTRUCTURA alone keeps this row out. If it came
  // through, it would add a segment.
  AddRow(*s, "PTOV",
         {{"PRESUPUESTO", "B24"},
          {"PORESTRUCTURA", "0"},
          {"CODIGO", "E1"},
          {"F_INICIAL", "2024-01-01"},
          {"F_FINAL", "2024-12-31"},
          {"FACTOR", "50"}});
  s->emp.empleado = "E1";
  // The code must be in the buffer before this call, which looks the employee up by it and fills
  // in the rest of the record.
  EXPECT_TRUE(s->Get(s->emp, "EMPLLAVE").found());
  RunState rs;
  // Segments already gathered for other employees are not visited.
  for (std::size_t i = 0; i < other_entries; ++i) {
    QempEntry e;
    e.empleado = "E0";
    e.fii = DayFromYmd(2024, 1, 1);
    rs.qemp.push_back(e);
  }
  // Has to come first: it sets the working salary that the segments start from and that the
  // increments compound.
  EXPECT_TRUE(CurrentSalary(*s, rs));
  SalarySegments(*s, rs);
  Segmented out;
  // New segments are appended, so the entries put in above keep the front positions and are
  // skipped by index.
  for (std::size_t i = other_entries; i < rs.qemp.size(); ++i) {
    EXPECT_EQ(rs.qemp[i].empleado.Str(), "E1");
    EXPECT_EQ(rs.qemp[i].salario, 3000);
    out.segments.push_back(Describe(rs.qemp[i]));
  }
  out.log = LogLines(*s);
  out.final_salary = s->glo.w_sala_act;
  out.yield_steps = rs.yield_counter;
  return out;
}

TEST(SalarySegmentsTest, SegmentKindsAndFillers) {
  struct Case {
    const char* name;
    // In query order, which several cases make the reverse of date order to tell compounding order
    // from segment order.
    std::vector<Row> rows;
    // In order of first day. A filler before a row takes that row's flag, and the closing filler
    // takes the flag of the row before it. In the case with three gaps, January gets 1 from the
    // February row, while April to June gets 0 from the July row.
    std::vector<std::string> segments;
    // Rates compound as the rows are read: with two rows of 10, the July row read first gives 3300
    // and the January row read next gives 3630, although January comes first by date.
    double final_salary;
  };
  const std::vector<Case> cases = {
      {"no increment row: the whole window",
       {},
       {"E 2024-01-01..2024-12-31 w=3000 inc=0 ag=1"},
       3000},
      {"row from the seventh month: filler before",
       {{"2024-07-01", "2024-12-31", "10", "1"}},
       {"R 2024-01-01..2024-06-30 w=3000 inc=0 ag=1",
        "P 2024-07-01..2024-12-31 w=3000 inc=3300 ag=1"},
       3300},
      {"row to the sixth month: closing filler",
       {{"2024-01-01", "2024-06-30", "10", "0"}},
       {"P 2024-01-01..2024-06-30 w=3000 inc=3300 ag=0",
        "R 2024-07-01..2024-12-31 w=3000 inc=0 ag=0"},
       3300},
      {"two rows covering the window: the second compounds the first",
       {{"2024-07-01", "2024-12-31", "10", "1"}, {"2024-01-01", "2024-06-30", "10", "1"}},
       {"P 2024-01-01..2024-06-30 w=3000 inc=3630 ag=1",
        "P 2024-07-01..2024-12-31 w=3000 inc=3300 ag=1"},
       3630},
      {"row wider than the window keeps its own days",
       {{"2023-12-01", "2025-01-31", "5", "1"}},
       {"P 2023-12-01..2025-01-31 w=3000 inc=3150 ag=1"},
       3150},
      {"gaps before, between and after, each filler with its neighbour's flag",
       {{"2024-07-01", "2024-08-31", "10", "0"}, {"2024-02-01", "2024-03-31", "10", "1"}},
       {"R 2024-01-01..2024-01-31 w=3000 inc=0 ag=1",
        "P 2024-02-01..2024-03-31 w=3000 inc=3630 ag=1",
        "R 2024-04-01..2024-06-30 w=3000 inc=0 ag=0",
        "P 2024-07-01..2024-08-31 w=3000 inc=3300 ag=0",
        "R 2024-09-01..2024-12-31 w=3000 inc=0 ag=0"},
       3630},
      // Rows that end before the window starts cover none of it: fillers
      // start at the window, never before it.
      {"row ending before the window",
       {{"2023-01-01", "2023-06-30", "10", "1"}},
       {"P 2023-01-01..2023-06-30 w=3000 inc=3300 ag=1",
        "R 2024-01-01..2024-12-31 w=3000 inc=0 ag=1"},
       3300},
      {"row ending before the window, then one inside it",
       {{"2024-04-01", "2024-12-31", "10", "0"}, {"2023-01-01", "2023-06-30", "10", "1"}},
       {"P 2023-01-01..2023-06-30 w=3000 inc=3630 ag=1",
        "R 2024-01-01..2024-03-31 w=3000 inc=0 ag=0",
        "P 2024-04-01..2024-12-31 w=3000 inc=3300 ag=0"},
       3630},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Segmented got = Segment(c.rows);
    EXPECT_EQ(got.segments, c.segments);
    EXPECT_DOUBLE_EQ(got.final_salary, c.final_salary);
    // Adjoining rows, gaps and rows outside the window are not overlaps, so none of them may log
    // anything.
    EXPECT_TRUE(got.log.empty()) << ::testing::PrintToString(got.log);
  }
}

// Overlapping rows: taken in order of first day, no filler repeats covered
// days or ends before it starts, and one log line names the employee.
TEST(SalarySegmentsTest, OverlappingRows) {
  struct Case {
    const char* name;
    std::vector<Row> rows;
    std::vector<std::string> segments;
  };
  // The closing filler starts after the furthest day covered, not after the last row by first day.
  // In the first case the March row ends in May, but the January row reaches September, so the
  // filler starts on 1 October and takes the January row's flag, 1. Overlapping rows keep their
  // own days and are not cut.
  const std::vector<Case> cases = {
      {"a row inside an earlier one",
       {{"2024-03-01", "2024-05-31", "10", "0"}, {"2024-01-01", "2024-09-30", "10", "1"}},
       {"P 2024-01-01..2024-09-30 w=3000 inc=3630 ag=1",
        "P 2024-03-01..2024-05-31 w=3000 inc=3300 ag=0",
        "R 2024-10-01..2024-12-31 w=3000 inc=0 ag=1"}},
      {"rows that overlap at their ends",
       {{"2024-02-01", "2024-06-30", "10", "1"}, {"2024-06-01", "2024-08-31", "10", "0"}},
       {"R 2024-01-01..2024-01-31 w=3000 inc=0 ag=1",
        "P 2024-02-01..2024-06-30 w=3000 inc=3300 ag=1",
        "P 2024-06-01..2024-08-31 w=3000 inc=3630 ag=0",
        "R 2024-09-01..2024-12-31 w=3000 inc=0 ag=0"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Segmented got = Segment(c.rows);
    EXPECT_EQ(got.segments, c.segments);
    EXPECT_EQ(got.log, std::vector<std::string>{" Incrementos Superpuestos para Empleado E1"});
  }
}

// The gap filling visits the employee's own segments only: one yield step per
// segment and per filler, whatever QEMP already holds.
TEST(SalarySegmentsTest, GapFillingVisitsOnlyTheEmployeesSegments) {
  const std::vector<Row> rows = {{"2024-07-01", "2024-08-31", "10", "0"},
                                 {"2024-02-01", "2024-03-31", "10", "1"}};
  EXPECT_EQ(Segment(rows).yield_steps, 5);
  EXPECT_EQ(Segment(rows, 1000).yield_steps, 5);
}

TEST(SalarySegmentsTest, StatementAsSentAndItsFailure) {
  auto s = NewSession();
  BuildTinyCompany(*s);
  AddEmployee(*s, "O'B", 3000);
  // Makes the increment query fail while the salary lookup, which does not use this table, still
  // works.
  Exec(*s, "DROP TABLE PTOV");
  s->emp.empleado = "O'B";
  ASSERT_TRUE(s->Get(s->emp, "EMPLLAVE").found());
  RunState rs;
  rs.debug = 1;
  // With the debug switch on, this call writes the first of the three log lines checked below.
  ASSERT_TRUE(CurrentSalary(*s, rs));
  s->glo.proceso_web = "Vesk.exe";

  SalarySegments(*s, rs);

  // A failing statement yields no row: one whole-window segment.
  ASSERT_EQ(rs.qemp.size(), 1u);
  // The same result as for an employee without increment rows, so a failed query does not leave
  // the employee without a segment.
  EXPECT_EQ(Describe(rs.qemp[0]), "E 2024-01-01..2024-12-31 w=3000 inc=0 ag=1");
  const std::string statement =
      " SELECT * FROM PTOV  WHERE  PTOV.PRESUPUESTO = 'B24' AND  PTOV.PORESTRUCTURA = '1' AND  "
      "PTOV.CODIGO = 'O''B'";
  const std::vector<std::string> log = LogLines(*s);
  // Stops the test here on a wrong count, since the checks below index into the log.
  ASSERT_EQ(log.size(), 3u);  // salary trace, error line, statement
  EXPECT_EQ(log[1].rfind(" error ", 0), 0u) << log[1];
  // Only the start and the end of the error line are fixed; the text between them is left open.
  // The quote in the code is doubled inside the SQL literal.
  EXPECT_EQ(log[1].substr(log[1].size() - statement.size()), statement);
  EXPECT_EQ(log[2], statement);
}

TEST(QempOrderTest, ByEmployeeCodeThenFirstDayKeepingEqualKeysInOrder) {
  RunState rs;
  auto add = [&](const char* code, int day, const char* rango) {
    QempEntry e;
    e.empleado = code;
    e.fii = DayFromYmd(2024, 1, day);
    e.rango = rango;
    rs.qemp.push_back(e);
  };
  // Added out of order on purpose. The three E1 entries share code and day and go in as P, R, E,
  // which is not alphabetical, so a sort that broke ties by range letter would be caught.
  add("E2", 1, "E");
  add("E10", 9, "P");
  add("E10", 2, "R");
  add("E1", 5, "P");
  add("E1", 5, "R");
  add("E1", 5, "E");
  SortQemp(rs);
  std::vector<std::string> order;
  for (const QempEntry& e : rs.qemp) {
    // The day of the month is enough to identify the date, as the entries all fall in January
    // 2024.
    order.push_back(e.empleado.Str() + "/" + std::to_string(YmdFromDay(e.fii).day) + e.rango.Str());
  }
  // Codes compare as text, not as numbers, so E10 comes before E2.
  EXPECT_EQ(order,
            (std::vector<std::string>{"E1/5P", "E1/5R", "E1/5E", "E10/2R", "E10/9P", "E2/1E"}));
}

}  // namespace
}  // namespace ppto::testing
