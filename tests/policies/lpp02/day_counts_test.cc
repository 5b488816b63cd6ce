// The day counts of a benefit as PRS carries them to O_PROMSAL: cut date,
// benefit factor, defaults, absences, base days and extralegal days.
#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "data/schema/prs.h"
#include "data/state/run_log.h"
#include "policies/lpp02/lpp02_fixture.h"

namespace ppto::lpp02_test {
namespace {

using ::ppto::testing::Exec;
using ::ppto::testing::Ui;

// Moves the budget window in the session to 2025, while the item row of the fixture keeps its 2024
// dates. The tests read the record handed to O_PROMSAL, so each run has to reach that call exactly
// once.
class DayCountsTest : public Lpp02Test {
 protected:
  void SetUp() override {
    Lpp02Test::SetUp();
    // A budget that starts on 1 January 2025: the cut is 31 December 2024.
    s().glo.f_inicial = D(2025, 1, 1);
    s().glo.f_final = D(2025, 12, 31);
  }
  // A pay period of the employee's payroll type and class.
  void Period(std::string_view tipo, std::string_view mes, std::string_view periodo,
              std::string_view estado, Day last) {
    // The class and year are fixed to fit the employee; tests vary the type, the month, the state
    // and the last day. Each period spans 15 days.
    AddRow(s(), "CPR",
           {{"TIPO_NOM", tipo},
            {"CLASE_NOM", "N"},
            {"ANO", "2024"},
            {"MES", mes},
            {"PERIODO", periodo},
            {"ESTADO", estado},
            {"F_INICIAL", FormatIsoDate(last - 14)},
            {"F_FINAL", FormatIsoDate(last)}});
  }
  // Queues the answers in the order the policy asks: first the window, then the last year. A run
  // takes them off the queue, so they have to be set again before the next one.
  void Absences(double window, double last_year) { lib().absence_days = {window, last_year}; }
};

// The search has to skip the later period that is still open and the December one of payroll type
// Q, which leaves 15 November. The unary plus on a field yields a plain value, so the check binds
// no reference to the record itself.
TEST_F(DayCountsTest, CutDateIsTheDayBeforeTheBudgetOrTheLastClosedPeriod) {
  Period("M", "11", "02", "", D(2024, 11, 30));   // open
  Period("M", "11", "01", "C", D(2024, 11, 15));  // closed, the latest closed
  Period("M", "10", "02", "C", D(2024, 10, 31));
  Period("Q", "12", "01", "C", D(2024, 12, 15));  // another payroll type
  Run();
  EXPECT_EQ(+Prs().f_fin, D(2024, 12, 31).n);

  // Prs() expects a single recorded call, so the earlier one has to go before running again in the
  // same session.
  lib().promsal.clear();
  Var("PTO:UltPerCer", "s");
  Run();
  EXPECT_EQ(+Prs().f_fin, D(2024, 11, 15).n);
  // The end date of the extralegal days follows the cut when it has no value of its own.
  EXPECT_EQ(+Prs().extf_fin, D(2024, 11, 15).n);

  // No closed period of the employee's type: the day before the budget.
  lib().promsal.clear();
  s().emp.tipo_nom = "Z";
  Run();
  EXPECT_EQ(+Prs().f_fin, D(2024, 12, 31).n);
}

// Dropping the table makes the lookup fail. The user gets one stop message, and the run then
// carries on with the day before the budget as its cut.
TEST_F(DayCountsTest, FailingClosedPeriodStatementStopsWithItsCodeEvenInAWebRun) {
  Exec(s(), "DROP TABLE CPR");
  s().glo.proceso_web = "vesk.exe";
  s().glo.mdldebug = 1;
  Var("PTO:UltPerCer", "S");
  Run();
  ASSERT_EQ(Ui(s()).stop_messages.size(), 1u);
  // The message must start with a non-zero code and name the table further on; the rest of the
  // text is left open.
  EXPECT_TRUE(std::regex_match(Ui(s()).stop_messages[0], std::regex("[1-9][0-9]* .*CPR.*")))
      << Ui(s()).stop_messages[0];
  EXPECT_EQ(+Prs().f_fin, D(2024, 12, 31).n);
  // Neither traced nor logged: the only cut-date line is the trace of the date.
  for (const std::string& line : Log()) {
    EXPECT_EQ(line.find("SELECT"), std::string::npos) << line;
    EXPECT_EQ(line.find("rror"), std::string::npos) << line;
  }
  EXPECT_EQ(
      LogStarting(" Loc:FchFnlCns "),
      std::vector<std::string>{" Loc:FchFnlCns 31.12.2024 Por Prs:UltPerCer S Para Empleado E1"});
}

// Same failure, but the answer to the message is to end: the exception leaves the policy and the
// session stays marked as aborted.
TEST_F(DayCountsTest, EndingTheApplicationAtTheStopMessage) {
  Exec(s(), "DROP TABLE CPR");
  Ui(s()).stop_choice = StopChoice::kEnd;
  Var("PTO:UltPerCer", "S");
  EXPECT_THROW(Run(), RunAborted);
  EXPECT_TRUE(s().aborted);
}

// With "e" in either case the employee's 25 percent becomes 1 + 25 / 100 = 1.25 and wins over the
// variable. Otherwise the variable counts, in ten-thousandths: 20000 is 2.
TEST_F(DayCountsTest, PersonalBenefitFactor) {
  s().emp.fact_prest = 25;
  Vars({{"PTO:TpFactPrest", "e"}, {"PTO:Factor_BsV", "20000"}});
  Run();
  EXPECT_EQ(+Prs().factor_bsv, 1.25);

  SetUp();
  s().emp.fact_prest = 25;
  Var("PTO:Factor_BsV", "20000");
  Run();
  EXPECT_EQ(+Prs().factor_bsv, 2);
}

// Unset and blank are different inputs. The absence type is set because without one O_REVAPE is
// not called, and the start of its second window is where the subtraction can be seen.
TEST_F(DayCountsTest, TipCldUnsetVersusBlank) {
  // Unset: "N", a calendar year, a calendar subtraction.
  Var("PTO:TipAu", "VAC");
  Run();
  EXPECT_EQ(std::string(PrsText(Prs().tipcld)), "N");
  EXPECT_EQ(+Prs().diaslrprm, 365);
  EXPECT_TRUE(lib().fchcomercial.empty());
  ASSERT_EQ(lib().revape.size(), 2u);
  // 2024 is a leap year, so 365 days back from 31 December is 1 January 2024.
  EXPECT_EQ(lib().revape[1].first, D(2024, 12, 31) - 365);

  // Blank: "C", 360 and the library's commercial subtraction.
  SetUp();
  Vars({{"PTO:TipAu", "VAC"}, {"PTO:TipCld", ""}});
  Run();
  EXPECT_EQ(std::string(PrsText(Prs().tipcld)), "C");
  EXPECT_EQ(+Prs().diaslrprm, 360);
  ASSERT_EQ(lib().fchcomercial.size(), 1u);
  EXPECT_EQ(lib().fchcomercial[0].day, D(2024, 12, 31));
  EXPECT_EQ(lib().fchcomercial[0].days, 360);
  EXPECT_EQ(lib().fchcomercial[0].op, "-");
  ASSERT_EQ(lib().revape.size(), 2u);
  EXPECT_EQ(lib().revape[1].first, lib().fchcomercial[0].result);
  // Taking 360 calendar days off would give 6 January 2024; this makes sure the library's result
  // was used instead.
  EXPECT_NE(lib().revape[1].first, D(2024, 12, 31) - 360);

  // A year length that is set is kept.
  SetUp();
  Vars({{"PTO:TipCld", "C"}, {"PTO:DiaSlrPrm", "200"}});
  Run();
  EXPECT_EQ(+Prs().diaslrprm, 200);
}

// The letter picks which count is applied: "A" the last year's 12.5, "T" the window's 3, anything
// else none. Both counts are requested whatever the letter, as the checks after the loop show.
TEST_F(DayCountsTest, AbsenceWindowsAndTheAbsencesApplied) {
  struct Case {
    const char* what;
    const char* aplica;
    double applied;
  };
  const std::vector<Case> cases = {
      {"last year", "a", 12.5}, {"window", "T", 3}, {"none", "X", 0}, {"unset", nullptr, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SetUp();
    Var("PTO:TipAu", "VAC");
    if (c.aplica != nullptr) Var("PTO:APlicaAu", c.aplica);
    Absences(3, 12.5);
    Run();
    EXPECT_EQ(+Prs().diasause, c.applied);
  }
  // Both windows are asked of the absence grouping "Ag" with the type and the
  // trace flag: the window first, then the last year.
  ASSERT_EQ(lib().revape.size(), 2u);
  // The recorder was replaced by the last SetUp, so these are the calls of the final row, where no
  // letter was set.
  for (const Lpp02Library::RevapeCall& call : lib().revape) {
    EXPECT_EQ(std::string(TrimRight(call.agrupacion)), "Ag");
    EXPECT_EQ(std::string(TrimRight(call.tipo)), "VAC");
    EXPECT_EQ(call.trace, 0);
  }
  // A blank special relation marks nobody (not the employee whose relation
  // is blank as well): the window starts at the seniority date.
  EXPECT_EQ(lib().revape[0].first, s().emp.f_antiguedad);
  EXPECT_EQ(lib().revape[0].last, D(2024, 12, 31));
  EXPECT_EQ(lib().revape[1].first, D(2024, 12, 31) - 365);
  EXPECT_EQ(lib().revape[1].last, D(2024, 12, 31));
}

// Without an absence type the two letters asking for a deduction have nothing to work on: the base
// days keep the full 365, and even the trace of the absences is left out.
TEST_F(DayCountsTest, BlankAbsenceTypeAppliesNothing) {
  Vars({{"PTO:TipAu", ""}, {"PTO:APlicaAu", "A"}, {"PTO:ApliAUBsv", "A"}});
  s().glo.mdldebug = 1;
  Run();
  EXPECT_TRUE(lib().revape.empty());
  EXPECT_EQ(+Prs().diasause, 0);
  EXPECT_EQ(+Prs().diasbsv, 365);
  EXPECT_TRUE(LogStarting(" Dias de Ausencia Ultimo Ano ").empty());
}

// The window starts at the seniority date, or for the special relation at the cut or a year before
// it, depending on the regime date. A start that is set replaces this. Whichever applies, a later
// seniority date moves the start forward, and it does so for the last-year window too.
TEST_F(DayCountsTest, AbsenceWindowStart) {
  struct Case {
    const char* what;
    const char* rel_laboral;
    Day regimen;
    Day seniority;
    int32_t fi_au;  // 0 = unset
    int32_t ff_au;
    Day window_first, window_last, last_year_first;
  };
  const Day cut = D(2024, 12, 31);
  // The calendar rule applies because the rows leave the day rule unset.
  const Day year_before = cut - 365;
  const std::vector<Case> cases = {
      {"other relation: the seniority date", "R1", Day(), D(2015, 1, 1), 0, 0, D(2015, 1, 1), cut,
       year_before},
      {"special relation, regime on the cut", "ESP", cut, D(2015, 1, 1), 0, 0, cut, cut,
       year_before},
      {"special relation, regime before the cut", "esp", cut - 1, D(2015, 1, 1), 0, 0, year_before,
       cut, year_before},
      {"window set", "ESP", Day(), D(2015, 1, 1), D(2024, 6, 1).n, D(2024, 9, 30).n, D(2024, 6, 1),
       D(2024, 9, 30), year_before},
      {"seniority after the last-year start", "ESP", Day(), D(2024, 6, 1), 0, 0, D(2024, 6, 1), cut,
       D(2024, 6, 1)},
      {"seniority after the window set", "R1", Day(), D(2024, 7, 1), D(2024, 6, 1).n, 0,
       D(2024, 7, 1), cut, D(2024, 7, 1)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SetUp();
    s().vsy.rel_especial = "ESP";
    s().emp.rel_laboral = c.rel_laboral;
    s().emp.f_regimen = c.regimen;
    s().emp.f_antiguedad = c.seniority;
    Var("PTO:TipAu", "VAC");
    // Zero means the variable is not written at all; writing "0" would test a set value instead.
    // With no end set, the window runs to the cut.
    if (c.fi_au != 0) Var("PTO:Fi_Au", std::to_string(c.fi_au));
    if (c.ff_au != 0) Var("PTO:Ff_Au", std::to_string(c.ff_au));
    Run();
    ASSERT_EQ(lib().revape.size(), 2u);
    EXPECT_EQ(lib().revape[0].first, c.window_first);
    EXPECT_EQ(lib().revape[0].last, c.window_last);
    EXPECT_EQ(lib().revape[1].first, c.last_year_first);
    EXPECT_EQ(lib().revape[1].last, cut);
  }
}

// Base days are the distance from the start to the cut, without counting both ends: 2024-03-01 to
// 2024-12-31 is 9 x 30 + 30 = 300 commercially, and 305 by the calendar. Absences come off
// afterwards and the fraction is dropped: 360 - 12.5 = 347.5 becomes 347.
TEST_F(DayCountsTest, BaseDays) {
  struct Case {
    const char* what;
    std::vector<std::pair<std::string, std::string>> vars;
    int32_t expected;
  };
  const std::string from = DayText(D(2024, 3, 1));
  const std::vector<Case> cases = {
      {"commercial, no end added", {{"PTO:FechaIBsV", from}, {"PTO:TipCld", ""}}, 300},
      {"calendar", {{"PTO:FechaIBsV", from}, {"PTO:TipCld", "J"}}, 305},
      {"calendar with a lower-case j", {{"PTO:FechaIBsV", from}, {"PTO:TipCld", "j"}}, 305},
      {"unset: the read value", {{"PTO:DiasBsV", "100"}}, 100},
      {"start after the cut: the year length",
       {{"PTO:FechaIBsV", DayText(D(2025, 2, 1))}, {"PTO:TipCld", ""}},
       360},
      {"less last year's absences",
       {{"PTO:TipCld", ""}, {"PTO:TipAu", "VAC"}, {"PTO:ApliAUBsv", "a"}},
       347},
      {"less the window's absences",
       {{"PTO:TipCld", ""}, {"PTO:TipAu", "VAC"}, {"PTO:ApliAUBsv", "T"}},
       357},
      {"no grouping: untouched", {{"PTO:Agrup_Cpt_BsV", ""}, {"PTO:FechaIBsV", from}}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SetUp();
    for (const auto& [name, value] : c.vars) Var(name, value);
    // Queued for every row, but used only by those that set an absence type.
    Absences(3, 12.5);
    Run();
    EXPECT_EQ(+Prs().diasbsv, c.expected);
  }
}

// Days that are not set take the year length, then lose the absences chosen by the letter: 365 -
// 12.5 becomes 352, and 365 - 3 is 362. "S" takes whatever count the general absence letter had
// chosen, so with none chosen it takes nothing off.
TEST_F(DayCountsTest, ExtralegalDays) {
  struct Case {
    const char* what;
    std::vector<std::pair<std::string_view, std::string_view>> vars;
    int32_t days;
    // Whether O_PERIODOS must be called. A blank source or "L" in either case leads to the call;
    // "X" or a blank grouping does not.
    bool periodos;
  };
  const std::vector<Case> cases = {
      {"defaults: the year length", {}, 365, true},
      {"set days kept", {{"PTO:Ext_dias", "20"}, {"PTO:Ext_Fte", "X"}}, 20, false},
      {"blank source", {{"PTO:Ext_Fte", ""}}, 365, true},
      {"source l", {{"PTO:Ext_Fte", "l"}}, 365, true},
      {"less last year", {{"PTO:TipAu", "VAC"}, {"PTO:ApliAUExt", "A"}}, 352, true},
      {"less the window", {{"PTO:TipAu", "VAC"}, {"PTO:ApliAUExt", "t"}}, 362, true},
      {"less the applied (last year)",
       {{"PTO:TipAu", "VAC"}, {"PTO:APlicaAu", "A"}, {"PTO:ApliAUExt", "S"}},
       352,
       true},
      {"less the applied (window)",
       {{"PTO:TipAu", "VAC"}, {"PTO:APlicaAu", "T"}, {"PTO:ApliAUExt", "s"}},
       362,
       true},
      {"less the applied (none)", {{"PTO:TipAu", "VAC"}, {"PTO:ApliAUExt", "S"}}, 365, true},
      {"no grouping: untouched", {{"PTO:Ext_Agrup", ""}}, 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SetUp();
    for (const auto& [name, value] : c.vars) Var(name, value);
    Absences(3, 12.5);
    Run();
    EXPECT_EQ(+Prs().ext_dias, c.days);
    // An assertion and not an expectation, because the next check reads the first element.
    ASSERT_EQ(lib().periodos.size(), c.periodos ? 1u : 0u);
    if (c.periodos) {
      EXPECT_EQ(lib().periodos[0].cut, D(2024, 12, 31));
    }
  }
  // An end date that is set is kept, even when the blank grouping leaves the extralegal days
  // themselves alone.
  SetUp();
  Vars({{"PTO:ExtF_fin", "80000"}, {"PTO:Ext_Agrup", ""}});
  Run();
  EXPECT_EQ(+Prs().extf_fin, 80000);
}

// Compares the log line by line, so it fixes the order of the steps: cut date, factor, absences,
// base days, extralegal days, and last the deduction from them. The switch must also reach the
// record and the trace arguments of both library calls.
TEST_F(DayCountsTest, TracesInOrderWithTheSwitchOn) {
  s().glo.mdldebug = 1;
  s().emp.fact_prest = 25;
  Vars({{"PTO:TpFactPrest", "E"},
        {"PTO:TipAu", "VAC"},
        {"PTO:ApliAUExt", "A"},
        {"PTO:AgrupCptPto", ""}});
  Absences(3, 12.5);
  Run();
  EXPECT_EQ(+Prs().debug, 1);
  EXPECT_EQ(lib().revape[0].trace, 1);
  EXPECT_EQ(lib().periodos[0].trace, 1);
  std::vector<std::string> lines = Log();
  ASSERT_FALSE(lines.empty());
  lines.pop_back();  // the closing trace of the computation
  EXPECT_EQ(lines, (std::vector<std::string>{
                       " Loc:FchFnlCns 31.12.2024 Por Prs:UltPerCer No Para Empleado E1",
                       " Prs:Factor_BsV 1.25 emp:fact_Prest 25 Para Empleado E1",
                       " Dias de Ausencia Ultimo Ano 12.5 Para Empleado E1",
                       " Dias Bsv 365 Para Empleado E1",
                       " Dias Ext 365 Para Empleado E1",
                       " Dias Ext - Ausencias 352 Para Empleado E1",
                   }));

  // Nearly the same variables with the switch off again must leave the log empty, so the lines
  // above come from the switch alone.
  SetUp();
  Vars({{"PTO:TpFactPrest", "E"}, {"PTO:TipAu", "VAC"}, {"PTO:AgrupCptPto", ""}});
  Run();
  EXPECT_TRUE(Log().empty());
}

}  // namespace
}  // namespace ppto::lpp02_test
