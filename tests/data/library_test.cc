// The default payroll function library on its own tables.
#include "data/state/library.h"

#include <gtest/gtest.h>

#include <string>
#include <tuple>

#include "data/values/day.h"
#include "data/schema/prs.h"
#include "data/state/session.h"
#include "support/fixture.h"

namespace ppto {
namespace {

using testing::AddRow;
using testing::Exec;
using testing::NewSession;
using testing::SetOption;
using testing::SetVar;

Day D(int y, int m, int d) { return DayFromYmd(y, m, d); }

// Both default arguments are "No" in each case, so the test shows when a default is returned but
// not which of the two it was.
TEST(LibraryVarCptGen, MatchesTrimmedIgnoringCaseAndKeepsBlankValues) {
  auto s = NewSession();
  SetVar(*s, "C1", "PTO:FactorA", "12");
  SetVar(*s, "C1", "PTO:Blank", "");
  // Stored in lower case and looked up as C2 / PTO:LOWER, so the stored codes must be folded as
  // well as the ones passed in.
  SetVar(*s, "c2", "pto:lower", "x");
  // The same variable name under a second concept. A lookup that ignored the concept could answer
  // 99 where C1 expects 12.
  SetVar(*s, "C2", "PTO:FactorA", "99");
  struct Case {
    const char* concept_code;
    const char* name;
    const char* expected;
  } cases[] = {
      {"C1", "PTO:FactorA", "12"},
      {"c1  ", "PTO:FACTORA  ", "12"},  // trailing blanks and letter case do not matter
      {"C2", "PTO:LOWER", "x"},
      {"C1", "PTO:Blank", ""},       // defined but blank: the blank, not the default
      {"C1", "PTO:Unset", "No"},     // no row: the default
      {"C3", "PTO:FactorA", "No"},   // another concept's variable is not seen
      {" C1", "PTO:FactorA", "No"},  // a leading blank is part of the code
  };
  for (const Case& c : cases) {
    // The concept code comes last in the call, after the two defaults, although it is the first
    // field of a case.
    EXPECT_EQ(s->lib().VarCptGen(*s, c.name, "No", "No", c.concept_code), c.expected)
        << c.concept_code << "/" << c.name;
  }
}

TEST(LibraryVarCptGen, KeepsTheVariablesUntilReset) {
  auto s = NewSession();
  SetVar(*s, "C1", "PTO:FactorA", "12");
  PayrollLibrary& lib = s->lib();
  // This lookup has to come before the table changes even though it finds nothing: it is what
  // makes the library load the variables. Without it, the rows changed below would be read in
  // their new state and the next two expectations would fail.
  EXPECT_EQ(lib.VarCptGen(*s, "PTO:Divisor", "No", "No", "C1"), "No");

  // Rows added or removed after the first lookup are not seen before Reset.
  SetVar(*s, "C1", "PTO:Divisor", "3");
  Exec(*s, "DELETE FROM VPC WHERE VARIABLE = 'PTO:FactorA'");
  EXPECT_EQ(lib.VarCptGen(*s, "PTO:Divisor", "No", "No", "C1"), "No");
  // PTO:FactorA was never asked for before its row was deleted, yet 12 still comes back. So the
  // first lookup kept the other variables too, not just the answer to its own question.
  EXPECT_EQ(lib.VarCptGen(*s, "PTO:FactorA", "No", "No", "C1"), "12");

  // After Reset the next lookup reads the table again, and both changes show at once: the added
  // divisor is found and the deleted factor falls back to the default.
  lib.Reset();
  EXPECT_EQ(lib.VarCptGen(*s, "PTO:Divisor", "No", "No", "C1"), "3");
  EXPECT_EQ(lib.VarCptGen(*s, "PTO:FactorA", "No", "No", "C1"), "No");
}

TEST(LibraryLeerVsv, ReadsTheOptionOrTheDefault) {
  auto s = NewSession();
  SetOption(*s, "Kriva:Debug", "1");
  // An option that exists with a blank value must give the blank. Only an option without a row
  // gives "S".
  SetOption(*s, "Kriva:DebugEmp", "");
  // The name with quotes must be treated as plain text. Pasted into a SQL condition it would be
  // true for every row and return some option's value instead of "S". The empty name matches no
  // option either.
  struct Case {
    const char* name;
    const char* expected;
  } cases[] = {
      {"Kriva:Debug", "1"},
      {"KRIVA:DEBUG  ", "1"},
      {"Kriva:DebugEmp", ""},  // defined but blank
      {"Kriva:VerificMNDD", "S"},
      {"x' OR '1'='1", "S"},
      {"", "S"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(s->lib().LeerVsv(*s, c.name, "", "Alfanumerica", "S"), c.expected) << c.name;
  }
}

// O_CNSHSL returns 0 when it has put a salary row in s->hsl and 1 when the employee has no
// history. The employee is not an argument: it is read from s->emp.
TEST(LibraryCnsHsl, TakesTheLatestRowOnOrBeforeTheStartElseTheFirst) {
  auto s = NewSession();
  // The second code contains a quote, so the employee lookup has to cope with one inside the
  // value.
  for (const char* employee : {"E1", "O'Brien"}) {
    // The June row is added before the January one, so "first row" must mean the earliest date and
    // not the order of insertion. A start of 2022-01-01 expects 100, the salary of the second row
    // added.
    AddRow(*s, "HSL", {{"EMPLEADO", employee}, {"F_VIGENCIA", "2023-06-01"}, {"SALARIO", "200"}});
    AddRow(*s, "HSL", {{"EMPLEADO", employee}, {"F_VIGENCIA", "2023-01-01"}, {"SALARIO", "100"}});
    AddRow(*s, "HSL",
           {{"EMPLEADO", employee},
            {"F_VIGENCIA", "2024-03-01"},
            {"SALARIO", "300"},
            {"MONEDA", "USD"},
            {"OTRA_MONEDA", "1"}});
  }
  // Another employee's row, dated early enough to apply to nearly every start. It must not show up
  // for E1, nor for E3, who has no rows.
  AddRow(*s, "HSL", {{"EMPLEADO", "E2"}, {"F_VIGENCIA", "2020-01-01"}, {"SALARIO", "999"}});
  // A row without a date is in effect from the beginning, before any dated row.
  AddRow(*s, "HSL", {{"EMPLEADO", "E4"}, {"F_VIGENCIA", ""}, {"SALARIO", "40"}});
  // With the undated row this gives E4 two periods: 40 for a start before 2024-06-01 and 41 from
  // that day on.
  AddRow(*s, "HSL", {{"EMPLEADO", "E4"}, {"F_VIGENCIA", "2024-06-01"}, {"SALARIO", "41"}});
  struct Case {
    const char* employee;
    Day start;
    int result;
    double salary;
  } cases[] = {
      {"E1", D(2024, 1, 1), 0, 200},
      {"E1", D(2024, 3, 1), 0, 300},  // a row dated on the start day applies
      {"E1", D(2024, 2, 29), 0, 200},
      {"e1", D(2030, 1, 1), 0, 300},  // codes ignore letter case
      {"E1", D(2022, 1, 1), 0, 100},  // history starts later: its first row
      {"O'Brien", D(2023, 7, 1), 0, 200},
      {"E3", D(2024, 1, 1), 1, 0},  // no history: cleared buffer
      {"E4", D(2024, 1, 1), 0, 40},
      {"E4", D(2024, 7, 1), 0, 41},
  };
  for (const Case& c : cases) {
    s->emp.Clear();
    s->emp.empleado = c.employee;
    // No row holds -1, so a value left over from the previous case can't pass for a result. For E3
    // it also proves that the buffer is cleared to 0 rather than left alone.
    s->hsl.salario = -1;
    EXPECT_EQ(s->lib().O_CNSHSL(*s, c.start), c.result) << c.employee << " " << FormatIsoDate(c.start);
    EXPECT_EQ(s->hsl.salario, c.salary) << c.employee << " " << FormatIsoDate(c.start);
  }
  // The whole row is in the buffer.
  s->emp.empleado = "E1";
  // An assertion that stops the test, because the checks below only mean something if this call
  // filled the buffer. The loop left E4's row there.
  ASSERT_EQ(s->lib().O_CNSHSL(*s, D(2024, 6, 1)), 0);
  EXPECT_EQ(s->hsl.moneda.Str(), "USD");
  EXPECT_EQ(s->hsl.otra_moneda, 1);
  EXPECT_EQ(s->hsl.f_vigencia, D(2024, 3, 1));
}

TEST(LibraryFactor, UnknownOrBlankCodeIsOne) {
  auto s = NewSession();
  AddRow(*s, "FCT", {{"COD_FACTOR", "F15"}, {"FACTOR", "1.5"}});
  // A stored factor of 0 is a real value and must come back as 0. Treating it as "not found" would
  // give 1.
  AddRow(*s, "FCT", {{"COD_FACTOR", "ZERO"}, {"FACTOR", "0"}});
  struct Case {
    const char* code;
    double factor;
  } cases[] = {{"F15", 1.5}, {"f15  ", 1.5}, {"ZERO", 0}, {"", 1}, {"   ", 1}, {"NONE", 1}};
  for (const Case& c : cases) EXPECT_EQ(s->lib().O_FACTOR(*s, c.code), c.factor) << c.code;
  EXPECT_EQ(s->lib().O_FCTHSL(*s, "A", "B", "E1"), 1);
}

// Both ends of a range are included, so neighbouring ranges can hold the same amount. 700 lies in
// 0..1000 and in 500..2000: the count is 2 and the buffer gets 10, from the range starting at 0.
// 2000 lies in 500..2000 and 2000..3000: count 2, value 20.
TEST(LibraryTabImp, CountsTheRangesHoldingTheAmountAndKeepsTheLowest) {
  auto s = NewSession();
  // Inserted out of order: the buffer must get the lowest DESDE, not the first row.
  AddRow(*s, "TIM", {{"CODIGO", "T1"}, {"DESDE", "500"}, {"HASTA", "2000"}, {"VAR_IMP_01", "20"}});
  AddRow(*s, "TIM", {{"CODIGO", "T1"}, {"DESDE", "0"}, {"HASTA", "1000"}, {"VAR_IMP_01", "10"}});
  AddRow(*s, "TIM", {{"CODIGO", "T1"}, {"DESDE", "2000"}, {"HASTA", "3000"}, {"VAR_IMP_01", "30"}});
  // This wide range of another code would add one to most counts if the code were not compared.
  AddRow(*s, "TIM", {{"CODIGO", "T2"}, {"DESDE", "0"}, {"HASTA", "99999"}, {"VAR_IMP_01", "99"}});
  // Amounts are compared in cents. 1000.004 becomes 1000.00 and still reaches the range ending at
  // 1000, so two ranges hold it; 1000.01 is a full cent over, which leaves only 500..2000.
  struct Case {
    const char* code;
    double amount;
    int count;
    double var;
  } cases[] = {
      {"T1", 700, 2, 10},  {"T1", 0, 1, 10},    {"T1", 1000, 2, 10}, {"T1", 1000.01, 1, 20},
      {"T1", 2000, 2, 20}, {"T1", 3000, 1, 30}, {"t1", 2500, 1, 30}, {"T1", 3000.5, 0, 0},
      {"T1", -1, 0, 0},    {"T3", 10, 0, 0},
      // A salary worked out as 3000.0000000000005 is 3,000 in cents.
      {"T1", 3000.0000000000005, 1, 30}, {"T1", 1000.004, 2, 10},
  };
  for (const Case& c : cases) {
    // Reset to a value no row has, so a count of 0 must also come with a buffer cleared to 0.
    s->tim.var_imp_01 = -1;
    EXPECT_EQ(s->lib().O_TABIMP(*s, c.code, c.amount), c.count) << c.code << " " << c.amount;
    EXPECT_EQ(s->tim.var_imp_01, c.var) << c.code << " " << c.amount;
  }
}

// Unlike the ranges of O_TABIMP, these exclude their upper end, so a value on a boundary belongs
// to one row only. 5 years gives 200, not 100, and 99 falls outside the last range and finds
// nothing.
TEST(LibraryTbTag, FromIsIncludedToIsNot) {
  auto s = NewSession();
  AddRow(*s, "TAG", {{"CLASE", "ANT"}, {"DESDE", "5"}, {"HASTA", "10"}, {"VARIABLE", "200"}});
  AddRow(*s, "TAG", {{"CLASE", "ANT"}, {"DESDE", "0"}, {"HASTA", "5"}, {"VARIABLE", "100"}});
  AddRow(*s, "TAG", {{"CLASE", "ANT"}, {"DESDE", "10"}, {"HASTA", "99"}, {"VARIABLE", "300"}});
  // Covers 0 to 99 for another class, so it would be picked up wrongly if the class were ignored.
  AddRow(*s, "TAG", {{"CLASE", "OTRA"}, {"DESDE", "0"}, {"HASTA", "99"}, {"VARIABLE", "7"}});
  struct Case {
    const char* clase;
    double years;
    double result;
    double variable;
  } cases[] = {
      {"ANT", 0, 1, 100},       {"ANT", 4.999, 1, 100}, {"ANT", 5, 1, 200},
      {"ANT", 14.0014, 1, 300}, {"ant ", 9.5, 1, 200},  {"ANT", 99, 0, 0},
      {"ANT", -0.5, 0, 0},      {"NADA", 3, 0, 0},      {"", 3, 0, 0},
  };
  for (const Case& c : cases) {
    s->tag.variable = -1;
    // Only the class and the years vary here; the other arguments stay fixed. The result is 1 when
    // a row was found and 0 otherwise, and the row itself is left in s->tag.
    EXPECT_EQ(s->lib().O_TBTAG(*s, "0", "I", 0, 0, 0, 0, 0, c.clase, 0, c.years, 0), c.result)
        << c.clase << " " << c.years;
    EXPECT_EQ(s->tag.variable, c.variable) << c.clase << " " << c.years;
  }
}

// Grouping G1: A adds 100 %, B subtracts 50 % (sign "-"), C subtracts (blank
// sign), Z has share 0; D is paid but is not a member.
void AddPayments(Session& s) {
  AddRow(s, "CAD", {{"AGRUPACION", "G1"}, {"CONCEPTO", "A"}, {"SIGNO", "+"}, {"PORCENT", "100"}});
  AddRow(s, "CAD", {{"AGRUPACION", "G1"}, {"CONCEPTO", "B"}, {"SIGNO", "-"}, {"PORCENT", "50"}});
  AddRow(s, "CAD", {{"AGRUPACION", "G1"}, {"CONCEPTO", "C"}, {"SIGNO", ""}, {"PORCENT", "100"}});
  AddRow(s, "CAD", {{"AGRUPACION", "G1"}, {"CONCEPTO", "Z"}, {"SIGNO", "+"}, {"PORCENT", "0"}});
  // A member with a blank concept. The payment of 555 below has a blank concept too, and the
  // expected totals leave it out, so blank must not match blank.
  AddRow(s, "CAD", {{"AGRUPACION", "G1"}, {"CONCEPTO", ""}, {"SIGNO", "+"}, {"PORCENT", "100"}});
  struct Pay {
    const char* employee;
    const char* concept_code;
    const char* day;
    const char* value;
    const char* hours;
  } pays[] = {
      {"E1", "A", "2024-01-01", "1000", "10"},  // first day of the window
      {"E1", "a", "2024-02-29", "500", "0"},    // last day of the window
      {"E1", "B", "2024-01-31", "200", "8"},
      {"E1", "C", "2024-03-01", "50", "1"},     // the day after the window
      {"E1", "A", "2023-12-31", "4000", "40"},  // the day before the window
      {"E1", "Z", "2024-01-15", "7000", "70"},
      {"E1", "D", "2024-01-15", "777", "7"},
      {"E1", "", "2024-01-15", "555", "5"},
      {"E2", "A", "2024-01-15", "5000", "50"},
  };
  for (const Pay& p : pays) {
    AddRow(s, "HPG",
           {{"EMPLEADO", p.employee},
            {"CONCEPTO", p.concept_code},
            {"F_PAGO", p.day},
            {"VALOR", p.value},
            {"HORAS", p.hours}});
  }
}

TEST(LibrarySalPro, WeighsMembersBySignAndShareInsideTheWindow) {
  auto s = NewSession();
  AddPayments(*s);
  struct Case {
    const char* employee;
    const char* grouping;
    Day first;
    Day last;
    // Chooses what is summed: 0 takes VALOR, anything else takes HORAS. A uint8_t would print as a
    // character, hence the conversion to int in the failure message.
    uint8_t hours;
    double expected;
  } cases[] = {
      // 1000 + 500 - 200 x 50 % = 1400; hours 10 - 8 x 50 % = 6.
      {"E1", "G1", D(2024, 1, 1), D(2024, 2, 29), 0, 1400},
      {"E1", "G1", D(2024, 1, 1), D(2024, 2, 29), 1, 6},
      {"E1", "g1", D(2024, 1, 1), D(2024, 2, 29), 2, 6},  // any non-zero flag: hours
      // One day more at each end: + 4000 for A, - 50 for C (blank sign subtracts).
      {"E1", "G1", D(2023, 12, 31), D(2024, 3, 1), 0, 5350},
      {"E1", "G1", D(2024, 1, 2), D(2024, 2, 28), 0, -100},  // only B is left
      {"e2", "G1", D(2024, 1, 1), D(2024, 12, 31), 0, 5000},
      {"E3", "G1", D(2024, 1, 1), D(2024, 12, 31), 0, 0},
      {"E1", "NOPE", D(2020, 1, 1), D(2030, 1, 1), 0, 0},
  };
  for (const Case& c : cases) {
    EXPECT_DOUBLE_EQ(
        s->lib().O_SALPRO(*s, "N", "M", c.employee, c.grouping, c.first, c.last, c.hours),
        c.expected)
        << c.employee << " " << c.grouping << " " << FormatIsoDate(c.first) << ".."
        << FormatIsoDate(c.last) << " hours " << int{c.hours};
  }
}

// The members of a grouping are kept from the first call until Reset, like the concept variables.
TEST(LibrarySalPro, ReadsTheGroupingMembersOncePerRun) {
  auto s = NewSession();
  AddPayments(*s);
  PayrollLibrary& lib = s->lib();
  const Day first = D(2024, 1, 1);
  const Day last = D(2024, 2, 29);
  EXPECT_DOUBLE_EQ(lib.O_SALPRO(*s, "N", "M", "E1", "G1", first, last, 0), 1400);
  // D already has a payment of 777 inside the window, so making it a member would change the total
  // at once if the members were read again.
  AddRow(*s, "CAD", {{"AGRUPACION", "G1"}, {"CONCEPTO", "D"}, {"SIGNO", "+"}, {"PORCENT", "100"}});
  EXPECT_DOUBLE_EQ(lib.O_SALPRO(*s, "N", "M", "E1", "G1", first, last, 0), 1400);
  lib.Reset();
  EXPECT_DOUBLE_EQ(lib.O_SALPRO(*s, "N", "M", "E1", "G1", first, last, 0), 1400 + 777);
}

// An absence belongs to the window in which it starts and then counts with all its days. The one
// from 2024-03-31 to 2024-04-01 adds its full 2.5 to a window ending on 2024-03-31, while the one
// starting on 2023-12-28 adds nothing to a window that opens on 2024-01-01.
TEST(LibraryRevApe, SumsMemberAbsencesStartingInTheWindow) {
  auto s = NewSession();
  AddRow(*s, "CAD", {{"AGRUPACION", "AU"}, {"CONCEPTO", "X"}, {"SIGNO", "+"}, {"PORCENT", "100"}});
  // Sign and share weigh nothing here: membership is all that counts.
  AddRow(*s, "CAD", {{"AGRUPACION", "AU"}, {"CONCEPTO", "Y"}, {"SIGNO", "-"}, {"PORCENT", "10"}});
  struct Absence {
    const char* employee;
    const char* concept_code;
    const char* tipo;
    const char* from;
    const char* to;
    const char* days;
  } absences[] = {
      {"E1", "X", "EG", "2024-01-01", "2024-01-03", "3"},
      {"E1", "Y", "LM", "2024-02-01", "2024-02-05", "5"},
      {"E1", "y", "EG", "2023-12-28", "2024-01-02", "4"},  // starts before the window
      {"E1", "Z", "EG", "2024-01-15", "2024-01-21", "7"},  // not a member
      {"E1", "X", "eg", "2024-03-31", "2024-04-01", "2.5"},
      {"E2", "X", "EG", "2024-01-10", "2024-01-10", "1"},
  };
  for (const Absence& a : absences) {
    AddRow(*s, "AUS",
           {{"EMPLEADO", a.employee},
            {"CONCEPTO", a.concept_code},
            {"TIPO", a.tipo},
            {"F_INICIAL", a.from},
            {"F_FINAL", a.to},
            {"DIAS", a.days}});
  }
  struct Case {
    const char* employee;
    const char* grouping;
    Day first;
    Day last;
    // Blank, of any length, means all types: 3 + 5 + 2.5 = 10.5. With "EG" the LM absence drops
    // out, leaving 5.5. Letter case is ignored on both sides.
    const char* tipo;
    double expected;
  } cases[] = {
      {"E1", "AU", D(2024, 1, 1), D(2024, 3, 31), "", 10.5},
      {"E1", "AU", D(2024, 1, 1), D(2024, 3, 31), "    ", 10.5},
      {"E1", "AU", D(2024, 1, 1), D(2024, 3, 31), "EG", 5.5},
      {"E1", "au", D(2024, 1, 1), D(2024, 3, 31), "lm", 5},
      {"E1", "AU", D(2023, 12, 28), D(2024, 3, 30), "EG", 7},
      {"E1", "AU", D(2024, 2, 1), D(2024, 2, 1), "", 5},
      {"E1", "AU", D(2024, 4, 1), D(2024, 12, 31), "", 0},
      {"E1", "NONE", D(2020, 1, 1), D(2030, 1, 1), "", 0},
      {"E2", "AU", D(2024, 1, 1), D(2024, 3, 31), "", 1},
  };
  for (const Case& c : cases) {
    // O_REVAPE takes the employee from s->emp, whereas O_SALPRO gets it as an argument.
    s->emp.Clear();
    s->emp.empleado = c.employee;
    EXPECT_DOUBLE_EQ(s->lib().O_REVAPE(*s, c.grouping, c.first, c.last, c.tipo, 0), c.expected)
        << c.employee << " " << c.grouping << " " << FormatIsoDate(c.first) << ".."
        << FormatIsoDate(c.last) << " '" << c.tipo << "'";
  }
}

// The average is the weighted pay in the window x 30 / (year days - absence days). For E1 over a
// commercial year that is 9000 x 30 / 360 = 750; ten days of absence raise it to 9000 x 30 / 350.
TEST(LibraryPromSal, AveragesThePaymentsOfTheYearToThirtyDays) {
  auto s = NewSession();
  AddRow(*s, "CAD", {{"AGRUPACION", "BA"}, {"CONCEPTO", "S"}, {"SIGNO", "+"}, {"PORCENT", "100"}});
  AddRow(*s, "CAD", {{"AGRUPACION", "BA"}, {"CONCEPTO", "R"}, {"SIGNO", "-"}, {"PORCENT", "100"}});
  // One payment on each edge of 2024 and one in the middle. The 9999 rows below lie one day
  // outside on either side and would be obvious in the result.
  for (const char* day : {"2024-01-01", "2024-06-15", "2024-12-31"}) {
    AddRow(*s, "HPG", {{"EMPLEADO", "E1"}, {"CONCEPTO", "S"}, {"F_PAGO", day}, {"VALOR", "3000"}});
  }
  AddRow(*s, "HPG",
         {{"EMPLEADO", "E1"}, {"CONCEPTO", "S"}, {"F_PAGO", "2023-12-31"}, {"VALOR", "9999"}});
  AddRow(*s, "HPG",
         {{"EMPLEADO", "E1"}, {"CONCEPTO", "S"}, {"F_PAGO", "2025-01-01"}, {"VALOR", "9999"}});
  // Paid and taken back: rows were paid, the average is 0 rather than the fallback.
  AddRow(*s, "HPG",
         {{"EMPLEADO", "E2"}, {"CONCEPTO", "S"}, {"F_PAGO", "2024-03-01"}, {"VALOR", "100"}});
  AddRow(*s, "HPG",
         {{"EMPLEADO", "E2"}, {"CONCEPTO", "R"}, {"F_PAGO", "2024-03-01"}, {"VALOR", "100"}});
  // The fallback amount, unlike any average here. It is expected when no payment row is found,
  // when the grouping has no members, when the day count is not positive, or when there is no cut
  // date.
  s->glo.basicomesppto = 1234;

  // The window is counted back from the cut day, which is included. 2024 has 366 days, so 365
  // calendar days start on 2 January and miss the payment of the 1st, leaving 6000; 366 days bring
  // it back to 9000.
  struct Case {
    const char* what;
    const char* employee;
    const char* grouping;
    Day cut;
    int32_t year_days;
    const char* tipcld;
    double absences;
    double expected;
  } cases[] = {
      {"commercial year 2024-01-01..2024-12-31", "E1", "BA", D(2024, 12, 31), 360, "C", 0,
       9000.0 * 30 / 360},
      {"absence days shorten the count", "E1", "BA", D(2024, 12, 31), 360, "C", 10,
       9000.0 * 30 / 350},
      {"365 calendar days start on 2024-01-02", "E1", "BA", D(2024, 12, 31), 365, "J", 0,
       6000.0 * 30 / 365},
      {"blank rule counts calendar days", "E1", "BA", D(2024, 12, 31), 366, " ", 0,
       9000.0 * 30 / 366},
      {"the cut day itself is counted", "E1", "BA", D(2024, 6, 15), 1, "J", 0, 3000.0 * 30},
      {"nothing paid: the monthly salary before the increment", "E3", "BA", D(2024, 12, 31), 360,
       "C", 0, 1234},
      {"grouping without members", "E1", "XX", D(2024, 12, 31), 360, "C", 0, 1234},
      {"no year length", "E1", "BA", D(2024, 12, 31), 0, "C", 0, 1234},
      {"absences fill the year", "E1", "BA", D(2024, 12, 31), 360, "C", 360, 1234},
      {"no cut date", "E1", "BA", Day(), 360, "C", 0, 1234},
      {"payments that cancel out", "E2", "BA", D(2024, 12, 31), 360, "C", 0, 0},
  };
  for (const Case& c : cases) {
    s->emp.Clear();
    s->emp.empleado = c.employee;
    // Value-initialised for each case, so the fields not set below start at zero.
    PrsRecord prs{};
    SetPrsText(prs.agrup_cpt_ba, c.grouping);
    SetPrsText(prs.tipcld, c.tipcld);
    prs.f_fin = c.cut.n;
    prs.diaslrprm = c.year_days;
    prs.diasause = c.absences;
    EXPECT_DOUBLE_EQ(s->lib().O_PROMSAL(*s, prs), c.expected) << c.what;
  }
  // Service that began inside the year: the pay since then over the days
  // served, not over the whole year (2024-06-01..2024-12-31: 211 commercial
  // days, 214 calendar days).
  for (const auto& [tipcld, year_days, served] :
       {std::tuple<const char*, int32_t, double>{"C", 360, 211}, {"J", 365, 214}}) {
    s->emp.Clear();
    s->emp.empleado = "E1";
    // The service start moves the window to 2024-06-01. The January payment drops out, and those
    // of June and December leave 6000.
    s->emp.f_antiguedad = D(2024, 6, 1);
    PrsRecord prs{};
    SetPrsText(prs.agrup_cpt_ba, "BA");
    SetPrsText(prs.tipcld, tipcld);
    prs.f_fin = D(2024, 12, 31).n;
    prs.diaslrprm = year_days;
    // The absence comes off the days served, not off the year: 6000 x 30 / (211 - 1) for "C" and
    // 6000 x 30 / (214 - 1) for "J".
    prs.diasause = 1;
    EXPECT_DOUBLE_EQ(s->lib().O_PROMSAL(*s, prs), 6000.0 * 30 / (served - 1)) << tipcld;
  }
}

// Each month counts as 30 days. From 2024-12-31, taken as the 30th, 359 days back is 1 January and
// 360 is 30 December of the year before. A result that lands on a day February lacks becomes its
// last day: 2023-03-01 less 2 would be the 29th and gives the 28th.
TEST(LibraryFchComercial, StepsBackInThirtyDayMonths) {
  auto s = NewSession();
  struct Case {
    Day day;
    int32_t days;
    // Only "-" moves the date; the direction is then set by the sign of the days. From 2024-01-30,
    // -1 leads straight to 1 February, because the 31st does not exist in this count.
    const char* op;
    Day expected;
  } cases[] = {
      {D(2024, 4, 1), 90, "-", D(2024, 1, 1)},
      {D(2024, 12, 31), 359, "-", D(2024, 1, 1)},  // the 31st counts as the 30th
      {D(2024, 12, 31), 360, "-", D(2023, 12, 30)},
      {D(2024, 11, 15), 359, "-", D(2023, 11, 16)},
      {D(2024, 5, 31), 30, "-", D(2024, 4, 30)},
      {D(2024, 3, 31), 30, "-", D(2024, 2, 29)},
      {D(2024, 3, 1), 1, "-", D(2024, 2, 29)},  // 30 February is the last of February
      {D(2023, 3, 1), 2, "-", D(2023, 2, 28)},
      {D(2024, 2, 29), 29, "-", D(2024, 1, 30)},
      {D(2024, 1, 15), 720, "-", D(2022, 1, 15)},
      {D(2024, 1, 15), 0, "-", D(2024, 1, 15)},
      {D(2024, 1, 30), -1, "-", D(2024, 2, 1)},  // negative days step forward
      {D(2024, 4, 1), 90, "+", D(2024, 4, 1)},   // other operations: unchanged
      {Day(), 90, "-", Day()},                   // no date stays no date
  };
  for (const Case& c : cases) {
    // Compared as ISO text, so a failure shows readable dates.
    EXPECT_EQ(FormatIsoDate(s->lib().O_FCHCOMERCIAL(*s, c.day, c.days, c.op)),
              FormatIsoDate(c.expected))
        << FormatIsoDate(c.day) << " " << c.op << " " << c.days;
  }
}

}  // namespace
}  // namespace ppto
