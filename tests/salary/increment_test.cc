// The salary increment step: fixed rates, index rates of an exact date, range
// tables and the currency follow-up.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "data/state/run_log.h"
#include "salary/salary.h"
#include "support/fixture.h"

namespace ppto::testing {
namespace {

// A session whose buffers hold employee E1 (240 hours a month) earning 1000,
// with index values and a range table to look rates up in.
std::unique_ptr<Session> IncrementSession() {
  auto s = NewSession();
  BuildTinyCompany(*s);
  // The IPC rows go in out of date order and none is dated 2024-02-01, so that date exercises the
  // fallback to the factor although an older and newer values exist.
  AddRow(*s, "MNDC", {{"ORIGEN", "IPC"}, {"FECHA", "2024-06-01"}, {"VALOR", "7"}});
  AddRow(*s, "MNDC", {{"ORIGEN", "IPC"}, {"FECHA", "2024-01-01"}, {"VALOR", "3"}});
  // A stored 0 is not a missing row: it is found, so the rate stays 0 and the factor does not take
  // its place.
  AddRow(*s, "MNDC", {{"ORIGEN", "IPC"}, {"FECHA", "2024-03-01"}, {"VALOR", "0"}});
  AddRow(*s, "MNDC", {{"ORIGEN", "USD"}, {"FECHA", "2024-07-01"}, {"VALOR", "4"}});
  // A salary of 1000 falls in this band, and its 500 comes out as a rate of 5. The next band
  // begins at 1500.01, so the two never both match.
  AddRow(*s, "TIM", {{"CODIGO", "T1"}, {"DESDE", "0"}, {"HASTA", "1500"}, {"VAR_IMP_01", "500"}});
  AddRow(*s, "TIM",
         {{"CODIGO", "T1"}, {"DESDE", "1500.01"}, {"HASTA", "99999"}, {"VAR_IMP_01", "800"}});
  s->emp.empleado = "E1";
  // The payroll type is put in the buffer by hand, as CurrentSalary would leave it. Its hours per
  // month are the divisor of the hourly salary.
  s->tnm.tipo_nom = "M";
  s->tnm.horas_mes = 240;
  s->glo.w_sala_act = 1000;
  // Differs from the working salary, so a trace that printed the wrong one of the two would show.
  s->glo.basicomesppto = 900;
  return s;
}

TEST(IncrementTest, KindsOfIncrement) {
  struct Case {
    const char* name;
    const char* tpfactor;
    double factor;
    const char* sumafactor;
    const char* moneda;
    Day fecha;
    // S turns the currency follow-up on, in either case and with a trailing blank; it takes effect
    // only together with otra_moneda.
    const char* verificmndd;
    int32_t otra_moneda;
    double tasa;
    // Each case starts from 1000, so this is 1000 * (1 + tasa / 100): a rate of 4 gives 1040.
    double salary;
    // The row's own currency or table code for index, range and unknown kinds, the currency of HSL
    // after a follow-up, and empty for a plain fixed rate, even when its row names IPC.
    const char* glo_moneda;
  };
  const Day jan1 = DayFromYmd(2024, 1, 1);
  const Day feb1 = DayFromYmd(2024, 2, 1);
  const Day mar1 = DayFromYmd(2024, 3, 1);
  // The only USD value is dated this day. The cases with the option off or the own currency could
  // therefore have found a 4, and keeping 5 shows that the option and the flag decide.
  const Day jul1 = DayFromYmd(2024, 7, 1);
  const std::vector<Case> cases = {
      {"fixed", "F", 5, "", "IPC", jan1, "S", 0, 5, 1050, ""},
      {"fixed, lower case", "f", 5, "", "IPC", jan1, "S", 0, 5, 1050, ""},
      {"index with the factor added", "I", 2, "S", "IPC", jan1, "S", 0, 5, 1050, "IPC"},
      {"index alone", "I", 2, "", "IPC", jan1, "S", 0, 3, 1030, "IPC"},
      {"index without that exact date: the factor", "I", 2, "", "IPC", feb1, "S", 0, 2, 1020,
       "IPC"},
      {"index without that exact date, factor added: twice the factor", "I", 2, "S", "IPC", feb1,
       "S", 0, 4, 1040, "IPC"},
      {"index of 0: no factor added", "I", 2, "S", "IPC", mar1, "S", 0, 0, 1000, "IPC"},
      {"range table row for the salary", "E", 2, "", "T1", jan1, "S", 0, 5, 1050, "T1"},
      {"range table without a row", "E", 2, "", "T9", jan1, "S", 0, 2, 1020, "T9"},
      {"any other kind: the factor", "X", 5, "", "ABC", jan1, "S", 0, 5, 1050, "ABC"},
      {"other currency follows its index", "F", 5, "", "", jul1, "S", 1, 4, 1040, "USD"},
      {"other currency, option in lower case", "E", 5, "", "T1", jul1, "s ", 1, 4, 1040, "USD"},
      {"other currency, option off", "F", 5, "", "", jul1, "N", 1, 5, 1050, ""},
      {"own currency", "F", 5, "", "", jul1, "S", 0, 5, 1050, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto s = IncrementSession();
    s->ptov.tpfactor = c.tpfactor;
    s->ptov.factor = c.factor;
    s->ptov.sumafactor = c.sumafactor;
    s->ptov.moneda = c.moneda;
    s->ptov.fecha = c.fecha;
    s->hsl.otra_moneda = c.otra_moneda;
    s->hsl.moneda = "USD";
    RunState rs;
    rs.verificmndd = c.verificmndd;

    ApplyIncrement(*s, rs);

    EXPECT_DOUBLE_EQ(s->glo.tasa, c.tasa);
    // The rate is left in the session's globals and in the run state, and both must agree.
    EXPECT_DOUBLE_EQ(rs.tasa, c.tasa);
    EXPECT_DOUBLE_EQ(s->glo.w_sala_act, c.salary);
    EXPECT_DOUBLE_EQ(s->glo.w_salh_act, c.salary / 240);
    EXPECT_EQ(s->glo.moneda.Str(), c.glo_moneda);
    EXPECT_TRUE(LogLines(*s).empty());
  }
}

TEST(IncrementTest, SuccessiveIncrementsCompound) {
  auto s = IncrementSession();
  RunState rs;
  for (int i = 0; i < 2; ++i) {
    // Set again each round because the step can rewrite the PTOV buffer, as the currency follow-up
    // does with the kind.
    s->ptov.tpfactor = "F";
    s->ptov.factor = 10;
    ApplyIncrement(*s, rs);
  }
  // 1000 becomes 1100 and then 1210; adding both rates to the starting salary would give 1200.
  EXPECT_DOUBLE_EQ(s->glo.w_sala_act, 1210);
}

TEST(IncrementTest, Traces) {
  // Written under the general switch only; the employee switch brings just the result line.
  const std::string range_line = " Para Empleado E1 1000 TIM:Var_Imp_01 500 LOC:TASA 5";
  const std::string range_result =
      " Salario con Incremento para Empleado E1 1050 Glo:tasa 5 GLO:moneda T1 PTOV:TPFACTOR E "
      "glo:BasicoMesPPTO 900";
  // The condition names the origin but no date, so the exact date has to be picked from the rows
  // that come back.
  const std::string index_statement =
      "SELECT * FROM MNDC  WHERE  MNDC.ORIGEN = 'USD' ORDER BY MNDC.FECHA";
  const std::string currency_result =
      " Salario con Incremento para Empleado E1 1040 Glo:tasa 4 GLO:moneda USD PTOV:TPFACTOR I "
      "glo:BasicoMesPPTO 900";
  struct Case {
    const char* name;
    uint8_t debug;
    const char* debugemp;
    bool other_currency;
    std::vector<std::string> log;
  };
  const std::vector<Case> cases = {
      {"no switch", 0, "", false, {}},
      {"general switch", 1, "", false, {range_line, range_result}},
      {"employee switch", 0, "E1", false, {range_result}},
      {"both switches: the result twice", 1, "E1", false, {range_line, range_result, range_result}},
      {"another employee", 0, "E2", false, {}},
      {"currency follow-up shows the kind it turned into",
       1,
       "",
       true,
       {index_statement, currency_result}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto s = IncrementSession();
    // Each case starts as a range table increment. With the follow-up the USD index takes over: no
    // range line is logged, the rate is 4 instead of 5 and the kind reads I.
    s->ptov.tpfactor = "E";
    s->ptov.factor = 2;
    s->ptov.moneda = "T1";
    s->ptov.fecha = DayFromYmd(2024, 7, 1);
    s->hsl.otra_moneda = c.other_currency ? 1 : 0;
    s->hsl.moneda = "USD";
    RunState rs;
    rs.debug = c.debug;
    rs.debugemp = c.debugemp;
    rs.verificmndd = "S";
    ApplyIncrement(*s, rs);
    EXPECT_EQ(LogLines(*s), c.log);
  }
}

}  // namespace
}  // namespace ppto::testing
