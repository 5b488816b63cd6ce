// The ledger writer: periods, shares, day weighting, columns, office rows and
// traces.
#include <gtest/gtest.h>

#include <limits>
#include <utility>

#include <optional>
#include <string>
#include <vector>

#include "data/state/run_log.h"
#include "ledger/ledger.h"
#include "ledger_fixture.h"

namespace ppto::testing {
namespace {

// Joins year, month and period of each row into one string, such as 20241201 for period 01 of
// December 2024, so a whole set of rows compares as one list. The order is that of the rows passed
// in, which LedgerRows sorts by period.
std::vector<std::string> Months(const std::vector<PtomRecord>& rows) {
  std::vector<std::string> out;
  for (const PtomRecord& r : rows) out.push_back(r.ano.Str() + r.mes.Str() + r.periodo.Str());
  return out;
}

// The same 1,200 is stored in three ways. A one-letter S of either case splits it over the twelve
// months, 1200 / 12 = 100 each. An empty value repeats it whole in every month. Anything else,
// such as Si or the default, writes one row with the whole amount.
TEST(GrabaPtomTest, PtoDistribuirDecidesWhichPeriodsReceiveWhat) {
  const struct {
    std::optional<std::string> distribuir;  // nullopt: not defined, the default "No"
    std::size_t rows;
    double each;
    double hours_each;
  } cases[] = {
      {"S", 12, 100, 2},  {"s", 12, 100, 2},   {std::nullopt, 1, 1200, 24},
      {"", 12, 1200, 24}, {"Si", 1, 1200, 24}, {"SI", 1, 1200, 24},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.distribuir.value_or("<unset>"));
    auto s = LedgerSession();
    // Left undefined for nullopt, because an absent variable and an empty one give opposite
    // results: one row against twelve.
    if (c.distribuir) SetVar(*s, "C001", "Pto:Distribuir", *c.distribuir);
    s->glo.w_vlr_liq = 1200;
    s->glo.w_hrs_liq = 24;
    GrabaPtom(*s, "B24");
    const auto rows = LedgerRows(*s);
    // Stops the test here on a wrong count, since back() below needs at least one row.
    ASSERT_EQ(rows.size(), c.rows);
    for (const PtomRecord& r : rows) {
      EXPECT_EQ(r.valorp, c.each);
      EXPECT_EQ(r.horasp, c.hours_each);
    }
    // A single receiving period is always the last, latest one.
    EXPECT_EQ(Months(rows).back(), "20241201");
    // The call leaves the share of a period in the global, not the total it was given: 100 after a
    // split of 1,200. A caller that writes again has to set the value anew.
    EXPECT_EQ(s->glo.w_vlr_liq, c.each);
    EXPECT_TRUE(LogLines(*s).empty());
  }
}

// Each share is multiplied by DIAS_P / DIAS_N, and a zero on either side counts as 30. So 15/0 is
// 15/30 and gives 50, while 0/30 is 30/30 and leaves 100. The weight has no upper limit: 45/30
// raises the share to 150.
TEST(GrabaPtomTest, DayWeightingScalesTheShareOfEachMonth) {
  const struct {
    const char* dias_p;
    const char* dias_n;
    double march;
  } cases[] = {
      {"15", "30", 50},  // half the month
      {"15", "0", 50},   // no reference days: 30
      {"0", "30", 100},  // no credited days: 30
      {"45", "30", 150},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.dias_p) + "/" + c.dias_n);
    auto s = LedgerSession();
    // Only March changes, so the other eleven months show that the weight stays within its own
    // month. What March loses is not spread over the others: at 15/30 the rows add up to 1,150,
    // not 1,200.
    Exec(*s, std::string("UPDATE CPC SET DIAS_P = ") + c.dias_p + ", DIAS_N = " + c.dias_n +
                 " WHERE MES = '03'");
    SetVar(*s, "C001", "Pto:Distribuir", "S");
    // The lower-case letter switches the weighting on just as S does.
    SetVar(*s, "C001", "Pto:DistrDias", "s");
    s->glo.w_vlr_liq = 1200;
    s->glo.w_hrs_liq = 12;
    GrabaPtom(*s, "B24");
    const auto rows = LedgerRows(*s);
    ASSERT_EQ(rows.size(), 12u);
    for (const PtomRecord& r : rows) {
      const bool march = r.mes.Str() == "03";
      EXPECT_EQ(r.valorp, march ? c.march : 100) << r.mes.Str();
      // Hours take the same weight as the value. The unweighted share is 12 / 12 = 1 hour, so
      // March at 50 of 100 must hold half an hour.
      EXPECT_DOUBLE_EQ(r.horasp, march ? c.march / 100 : 1) << r.mes.Str();
    }
  }
}

