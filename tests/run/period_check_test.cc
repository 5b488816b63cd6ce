// The period check: a window counts when one period of the budget's calendar
// starts inside it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "run/kriva.h"
#include "support/fixture.h"

namespace ppto::testing {
namespace {

TEST(PeriodCheckTest, CompanyCalendar) {
  struct Case {
    const char* name;
    Day wi, wf;
    bool only_january;  // the calendar holds January 2024 alone
    int32_t count;
  };
  const std::vector<Case> cases = {
      {"window is exactly a month", DayFromYmd(2024, 1, 1), DayFromYmd(2024, 1, 31), false, 1},
      {"15th to 14th: the next month's period starts inside", DayFromYmd(2024, 1, 15),
       DayFromYmd(2024, 2, 14), false, 1},
      {"15th to 14th with only the month begun before", DayFromYmd(2024, 1, 15),
       DayFromYmd(2024, 2, 14), true, 0},
      {"15th to 20th: no period starts inside", DayFromYmd(2024, 1, 15), DayFromYmd(2024, 1, 20),
       false, 0},
      {"a period starting on the window's last day counts", DayFromYmd(2024, 1, 15),
       DayFromYmd(2024, 2, 1), false, 1},
      {"window after the calendar", DayFromYmd(2025, 1, 1), DayFromYmd(2025, 12, 31), false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto s = NewSession();
    BuildTinyCompany(*s);
    if (c.only_january) Exec(*s, "DELETE FROM CPC WHERE MES <> '01'");
    // Another company's calendar never counts.
    AddRow(*s, "CPC",
           {{"COMPANIA", "C2"},
            {"ANO", "2025"},
            {"MES", "03"},
            {"F_INICIAL", "2025-03-01"},
            {"F_FINAL", "2025-03-31"}});
    s->glo.f_inicial = c.wi;
    s->glo.f_final = c.wf;
    RunState rs;
    PeriodCheck(*s, rs);
    EXPECT_EQ(rs.period_count, c.count);
  }
}

// "P" (any case) selects the pay-period calendar of every payroll type;
// anything else the company calendar of GLO:CIAUSR.
TEST(PeriodCheckTest, CalendarChoice) {
  struct Case {
    const char* calendario;
    int32_t count;
    const char* statement;
  };
  const std::vector<Case> cases = {
      {"P", 1,
       "Select * from CPR  ORDER BY CPR.TIPO_NOM,CPR.CLASE_NOM,CPR.ANO,CPR.MES,CPR.PERIODO"},
      {"p", 1,
       "Select * from CPR  ORDER BY CPR.TIPO_NOM,CPR.CLASE_NOM,CPR.ANO,CPR.MES,CPR.PERIODO"},
      {"", 0, "SELECT * from CPC  WHERE  CPC.COMPANIA = 'C1' ORDER BY CPC.ANO,CPC.MES"},
      {"X", 0, "SELECT * from CPC  WHERE  CPC.COMPANIA = 'C1' ORDER BY CPC.ANO,CPC.MES"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string("calendario '") + c.calendario + "'");
    auto s = NewSession();
    BuildTinyCompany(*s);
    // Pay periods only for a payroll type no employee has, in a year the
    // company calendar does not cover.
    AddRow(*s, "CPR",
           {{"TIPO_NOM", "Q"},
            {"CLASE_NOM", "N"},
            {"ANO", "2025"},
            {"MES", "03"},
            {"PERIODO", "01"},
            {"F_INICIAL", "2025-03-01"},
            {"F_FINAL", "2025-03-15"}});
    s->pto.calendario = c.calendario;
    s->glo.f_inicial = DayFromYmd(2025, 3, 1);
    s->glo.f_final = DayFromYmd(2025, 3, 31);
    RunState rs;
    rs.debug = 1;
    PeriodCheck(*s, rs);
    EXPECT_EQ(rs.period_count, c.count);
    EXPECT_EQ(LogLines(*s), std::vector<std::string>{c.statement});
  }
}

// A failing calendar statement yields no period; in a web run the report is
// a log line and the run goes on to its two closing lines.
TEST(PeriodCheckTest, FailingCalendarStatementGivesNoPeriod) {
  auto s = NewSession();
  BuildTinyCompany(*s);
  Exec(*s, "DROP TABLE CPC");
  s->glo.proceso_web = "Vesk.exe";
  RunState rs;
  PeriodCheck(*s, rs);
  EXPECT_EQ(rs.period_count, 0);
  const std::vector<std::string> log = LogLines(*s);
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0].rfind(" error ", 0), 0u) << log[0];
}

}  // namespace
}  // namespace ppto::testing
