// Base sums over a concept grouping from the rows already in the ledger.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "data/state/run_log.h"
#include "ledger/ledger.h"
#include "ledger/stored_rows.h"
#include "support/fixture.h"
#include "support/test_backend.h"

namespace ppto::testing {
namespace {

// One PTOM row with its figures as text. The defaults describe a concept row of budget B24 without
// a cost centre, so a test spells out only what differs. The fields are filled by position: a row
// of another budget must also give tp_item and ccosto.
struct Stored {
  const char* empleado;
  const char* concepto;
  const char* valor;
  const char* horas;
  const char* tp_item = "CONCEPTOS";
  const char* ccosto = "";
  const char* presupuesto = "B24";
};

void Store(Session& s, const Stored& r) {
  // The counter is shared by every test of the process, so CONSECUTIVO does not repeat within a
  // session however many rows a test adds.
  static int key = 0;
  AddRow(s, "PTOM",
         {{"PRESUPUESTO", r.presupuesto},
          {"CONSECUTIVO", std::to_string(++key)},
          {"EMPLEADO", r.empleado},
          {"CONCEPTO", r.concepto},
          {"VALORP", r.valor},
          {"HORASP", r.horas},
          {"TP_ITEM", r.tp_item},
          {"CCOSTO", r.ccosto}});
}

// Puts a concept into a grouping. The percentage is in whole percents, so "50" counts half of the
// concept's sum.
void Member(Session& s, const char* grouping, const char* concepto, const char* signo,
            const char* porcent) {
  AddRow(
      s, "CAD",
      {{"AGRUPACION", grouping}, {"CONCEPTO", concepto}, {"SIGNO", signo}, {"PORCENT", porcent}});
}

// Sets what BasePtom reads from the session instead of taking as arguments: the budget from
// glo.convenio, the employee from emp.empleado and the mode from glo.tp_item. C900 is the concept
// being computed, and the trace tests hang PTO:Debug on it.
std::unique_ptr<Session> BaseSession() {
  auto s = NewSession();
  s->glo.convenio = "B24";
  s->glo.tp_item = "CONCEPTOS";
  s->glo.tab_c.concepto = "C900";
  s->emp.empleado = "E1";
  return s;
}

// Selector 0 asks for the value, 1 and 2 both for the hours. Each of the three 9000 rows differs
// from the counted ones in a single column, so losing any one condition of the statement moves the
// result. The empty log shows that an untraced sum writes nothing.
TEST(BasePtomTest, MembersAreWeightedBySignAndPercentage) {
  auto s = BaseSession();
  Member(*s, "G1", "A", "+", "100");
  Member(*s, "G1", "B", "-", "50");
  Store(*s, {"E1", "A", "1000", "10"});
  Store(*s, {"E1", "A", "500", "0"});
  Store(*s, {"E1", "B", "200", "8"});
  Store(*s, {"E2", "A", "9000", "90"});                          // another employee
  Store(*s, {"E1", "A", "9000", "90", "CONCEPTOS", "", "B23"});  // another budget
  Store(*s, {"E1", "A", "9000", "90", "OFICIOS"});               // an office row of that code
  EXPECT_EQ(BasePtom(*s, "G1", 0), 1400);                        // 1500 - 100
  EXPECT_EQ(BasePtom(*s, "G1", 1), 6);                           // 10 - 4
  EXPECT_EQ(BasePtom(*s, "G1", 2), 6);
  EXPECT_TRUE(LogLines(*s).empty());
}

// Only "+" adds; an empty or unknown sign subtracts, so "x" at 25 percent of 1000 gives -250. Each
// case has its own session because members of G1 would otherwise add up.
TEST(BasePtomTest, AnySignButPlusSubtracts) {
  const struct {
    const char* signo;
    const char* porcent;
    double base;
  } cases[] = {
      {"+", "100", 1000}, {"", "100", -1000}, {"-", "100", -1000},
      {"x", "25", -250},  {"+", "0", 0},      {"+", "12.5", 125},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string("'") + c.signo + "' " + c.porcent);
    auto s = BaseSession();
    Member(*s, "G1", "A", c.signo, c.porcent);
    Store(*s, {"E1", "A", "1000", "0"});
    EXPECT_EQ(BasePtom(*s, "G1", 0), c.base);
  }
}

TEST(BasePtomTest, GroupingWithoutMembersLogsOneLineWhateverTheTrace) {
  auto s = BaseSession();
  Member(*s, "G2", " ", "+", "100");  // a blank concept is no member
  Member(*s, "G3", "A", "+", "100");
  // The code is passed with a trailing blank and the message repeats it untrimmed, hence the two
  // blanks after G2 in the expected line. G3 has a member, which must not be taken for one of G2.
  EXPECT_EQ(BasePtom(*s, "G2 ", 0), 0);
  EXPECT_EQ(LogLines(*s), std::vector<std::string>{"Agrupaci\xF3n G2  sin conceptos - Revise"});
  // Stored as UTF-8: the database shows the accent as C3 B3.
  EXPECT_EQ(CountRows(*s, "RRU", HexOfColumn(*s, "MENSAJE") + " LIKE '%4167727570616369C3B36E20%'"),
            1);
}

// In office mode emp.empleado carries the office code, and the structure columns to match come
// from the current item in ptoi. Of the three rows, one fails on the cost centre and one on
// TP_ITEM, which leaves 1000 and 4 hours.
TEST(BasePtomTest, OfficeModeMatchesTheItemStructure) {
  auto s = BaseSession();
  s->glo.tp_item = "OFICIOS";
  s->emp.empleado = "OF1";
  s->ptoi.ccosto = "CC1";
  Member(*s, "G1", "A", "+", "100");
  Store(*s, {"OF1", "A", "1000", "4", "OFICIOS", "CC1"});
  Store(*s, {"OF1", "A", "700", "3", "OFICIOS", "CC2"});  // the same office elsewhere
  Store(*s, {"OF1", "A", "50", "1", "CONCEPTOS", "CC1"});
  EXPECT_EQ(BasePtom(*s, "G1", 0), 1000);
  EXPECT_EQ(BasePtom(*s, "G1", 1), 4);
}

// The rows of an office item hold its positions times the value of one; the
// base is one position's, opened or closed.
TEST(BasePtomTest, OfficeBaseIsThatOfOnePosition) {
  // Two positions store 7800 and 480 hours, and dividing by 2 gives back 3900 and 240. For a
  // closed position the row holds -3900, and the divisor keeps its sign: -3900 / -1 is 3900 again.
  for (const double positions : {2.0, -1.0}) {
    SCOPED_TRACE(positions);
    auto s = BaseSession();
    s->glo.tp_item = "OFICIOS";
    s->emp.empleado = "OF1";
    s->ptoi.cantidad = positions;
    Member(*s, "G1", "A", "+", "100");
    const std::string value = Num(3900 * positions), hours = Num(240 * positions);
    Store(*s, {"OF1", "A", value.c_str(), hours.c_str(), "OFICIOS"});
    EXPECT_EQ(BasePtom(*s, "G1", 0), 3900);
    EXPECT_EQ(BasePtom(*s, "G1", 1), 240);
  }
}

// The item's cost centre is blank here and neither row has a blank one, yet both count: 1000 +
// 700.
TEST(BasePtomTest, ConceptModeCountsRowsWhateverTheirStructure) {
  auto s = BaseSession();
  Member(*s, "G1", "A", "+", "100");
  Store(*s, {"E1", "A", "1000", "4", "CONCEPTOS", "CC1"});
  Store(*s, {"E1", "A", "700", "3", "CONCEPTOS", "CC2"});
  EXPECT_EQ(BasePtom(*s, "G1", 0), 1700);
}

// The statement says 'Conceptos' while the row holds CONCEPTOS, and the 500 shows that it is still
// found.
TEST(BasePtomTest, TraceShowsEveryStatementAndEveryMember) {
  const struct {
    const char* debug;
    bool on;
  } cases[] = {{"1", true}, {"S", false}, {"No", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.debug);
    auto s = BaseSession();
    SetVar(*s, "C900", "PTO:Debug", c.debug);
    Member(*s, "G1", "A", "+", "50");
    Store(*s, {"E1", "A", "1000", "10"});
    EXPECT_EQ(BasePtom(*s, "G1", 0), 500);
    const std::string sum =
        "Select SUM(PTOM.VALORP),SUM(PTOM.HORASP) FROM PTOM  WHERE PTOM.PRESUPUESTO = 'B24' AND "
        "PTOM.EMPLEADO = 'E1' AND  PTOM.TP_ITEM = 'Conceptos' AND PTOM.CONCEPTO = 'A'";
    // The order is part of the expectation: the member query, the announced sum, the sum itself,
    // then the running base after the member. The last line gives 5 hours (10 at 50 percent)
    // although the value was asked for, since both bases are built together.
    const std::vector<std::string> expected =
        c.on ? std::vector<std::string>{
                   "SELECT * FROM CAD  WHERE CAD.AGRUPACION = 'G1' AND CAD.CONCEPTO > ''",
                   " Sumar PTOM " + sum,
                   sum,
                   "w_Base_V$ 500 w_Base_H$ 5 CAD:Porcent 50 WVALOR$ 1000 WHORAS$ 10",
               }
             : std::vector<std::string>{};
    EXPECT_EQ(LogLines(*s), expected);
  }
}

// Every column gets a value of its own, so two swapped columns would show in the text. No row is
// stored, because only the statement matters.
TEST(BasePtomTest, OfficeModeStatementNamesEveryStructureColumn) {
  auto s = BaseSession();
  SetVar(*s, "C900", "PTO:Debug", "1");
  s->glo.tp_item = "Oficios";
  s->emp.empleado = "OF1";
  PtoiRecord& i = s->ptoi;
  i.area = "AR";
  i.dpto = "DP";
  i.ccosto = "CC";
  i.oficio = "OF";
  i.grupo = "GR";
  i.subgrupo = "SG";
  i.ubicacion = "UB";
  i.nivel = "NI";
  i.seccion = "SE";
  i.suc_cia = "SU";
  i.division = "DI";
  i.subdivision = "SD";
  i.proyecto = "PY";
  i.rel_laboral = "RL";
  i.rel_sindical = "RS";
  i.tp_contr = "TC";
  Member(*s, "G1", "A", "+", "100");
  BasePtom(*s, "G1", 0);
  const auto log = LogLines(*s);
  ASSERT_GE(log.size(), 3u);
  // Entries 0 and 1 are the member query and the announcement, so the bare statement is the third.
  EXPECT_EQ(log[2],
            "Select SUM(PTOM.VALORP),SUM(PTOM.HORASP) FROM PTOM  WHERE PTOM.PRESUPUESTO  = 'B24'"
            " AND PTOM.EMPLEADO     = 'OF1' AND PTOM.TP_ITEM      = 'Oficios'"
            " AND PTOM.CONCEPTO     = 'A' AND PTOM.AREA         = 'AR'"
            " AND PTOM.DPTO         = 'DP' AND PTOM.CCOSTO       = 'CC'"
            " AND PTOM.OFICIO       = 'OF' AND PTOM.GRUPO        = 'GR'"
            " AND PTOM.SUBGRUPO     = 'SG' AND PTOM.UBICACION    = 'UB'"
            " AND PTOM.NIVEL        = 'NI' AND PTOM.SECCION      = 'SE'"
            " AND PTOM.SUC_CIA      = 'SU' AND PTOM.DIVISION     = 'DI'"
            " AND PTOM.SUBDIVISION  = 'SD' AND PTOM.PROYECTO     = 'PY'"
            " AND PTOM.REL_LABORAL  = 'RL' AND PTOM.REL_SINDICAL = 'RS'"
            " AND PTOM.TP_CONTR     = 'TC'");
}

TEST(BasePtomTest, FailedMemberSumIsReportedAndCountsNothing) {
  auto s = BaseSession();
  // Runs the session as a web host does, which never asks the user.
  s->glo.proceso_web = "VESK.EXE";
  Member(*s, "G1", "A", "+", "100");
  Member(*s, "G1", "B", "+", "100");
  Store(*s, {"E1", "B", "30", "0"});
  // Every sum statement names PTOM.HORASP, so each of them fails.
  Exec(*s, "ALTER TABLE PTOM RENAME COLUMN HORASP TO HORAS");
  // Value and hours come from one statement, so B's 30 is lost with the missing hours column. The
  // first failure does not end the loop: B is still tried and reported.
  EXPECT_EQ(BasePtom(*s, "G1", 0), 0);
  const auto log = LogLines(*s);
  ASSERT_EQ(log.size(), 2u);  // one report per member
  for (const std::string& line : log) EXPECT_EQ(line.rfind(" error ", 0), 0u) << line;
}

// Sums this large or small may come back as text with an exponent, and reading must not stop at
// the "e".
TEST(ScratchNumberTest, SumsReadAsNumbers) {
  auto s = BaseSession();
  Member(*s, "G1", "A", "+", "100");
  Store(*s, {"E1", "A", "2000000000000000", "0.00001"});
  EXPECT_EQ(BasePtom(*s, "G1", 0), 2e15);
  EXPECT_DOUBLE_EQ(BasePtom(*s, "G1", 1), 1e-5);
}


// The employee pass keeps the rows it stores for an employee and answers the
// base sums from them: the answers must be the database's own, to the last
// digit it gives back (SQLite gives 15 significant digits, PostgreSQL all).
TEST(BasePtomTest, RowsKeptByTheEmployeePassGiveTheDatabasesSums) {
  auto s = BaseSession();
  Member(*s, "G1", "A", "+", "100");
  Member(*s, "G1", "b", "-", "37.5");  // codes compare case-blind
  // Thirds, sevenths and widely different sizes fill all the digits of a double, so a difference
  // in summing or rounding would show.
  const struct {
    const char* concepto;
    const char* mes;
    double valor;
    double horas;
  } rows[] = {
      {"A", "01", 1.0 / 3, 0.1},   {"A", "02", 2.0 / 3, 0.2},
      {"A", "03", 1e15 / 7, 1e-5}, {"B", "01", 0.7, 173.33333333333334},
      {"B", "02", 1234567.891, 2.0 / 3},
  };
  auto row = [](const char* concepto, const char* mes, double valor, double horas) {
    PtomRecord p;
    p.presupuesto = "B24";
    p.empleado = "E1";
    p.concepto = concepto;
    p.ano = "2027";
    p.mes = mes;
    p.periodo = "01";
    p.valorp = valor;
    p.horasp = horas;
    p.tp_item = "CONCEPTOS";
    return p;
  };
  // The ledger is opened for one budget and employee before any row is remembered.
  s->employee_ledger.Start("B24", "E1");
  int key = 0;
  for (const auto& r : rows) {
    s->ptom = row(r.concepto, r.mes, r.valor, r.horas);
    s->ptom.consecutivo = std::to_string(++key);
    ASSERT_TRUE(s->Insert(s->ptom));
    RememberStoredRow(*s, s->ptom);
  }
  s->employee_ledger.active = false;  // read back from the database
  const double stored_value = BasePtom(*s, "G1", 0);
  const double stored_hours = BasePtom(*s, "G1", 1);
  s->employee_ledger.active = true;  // from the kept rows alone
  // With the table empty, an answer read from the database would be 0, so equal sums can only come
  // from the kept rows.
  Exec(*s, "DELETE FROM PTOM");
  EXPECT_EQ(BasePtom(*s, "G1", 0), stored_value);
  EXPECT_EQ(BasePtom(*s, "G1", 1), stored_hours);

  // A part of the window: the rows of the periods between two keys.
  const std::string first = "20270101";
  // A key is year, month and period joined, and both ends count: months 01 and 02 of concept A are
  // in, 03 is out.
  const std::string last = "20270201";
  StoredSums segment;
  ASSERT_TRUE(SumStoredRows(*s, "B24", "E1", "a", &first, &last, segment));
  EXPECT_EQ(segment.rows, 2u);
  // The rows go back into the table under new keys for the comparison below. They are not
  // remembered again, which would double the kept sums.
  for (const auto& r : rows) {
    s->ptom = row(r.concepto, r.mes, r.valor, r.horas);
    s->ptom.consecutivo = std::to_string(++key);
    ASSERT_TRUE(s->Insert(s->ptom));
  }
  ASSERT_TRUE(s->Send(s->wdum,
                      "SELECT SUM(VALORP), SUM(HORASP) FROM PTOM WHERE CONCEPTO = 'A' AND "
                      "ANO || MES || PERIODO BETWEEN '20270101' AND '20270201'"));
  ASSERT_TRUE(s->Fetch(s->wdum));
  // Compared as text, since the database's rounding is part of the answer: 0.1 + 0.2 is
  // 0.30000000000000004 as a double but 0.3 at 15 digits.
  EXPECT_EQ(s->db().RealAsText(segment.value), s->wdum.c1.Trimmed());
  EXPECT_EQ(s->db().RealAsText(segment.hours), s->wdum.c2.Trimmed());

  // Another employee, or a code that a case-blind comparison could read in
  // more than one way, is read back from the database.
  EXPECT_FALSE(SumStoredRows(*s, "B24", "E2", "A", nullptr, nullptr, segment));
  EXPECT_FALSE(SumStoredRows(*s, "B24", "E1", "\xC1", nullptr, nullptr, segment));
  // One kept row with such a code is enough: from here even plain "A", answered above, is refused.
  RememberStoredRow(*s, row("\xE1", "01", 1, 1));
  EXPECT_FALSE(SumStoredRows(*s, "B24", "E1", "A", nullptr, nullptr, segment));
}

}  // namespace
}  // namespace ppto::testing