// A month is kept when it starts inside the run's window and lies wholly within the item's
// validity. An item ending on 15 June therefore loses June, although June starts before that day.
// In the one-employee run only the window counts, so October and December stay for an item valid
// in November alone.
TEST(GrabaPtomTest, CompanyCalendarKeepsMonthsInsideTheWindowAndTheItemValidity) {
  const struct {
    const char* name;
    Day window_from, window_to;
    Day item_from, item_to;
    const char* tipprc;
    const char* tipnmn;
    std::vector<std::string> months;
  } cases[] = {
      {"item from April",
       DayFromYmd(2024, 1, 1),
       DayFromYmd(2024, 12, 31),
       DayFromYmd(2024, 4, 1),
       DayFromYmd(2024, 12, 31),
       "L",
       "",
       {"20240401", "20240501", "20240601", "20240701", "20240801", "20240901", "20241001",
        "20241101", "20241201"}},
      {"item ending mid-June drops June",
       DayFromYmd(2024, 4, 1),
       DayFromYmd(2024, 12, 31),
       DayFromYmd(2024, 1, 1),
       DayFromYmd(2024, 6, 15),
       "L",
       "",
       {"20240401", "20240501"}},
      {"one-employee run ignores the item validity",
       DayFromYmd(2024, 10, 1),
       DayFromYmd(2024, 12, 31),
       DayFromYmd(2024, 11, 1),
       DayFromYmd(2024, 11, 30),
       "P",
       "e",
       {"20241001", "20241101", "20241201"}},
      {"window from mid-month: that month starts before it",
       DayFromYmd(2024, 10, 15),
       DayFromYmd(2024, 12, 31),
       DayFromYmd(2024, 1, 1),
       DayFromYmd(2024, 12, 31),
       "L",
       "",
       {"20241101", "20241201"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto s = LedgerSession();
    // The empty value writes one row for each kept month, so the rows themselves show which months
    // the calendar let through.
    SetVar(*s, "C001", "Pto:Distribuir", "");
    s->glo.f_inicial = c.window_from;
    s->glo.f_final = c.window_to;
    s->ptoi.f_inicial = c.item_from;
    s->ptoi.f_final = c.item_to;
    s->glo.tipprc = c.tipprc;
    s->glo.tipnmn = c.tipnmn;
    s->glo.w_vlr_liq = 10;
    GrabaPtom(*s, "B24");
    EXPECT_EQ(Months(LedgerRows(*s)), c.months);
  }
}

// With no calendar to divide by, the whole 1,200 goes to period 01 of the month holding the
// window's last day, even though Pto:Distribuir asks for shares. A window ending on 20 July gives
// 20240701.
TEST(GrabaPtomTest, NoCalendarPeriodFallsBackToTheLastMonthUndistributed) {
  auto s = LedgerSession();
  SetVar(*s, "C001", "Pto:Distribuir", "S");
  s->glo.ciausr = "ZZ";  // a company without calendar
  s->glo.f_final = DayFromYmd(2024, 7, 20);
  s->glo.w_vlr_liq = 1200;
  GrabaPtom(*s, "B24");
  const auto rows = LedgerRows(*s);
  // Both the month and the value are read from row 0 below, so an empty result must end the test
  // here.
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(Months(rows)[0], "20240701");
  EXPECT_EQ(rows[0].valorp, 1200);
}

// Two salary segments of one employee in a run over 2024: each call shares the
// value against the budget's window, yet leaves the globals holding its own
// segment, so its rows (and whatever the item does after it) carry the
// segment's days, not the budget's.
TEST(GrabaPtomTest, SegmentsShareAgainstTheBudgetWindowAndKeepTheirOwnInTheGlobals) {
  const Day year_first = DayFromYmd(2024, 1, 1);
  const Day year_last = DayFromYmd(2024, 12, 31);
  const struct Segment {
    Day first;
    Day last;
  } segments[] = {{DayFromYmd(2024, 4, 1), DayFromYmd(2024, 9, 30)},
                  {DayFromYmd(2024, 10, 1), year_last}};
  const struct {
    const char* distribuir;
    std::vector<std::string> months;
    double each;
  } cases[] = {
      // A twelfth of the year's total in each month employed.
      {"S",
       {"20240401", "20240501", "20240601", "20240701", "20240801", "20240901", "20241001",
        "20241101", "20241201"},
       100},
      // The whole total, by the segment that holds the year's last month.
      {"N", {"20241201"}, 1200},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.distribuir);
    auto s = LedgerSession();
    SetVar(*s, "C001", "Pto:Distribuir", c.distribuir);
    // With the budget window in place both segments divide by twelve: 1200 / 12 = 100. Dividing by
    // the months of each segment would give 1200 / 6 = 200 and 1200 / 3 = 400.
    s->budget_window = {year_first, year_last, true};
    for (const Segment& segment : segments) {
      s->glo.f_inicial = segment.first;
      s->glo.f_final = segment.last;
      // Set again for each segment, because the previous call may have left a monthly share of 100
      // here.
      s->glo.w_vlr_liq = 1200;
      GrabaPtom(*s, "B24");
      // The sharing looks at the budget's window, so these two checks catch a call that returns
      // with that wider window still in the globals.
      EXPECT_EQ(s->glo.f_inicial, segment.first);
      EXPECT_EQ(s->glo.f_final, segment.last);
    }
    const auto rows = LedgerRows(*s);
    EXPECT_EQ(Months(rows), c.months);
    for (const PtomRecord& r : rows) {
      EXPECT_EQ(r.valorp, c.each) << r.mes.Str();
      // Months are two-digit text, so comparing with "10" as text gives calendar order: 04 to 09
      // belong to the first segment, 10 to 12 to the second.
      EXPECT_EQ(r.f_final, r.mes.Str() < "10" ? segments[0].last : segments[1].last)
          << r.mes.Str();
    }
  }
}

// Of the six periods two remain, so 200 is shared as 100 each. Touching the window is not enough:
// a period that starts on its last day or ends on its first day is left out, and so is one of
// another payroll type.
TEST(GrabaPtomTest, PayPeriodCalendarTakesPeriodsStartingInsideTheWindow) {
  auto s = LedgerSession();
  // The letter that selects the pay-period calendar is accepted in either case; other tests here
  // use the capital.
  s->pto.calendario = "p";
  const struct {
    const char *tipo, *mes, *periodo, *from, *to;
  } periods[] = {
      {"M", "01", "01", "2024-01-01", "2024-01-15"},  // starts before the window
      {"M", "01", "02", "2024-01-16", "2024-01-31"}, {"M", "02", "01", "2024-02-01", "2024-02-15"},
      {"M", "02", "02", "2024-02-20", "2024-02-29"},  // starts on the window's last day
      {"M", "01", "00", "2024-01-10", "2024-01-10"},  // ends on the window's first day
      {"X", "01", "02", "2024-01-16", "2024-01-31"},  // another payroll type
  };
  for (const auto& p : periods) {
    AddRow(*s, "CPR",
           {{"TIPO_NOM", p.tipo},
            {"CLASE_NOM", "N"},
            {"ANO", "2024"},
            {"MES", p.mes},
            {"PERIODO", p.periodo},
            {"F_INICIAL", p.from},
            {"F_FINAL", p.to}});
  }
  SetVar(*s, "C001", "Pto:Distribuir", "S");
  SetVar(*s, "C001", "Pto:DistrDias", "S");  // 30/30 on this calendar: no effect
  // Tracing is on only to see the calendar statement in the run log.
  SetVar(*s, "C001", "PTO:Debug", "1");
  s->glo.f_inicial = DayFromYmd(2024, 1, 10);
  s->glo.f_final = DayFromYmd(2024, 2, 20);
  s->glo.w_vlr_liq = 200;
  GrabaPtom(*s, "B24");
  const auto rows = LedgerRows(*s);
  EXPECT_EQ(Months(rows), (std::vector<std::string>{"20240102", "20240201"}));
  for (const PtomRecord& r : rows) EXPECT_EQ(r.valorp, 100);
  const auto log = LogLines(*s);
  ASSERT_GE(log.size(), 2u);
  // The statement filters by payroll type and class alone. The window is therefore applied to the
  // periods after they are read, not by the database.
  EXPECT_EQ(log[1],
            "Select * from CPR  WHERE  CPR.TIPO_NOM = 'M' AND  CPR.CLASE_NOM = 'N' ORDER BY "
            "CPR.ANO,CPR.MES,CPR.PERIODO");
}

// Each column gets its own value, so two columns written in the wrong order would show up in the
// dump. Quantity, head count and movement stay 0, 0 and blank because this is not an office item.
TEST(GrabaPtomTest, RowCarriesEveryColumnFromTheEmployeeAndTheGlobals) {
  auto s = LedgerSession();
  EmpRecord& e = s->emp;
  e.area = "AR";
  e.dpto = "DP";
  e.ccosto = "CC";
  e.oficio = "OF";
  e.grupo = "GR";
  e.subgrupo = "SG";
  e.ubicacion = "UB";
  e.nivel = "NI";
  e.seccion = "SE";
  e.suc_cia = "SU";
  e.division = "DI";
  e.subdivision = "SD";
  e.proyecto = "PY";
  e.producto = "PR";
  e.rel_laboral = "RL";
  e.rel_sindical = "RS";
  e.tp_contr = "TC";
  s->glo.moneda = "USD";
  s->glo.tasa = 4.5;
  // Lower case and a trailing blank on purpose: the row must hold CONCEPTOS.
  s->glo.tp_item = "conceptos ";
  s->glo.tab_c.concepto = "C1";
  s->glo.f_final = DayFromYmd(2024, 12, 31);
  // Halves round away from the even neighbour: 1234.5 is stored as 1235, while rounding to even
  // would give 1234. The hours below are stored unrounded, as 7.25.
  s->glo.w_vlr_liq = 1234.5;
  s->glo.w_hrs_liq = 7.25;
  // The trailing blanks of the budget code must not reach the PRESUPUESTO column.
  GrabaPtom(*s, "B24   ");
  // CONSECUTIVO is left out of the comparison; the row keys have their own tests.
  EXPECT_EQ(Dump(*s, "PTOM", {"CONSECUTIVO"}),
            std::vector<std::string>{
                "PRESUPUESTO=B24|TIPO_NOM=M|CLASE_NOM=N|ANO=2024|MES=12|PERIODO=01|EMPLEADO=E1|"
                "CONCEPTO=C1|CANTIDAD=0|HORASP=7.25|VALORP=1235|NRO_EMPLEADOS=0|"
                "F_FINAL=2024-12-31|AREA=AR|DPTO=DP|CCOSTO=CC|OFICIO=OF|GRUPO=GR|SUBGRUPO=SG|"
                "UBICACION=UB|NIVEL=NI|SECCION=SE|SUC_CIA=SU|MONEDA=USD|TASA=4.5|DIVISION=DI|"
                "SUBDIVISION=SD|PROYECTO=PY|PRODUCTO=PR|REL_LABORAL=RL|REL_SINDICAL=RS|"
                "TP_CONTR=TC|TP_ITEM=CONCEPTOS|TIPO_MOV=|"});
}

// An office row multiplies value and hours by the number of positions: 1,000 x -2 = -2,000 and 10
// x -2 = -20. A negative quantity is movement D, zero and above are I. If the month starts before
// the item does, the quantity column holds 0 but the value is still multiplied; a start on the
// same day keeps the quantity.
TEST(GrabaPtomTest, OfficeRowsCarryQuantityMovementAndHeadCount) {
  const struct {
    double cantidad;
    Day item_from;
    double stored_cantidad;
    double valorp;
    double horasp;
    const char* tipo_mov;
  } cases[] = {
      {-2, DayFromYmd(2024, 1, 1), -2, -2000, -20, "D"},
      {-2, DayFromYmd(2024, 12, 2), 0, -2000, -20, "D"},  // the month starts before the item
      {0, DayFromYmd(2024, 1, 1), 0, 0, 0, "I"},
      {3, DayFromYmd(2024, 12, 1), 3, 3000, 30, "I"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.cantidad);
    auto s = LedgerSession();
    // The pay-period calendar has no periods for a position's blank payroll
    // type, so the value goes to the month of GLO:F_FINAL.
    s->pto.calendario = "P";
    AddRow(*s, "EMP", {{"EMPLEADO", "A"}, {"OFICIO", "OF1"}});
    // The office code is matched without regard to case, so B counts towards the two employees
    // expected below.
    AddRow(*s, "EMP", {{"EMPLEADO", "B"}, {"OFICIO", "of1"}});
    AddRow(*s, "EMP", {{"EMPLEADO", "C"}, {"OFICIO", "OF1"}, {"ESTADO", "R"}});
    AddRow(*s, "EMP", {{"EMPLEADO", "D"}, {"OFICIO", "OF2"}});
    s->glo.tp_item = "Oficios";
    s->ptoi.item = "OF1";
    s->ptoi.cantidad = c.cantidad;
    s->ptoi.f_inicial = c.item_from;
    // The fixture filled the buffer with payroll type M. Clearing it leaves that type blank, and
    // the office code then takes the place of the employee code.
    s->emp.Clear();
    s->emp.empleado = "OF1";
    s->glo.w_vlr_liq = 1000;
    s->glo.w_hrs_liq = 10;
    GrabaPtom(*s, "B24");
    const auto rows = LedgerRows(*s);
    ASSERT_EQ(rows.size(), 1u);
    const PtomRecord& r = rows[0];
    EXPECT_EQ(Months(rows)[0], "20241201");
    EXPECT_EQ(r.cantidad, c.stored_cantidad);
    EXPECT_EQ(r.valorp, c.valorp);
    EXPECT_EQ(r.horasp, c.horasp);
    EXPECT_EQ(r.tipo_mov.Str(), c.tipo_mov);
    EXPECT_EQ(r.tp_item.Str(), "OFICIOS");
    EXPECT_EQ(r.nro_empleados, 2);  // A and B; C is not active, D holds another office
  }
}

TEST(GrabaPtomTest, OfficeValueIsRoundedAfterTheQuantity) {
  auto s = LedgerSession();
  s->glo.tp_item = "OFICIOS";
  s->ptoi.item = "OF1";
  s->ptoi.cantidad = 3;
  s->glo.w_vlr_liq = 100.3;  // 300.9 in all, not 3 x 100
  GrabaPtom(*s, "B24");
  const auto rows = LedgerRows(*s);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].valorp, 301);
  // Nobody in this session holds OF1, so the head count is 0 and the row is written all the same.
  EXPECT_EQ(rows[0].nro_empleados, 0);
}

// In an L run only PTO:Debug counts, so a DebugEmp of 1 changes nothing there. In a P run either
// variable is enough. The values 1 and 2 switch the trace on; 0, No and even S leave it off.
TEST(GrabaPtomTest, TraceSwitchFollowsTheRunKind) {
  const struct {
    const char* tipprc;
    std::optional<std::string> debug;
    std::optional<std::string> debug_emp;
    bool on;
  } cases[] = {
      {"L", "1", std::nullopt, true},  {"l", "No", "1", false},
      {"L", "S", std::nullopt, false}, {"P", "1", "0", true},
      {"P", std::nullopt, "2", true},  {"P", "0", "0", false},
      {"P", "No", "No", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.tipprc) + " " + c.debug.value_or("-") + " " +
                 c.debug_emp.value_or("-"));
    auto s = LedgerSession();
    if (c.debug) SetVar(*s, "C001", "PTO:Debug", *c.debug);
    if (c.debug_emp) SetVar(*s, "C001", "PTO:DebugEmp", *c.debug_emp);
    s->glo.tipprc = c.tipprc;
    s->glo.w_vlr_liq = 10;
    GrabaPtom(*s, "B24");
    // These calls log nothing of their own, so an empty log means that the trace was off.
    EXPECT_EQ(!LogLines(*s).empty(), c.on);
  }
}

// Fixes the text and the order of the trace: the opening, the calendar statement, the divisor, the
// day weighting and the row written. The value 1000.5 x 15/30 = 500.25 is traced as the stored
// 500.
TEST(GrabaPtomTest, TraceLinesOfOneCall) {
  auto s = LedgerSession();
  SetVar(*s, "C001", "PTO:Debug", "1");
  SetVar(*s, "C001", "Pto:DistrDias", "S");
  // One month is left, so there is a single divisor of 1 and one pair of lines for the weighting
  // and the row.
  Exec(*s, "DELETE FROM CPC WHERE MES <> '12'");
  Exec(*s, "UPDATE CPC SET DIAS_P = 15");
  s->glo.w_vlr_liq = 1000.5;
  s->glo.w_hrs_liq = 3;
  GrabaPtom(*s, "B24 ");
  EXPECT_EQ(LogLines(*s),
            (std::vector<std::string>{
                "   iNICIA o_GrabaPTOM_ PRESUPUESTO B24 PTOM del Concepto C001 Para Empleado E1 "
                "POLITICA LPP01 pRESUPUESTO B24",
                "Select * from CPC  WHERE  CPC.COMPANIA = 'C1' ORDER BY CPC.ANO,CPC.MES",
                " tbc:concepto C001 loc:divisor 1 LOC:DISTRIBUYE No loc:VALORP 1000.5 "
                "GLO:W_VLR_LIQ 1000.5",
                " Distribucion de Dias QCPRL:DIas_p 15 QCPRL:DIas_N 30",
                "   Grabando PTOM del Concepto C001 gLO:TP_ITEM CONCEPTOS Para Empleado E1 "
                "POLITICA LPP01 PTOM:PERIODO 20241201 Valor 500",
            }));
  // On return the globals hold the last row's weighted share.
  EXPECT_EQ(s->glo.w_vlr_liq, 500.25);
  // Hours are weighted the same way: 3 x 15/30 = 1.5.
  EXPECT_EQ(s->glo.w_hrs_liq, 1.5);
}

// A value or hours beyond any real amount are never stored: the run log
// names the concept and the employee instead.
TEST(GrabaPtomTest, AmountsOutOfRangeAreNotStored) {
  // The limit holds for both signs, and hours out of range refuse the row even when the value is
  // an ordinary 1,000. NaN needs its own case because every ordering comparison with it is false,
  // so a plain "greater than the limit" test would let it through.
  for (const auto& [value, hours] : {std::pair<double, double>{2e13, 0}, {-2e13, 0},
                                     {1000, std::numeric_limits<double>::infinity()},
                                     {std::numeric_limits<double>::quiet_NaN(), 0}}) {
    auto s = LedgerSession();
    s->glo.w_vlr_liq = value;
    s->glo.w_hrs_liq = hours;
    GrabaPtom(*s, "B24");
    EXPECT_TRUE(LedgerRows(*s).empty()) << value;
    // The message appears although no trace variable is set.
    EXPECT_EQ(LogLines(*s),
              std::vector<std::string>{
                  " Concepto C001 no Liquidado Para Empleado E1 por valor fuera de rango"});
  }
  auto s = LedgerSession();
  s->glo.w_vlr_liq = 1e13;  // the largest amount stored
  GrabaPtom(*s, "B24");
  EXPECT_EQ(LedgerRows(*s).size(), 1u);
}

// During a run the calendar is read once and then served from memory; a
// traced call still shows the statement every time it serves.
TEST(GrabaPtomTest, CalendarServedFromTheRunCacheIsStillTraced) {
  auto s = LedgerSession();
  SetVar(*s, "C001", "PTO:Debug", "1");
  SetVar(*s, "C001", "Pto:Distribuir", "S");
  // This flag makes the calendar reading go through the run's cache.
  s->run_active = true;
  s->glo.w_vlr_liq = 1200;
  GrabaPtom(*s, "B24");
  // Gone from the table, the months still come from the run's copy.
  Exec(*s, "DELETE FROM CPC");
  // The first call left its monthly share here, so the total is set again.
  s->glo.w_vlr_liq = 1200;
  GrabaPtom(*s, "B24");
  s->run_active = false;
  s->ClearRunCaches();
  // Twelve rows from each call. Without the cached months the second call would fall back to a
  // single row, 13 in all.
  EXPECT_EQ(LedgerRows(*s).size(), 24u);
  int traced = 0;
  for (const std::string& line : LogLines(*s)) {
    // The comparison counts as 1 for each line that is exactly the statement.
    traced += line == "Select * from CPC  WHERE  CPC.COMPANIA = 'C1' ORDER BY CPC.ANO,CPC.MES";
  }
  EXPECT_EQ(traced, 2);
}

TEST(GrabaPtomTest, FailedCalendarStatementIsReportedAndTheFallbackUsed) {
  // The table is dropped before the fixture fills the session, so the calendar read fails as a
  // statement instead of finding no rows.
  auto fresh = NewSession();
  Exec(*fresh, "DROP TABLE CPR");
  auto s = LedgerSession(std::move(fresh));
  s->pto.calendario = "P";
  s->glo.proceso_web = "vesk.exe";
  s->glo.w_vlr_liq = 10;
  GrabaPtom(*s, "B24");
  const auto log = LogLines(*s);
  // One line exactly: the failure is reported once, and the fallback that follows adds no message.
  ASSERT_EQ(log.size(), 1u);
  // Finding the text at position 0 makes this a test of how the line begins.
  EXPECT_EQ(log[0].rfind(" error ", 0), 0u) << log[0];
  EXPECT_NE(log[0].find("Select * from CPR"), std::string::npos);
  EXPECT_EQ(Months(LedgerRows(*s)), std::vector<std::string>{"20241201"});
  // The failure stays in the run log and must not raise a stop message.
  EXPECT_TRUE(Ui(*s).stop_messages.empty());
}

}  // namespace
}  // namespace ppto::testing
