// The budget run driver: run options, confirmation and deletion of an earlier
// budget, the early ends, the structure snapshot and the run's atomicity.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "data/state/run_log.h"
#include "run/kriva.h"
#include "run/run_support.h"
#include "support/fixture.h"
#include "support/test_backend.h"

namespace ppto::testing {
namespace {

using ::testing::ElementsAre;

// Compared character for character with the trace, so the leading blank and the doubled blanks are
// part of the expected text. B24 is the budget these tests run.
constexpr char kExistsSelect[] = " SELECT * FROM PTOM  WHERE  PTOM.PRESUPUESTO = 'B24'";
// The insert names no target columns, so the select list has to follow the column order of PTMC:
// the employee code, then the budget code as a literal, then AREA and the rest. ESTADO = '' limits
// it to active employees.
constexpr char kSnapshotInsert[] =
    "INSERT INTO PTMC SELECT EMPLEADO, 'B24',AREA,OFICIO,TIPO_NOM,CLASE_NOM,REL_LABORAL,"
    "REL_SINDICAL,GRUPO,SUBGRUPO,DPTO,CCOSTO,TP_CONTR,NIVEL,SECCION,CLASE_EMP,DIVISION,"
    "SUBDIVISION,PROYECTO,PRODUCTO,CDGCIA FROM EMP WHERE EMP.ESTADO = ''";

TEST(DriverTest, ReadsTheRunOptionsInOrder) {
  auto s = NewSession();
  BuildTinyCompany(*s);
  auto lib = std::make_unique<OptionRecordingLibrary>();
  // The raw pointer is taken before the move because the session owns the library afterwards and
  // lib is null. It stays usable while the session keeps that library.
  OptionRecordingLibrary* recorded = lib.get();
  s->set_library(std::move(lib));

  Kriva(*s);

  EXPECT_EQ(recorded->resets, 1);
  // An assertion rather than an expectation, because r[0] to r[3] are indexed below and a shorter
  // list would be read out of bounds.
  ASSERT_EQ(recorded->reads.size(), 4u);
  const auto& r = recorded->reads;
  EXPECT_EQ(r[0].name, "Kriva:Debug");
  // Descriptions are matched letter for letter, so a change to the wording or spelling in the
  // driver has to be made here as well.
  EXPECT_EQ(r[0].description, "Visualizar poltitica de Presupuestacion ");
  EXPECT_EQ(r[0].type, "Numerica");
  EXPECT_EQ(r[0].default_value, "0");
  EXPECT_EQ(r[1].name, "Kriva:DebugEmp");
  EXPECT_EQ(r[1].description, "Visualizar poltitica de Presupuestacion por Empleado");
  EXPECT_EQ(r[1].type, "Alfanumerica");
  EXPECT_EQ(r[1].default_value, "");
  EXPECT_EQ(r[2].name, "Kriva:VerificMNDD");
  EXPECT_EQ(r[2].description, "Verificar Moneda para Hsl otramoneda");
  EXPECT_EQ(r[2].type, "Alfanumerica");
  EXPECT_EQ(r[2].default_value, "S");
  // Then, before the first employee, the absence types that are unpaid leave.
  EXPECT_EQ(r[3].name, "Kriva:TipAusNoRem");
  EXPECT_EQ(r[3].default_value, "LNR");
}

// "Kriva:Debug" is read as a number: the statement log follows it.
TEST(DriverTest, DebugOptionTurnsOnTheStatementLog) {
  struct Case {
    const char* value;
    bool logged;
  };
  // The value is judged as a number: " 3 " logs despite its blanks because it is nonzero, while
  // "No" and the empty string count as 0 and leave the log empty.
  for (const Case& c :
       {Case{"1", true}, Case{" 3 ", true}, Case{"No", false}, Case{"0", false}, Case{"", false}}) {
    SCOPED_TRACE(c.value);
    auto s = NewSession();
    BuildTinyCompany(*s);
    SetOption(*s, "Kriva:Debug", c.value);
    Kriva(*s);
    const std::vector<std::string> log = LogLines(*s);
    if (c.logged) {
      ASSERT_FALSE(log.empty());
      // The check for an earlier budget is the first statement traced, so the option has to be in
      // effect before that select is sent.
      EXPECT_EQ(log.front(), kExistsSelect);
    } else {
      EXPECT_TRUE(log.empty());
    }
  }
}

// The confirmation table, row by row. The earlier budget has rows for two
// codes that are not employees, so that only the driver could delete them.
TEST(DriverTest, ConfirmationTable) {
  constexpr char kWeb[] = "vesk.exe   ";  // lower case and trailing blanks: still the web host
  // Web runs write this notice to the log where an interactive run would ask kAskDelete.
  constexpr char kDeleteNotice[] =
      "Existe Presupuesto Generado - Borrar y Continuar Generacion de Presupuesto";
  constexpr char kNoBudgetNotice[] =
      "No Existe Presupuesto Generado - Continua RECURDE QUE Debe hacer Una Generacion Completa";
  // The fields from complete to answer_ok set up the run; those from questions onward are what it
  // must leave behind.
  struct Case {
    const char* name;
    bool complete;
    bool earlier;
    const char* proceso_web;
    bool answer_ok;
    std::vector<std::pair<std::string, std::string>> questions;
    std::vector<std::string> log;
    int64_t rows_left;  // of the budget being run
    bool declined;
  };
  const std::pair<std::string, std::string> kAskDelete{
      "Existe Presupuesto Generado - Borrar y Continuar ?", "Generacion de Presupuesto"};
  const std::pair<std::string, std::string> kAskContinue{
      "No Existe Presupuesto Generado - Continua?", "Debe hacer Una Generacion Completa"};
  // The web rows set answer_ok to false on purpose: a run that still goes on shows that nobody was
  // asked. Partial runs over an earlier budget keep both ledger rows, since the driver deletes a
  // whole budget in complete runs and X1, the code they name, is no employee whose rows the pass
  // would replace.
  const std::vector<Case> cases = {
      {"complete, no earlier rows", true, false, "", true, {}, {}, 0, false},
      {"complete, earlier rows, web", true, true, kWeb, false, {}, {kDeleteNotice}, 0, false},
      {"complete, earlier rows, OK", true, true, "", true, {kAskDelete}, {}, 0, false},
      {"complete, earlier rows, No", true, true, "", false, {kAskDelete}, {}, 2, true},
      {"partial, earlier rows, web", false, true, kWeb, false, {}, {}, 2, false},
      {"partial, earlier rows, interactive", false, true, "", false, {}, {}, 2, false},
      {"partial, no earlier rows, web", false, false, kWeb, false, {}, {kNoBudgetNotice}, 0, false},
      {"partial, no earlier rows, OK", false, false, "", true, {kAskContinue}, {}, 0, false},
      {"partial, no earlier rows, No", false, false, "", false, {kAskContinue}, {}, 0, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto s = NewSession();
    BuildTinyCompany(*s);
    // E1 gives the snapshot one active employee to store. It adds no ledger rows in this company,
    // which is why rows_left can be 0 after a stored run.
    AddEmployee(*s, "E1", 3000);
    if (c.earlier) {
      AddLedgerRow(*s, "B24", "X1", "01");
      AddLedgerRow(*s, "B24", "X2", "01");
    }
    // A row of another budget under the same code X1: it must survive, which proves that the
    // deletion is limited by budget and not by code alone.
    AddLedgerRow(*s, "B23", "X1", "01");
    AddRow(*s, "PTMC", {{"EMPLEADO", "OLD"}, {"PRESUPUESTO", "B24"}});
    if (!c.complete) {
      s->glo.tipprc = "P";
      s->glo.tipnmn = "E";
      s->glo.e_d = "X1";
    }
    s->glo.proceso_web = c.proceso_web;
    Ui(*s).answer_ok = c.answer_ok;

    Kriva(*s);

    EXPECT_EQ(Ui(*s).questions, c.questions);
    // The statement trace is off here, so the log holds just the notices and can be compared
    // whole.
    EXPECT_EQ(LogLines(*s), c.log);
    EXPECT_EQ(CountRows(*s, "PTOM", "PRESUPUESTO = 'B24'"), c.rows_left);
    EXPECT_EQ(CountRows(*s, "PTOM", "PRESUPUESTO = 'B23'"), 1);
    // Declining is a normal end: it does not set aborted, and the transaction is closed just as
    // after a stored run.
    EXPECT_FALSE(s->aborted);
    EXPECT_FALSE(s->db().InTransaction());
    EXPECT_EQ(s->outcome,
              c.declined ? Session::RunOutcome::kDeclined : Session::RunOutcome::kStored);
    if (c.declined) {
      EXPECT_EQ(s->glo.dsccpt.Str(), "Proceso no Continuado");
      EXPECT_EQ(s->glo.nmbemp.Str(), "Inicio Liquidacion");
      // The two counts together show that a declined run neither removed the old snapshot row nor
      // added one for E1.
      EXPECT_EQ(CountRows(*s, "PTMC"), 1);
      EXPECT_EQ(CountRows(*s, "PTMC", "EMPLEADO = 'OLD'"), 1);
    } else {
      EXPECT_EQ(s->glo.nmbemp.Str(), "Fin Liquidacion");
      // The snapshot is replaced in partial runs too, even though their ledger rows stay.
      EXPECT_EQ(CountRows(*s, "PTMC", "EMPLEADO = 'OLD'"), 0);
      EXPECT_EQ(CountRows(*s, "PTMC", "EMPLEADO = 'E1' AND PRESUPUESTO = 'B24'"), 1);
    }
  }
}

TEST(DriverTest, WindowWithoutPeriodEndsAfterItsTwoLogLines) {
  auto s = NewSession();
  BuildTinyCompany(*s);
  // An employee who could be evaluated, so that treg staying 0 below comes from the early end and
  // not from an empty company.
  AddEmployee(*s, "E1", 3000);
  AddLedgerRow(*s, "B24", "X1", "01");
  AddRow(*s, "PTMC", {{"EMPLEADO", "OLD"}, {"PRESUPUESTO", "B24"}});
  s->glo.proceso_web = "Vesk.exe";
  // No monthly period starts between the 15th and the 20th.
  s->glo.f_inicial = DayFromYmd(2024, 1, 15);
  s->glo.f_final = DayFromYmd(2024, 1, 20);

  Kriva(*s);

  // The deletion notice comes first, which shows that the earlier budget is handled before the
  // periods are checked. That order is why the rollback checked below matters.
  EXPECT_THAT(
      LogLines(*s),
      ElementsAre("Existe Presupuesto Generado - Borrar y Continuar Generacion de Presupuesto",
                  "Periodos entre Fechas de Vigencia No Existen Revise Periodos",
                  "Revise Calendarios"));
  EXPECT_EQ(s->glo.nmbemp.Str(), "Inicio Liquidacion");
  EXPECT_EQ(s->outcome, Session::RunOutcome::kNoPeriod);
  EXPECT_EQ(s->glo.treg, 0);  // no employee was evaluated
  // Nothing could be budgeted: the run is rolled back, so the earlier budget
  // deleted before the check is still there (only the log lines are kept),
  // and the snapshot is not rebuilt.
  EXPECT_EQ(CountRows(*s, "PTOM", "PRESUPUESTO = 'B24'"), 1);
  EXPECT_EQ(CountRows(*s, "PTMC", "EMPLEADO = 'OLD'"), 1);
  EXPECT_FALSE(s->db().InTransaction());
}

// The run evaluates E1 alone, yet the snapshot is rebuilt from the whole of EMP, so E2 has to
// appear in it as well.
TEST(DriverTest, SnapshotTakesEveryActiveEmployeeAfterAPartialRun) {
  auto s = NewSession();
  BuildTinyCompany(*s);
  AddEmployee(*s, "E1", 3000);
  // Each copied column gets a different value, so two columns swapped in the insert would show up
  // in the dump. UBICACION has no place in the snapshot and must not appear.
  AddRow(*s, "EMP", {{"EMPLEADO", "E2"},          {"APELLIDO", "B"},      {"TIPO_NOM", "M"},
                     {"CLASE_NOM", "N"},          {"AREA", "A2"},         {"OFICIO", "O2"},
                     {"REL_LABORAL", "RL"},       {"REL_SINDICAL", "RS"}, {"GRUPO", "G"},
                     {"SUBGRUPO", "SG"},          {"DPTO", "DP"},         {"CCOSTO", "CC"},
                     {"TP_CONTR", "TC"},          {"NIVEL", "NV"},        {"SECCION", "SE"},
                     {"CLASE_EMP", "CE"},         {"DIVISION", "DV"},     {"SUBDIVISION", "SD"},
                     {"PROYECTO", "PY"},          {"PRODUCTO", "PR"},     {"CDGCIA", "C1"},
                     {"UBICACION", "not in PTMC"}});
  AddRow(*s, "EMP", {{"EMPLEADO", "E3"}, {"ESTADO", "R"}, {"TIPO_NOM", "M"}});
  AddLedgerRow(*s, "B24", "E1", "01");
  AddRow(*s, "PTMC", {{"EMPLEADO", "OLD"}, {"PRESUPUESTO", "B24"}});
  AddRow(*s, "PTMC", {{"EMPLEADO", "E9"}, {"PRESUPUESTO", "B23"}});
  s->glo.tipprc = "P";
  s->glo.tipnmn = "E";
  s->glo.e_d = "E1";

  Kriva(*s);

  // E1 and E2 make 2: OLD has been replaced, and E3 is left out because its ESTADO is not empty.
  EXPECT_EQ(CountRows(*s, "PTMC", "PRESUPUESTO = 'B24'"), 2);
  EXPECT_EQ(CountRows(*s, "PTMC", "PRESUPUESTO = 'B23'"), 1);
  EXPECT_EQ(CountRows(*s, "PTMC", "EMPLEADO = 'E1' AND PRESUPUESTO = 'B24'"), 1);
  const std::vector<std::string> rows = Dump(*s, "PTMC");
  const std::string e2 =
      "EMPLEADO=E2|PRESUPUESTO=B24|AREA=A2|OFICIO=O2|TIPO_NOM=M|CLASE_NOM=N|REL_LABORAL=RL|"
      "REL_SINDICAL=RS|GRUPO=G|SUBGRUPO=SG|DPTO=DP|CCOSTO=CC|TP_CONTR=TC|NIVEL=NV|SECCION=SE|"
      "CLASE_EMP=CE|DIVISION=DV|SUBDIVISION=SD|PROYECTO=PY|PRODUCTO=PR|CDGCIA=C1|";
  // The row is searched for in the dump, so the test does not depend on the order in which rows
  // come back.
  EXPECT_NE(std::find(rows.begin(), rows.end(), e2), rows.end()) << ::testing::PrintToString(rows);
}

TEST(DriverTest, FailingSnapshotPutsTheStatementOnTheClipboard) {
  auto s = NewSession();
  BuildTinyCompany(*s);
  AddEmployee(*s, "E1", 3000);
  // Without the table the snapshot cannot be stored, while the rest of the run can still finish.
  Exec(*s, "DROP TABLE PTMC");
  s->glo.proceso_web = "Vesk.exe";  // the snapshot stops in web runs too

  Kriva(*s);

  const auto& stops = Ui(*s).stop_messages;
  ASSERT_EQ(stops.size(), 2u);
  EXPECT_NE(stops[0].find(" PTMC "), std::string::npos);
  // The text before the first blank is the error code. Its value depends on the database, so the
  // test asks only that it is not "0".
  EXPECT_NE(stops[0].substr(0, stops[0].find(' ')), "0");
  EXPECT_EQ(stops[0].find("DELETE"), std::string::npos);
  const std::string tail = std::string(" ") + kSnapshotInsert;
  // The message must be longer than the tail, because a code comes before it. This also keeps the
  // unsigned subtraction on the next line from wrapping around.
  ASSERT_GT(stops[1].size(), tail.size());
  EXPECT_EQ(stops[1].substr(stops[1].size() - tail.size()), tail);
  EXPECT_EQ(stops[1].substr(0, stops[1].find(' ')), stops[0].substr(0, stops[0].find(' ')));
  // The clipboard gets the bare statement, without the code and blank that precede it in the
  // message.
  EXPECT_EQ(Ui(*s).clipboard(), kSnapshotInsert);
  // Carrying on finishes the run.
  EXPECT_EQ(s->glo.nmbemp.Str(), "Fin Liquidacion");
  EXPECT_FALSE(s->aborted);
}

// The user ends the application at a stop message after the earlier budget
// and its snapshot were deleted: both come back as they were, and the run's
// log lines stay.
TEST(DriverTest, AbortedRunLeavesTheEarlierBudgetAndKeepsItsLog) {
  auto s = NewSession();
  BuildTinyCompany(*s);
  AddEmployee(*s, "E1", 3000);
  AddEmployee(*s, "E2", 2000);
  AddLedgerRow(*s, "B24", "E1", "01");
  AddLedgerRow(*s, "B24", "E2", "02");
  AddRow(*s, "PTMC", {{"EMPLEADO", "OLD"}, {"PRESUPUESTO", "B24"}, {"AREA", "A"}});
  // Tracing gives the run log lines to keep; without them the check that the log outlives the
  // rollback would have little to look at.
  SetOption(*s, "Kriva:Debug", "1");
  // Refusing inserts, rather than dropping the table, lets the deletion of the old snapshot
  // succeed first, so there is something to restore.
  RefuseInserts(*s, "PTMC", "snapshot refused");
  // Full dumps are taken, not counts, so that a row restored with a changed value would also be
  // noticed.
  const std::vector<std::string> ptom_before = Dump(*s, "PTOM");
  const std::vector<std::string> ptmc_before = Dump(*s, "PTMC");
  Ui(*s).stop_choice = StopChoice::kEnd;
  // Known values for process and start time, by which the log rows are found again at the end.
  s->rru.proceso = "B24";
  s->rru.fecha = "2024-03-05 10:00:00";

  Kriva(*s);

  EXPECT_TRUE(s->aborted);
  EXPECT_EQ(s->outcome, Session::RunOutcome::kStopped);
  EXPECT_FALSE(s->db().InTransaction());
  // Ending at the first stop means no second message may follow, unlike the run above that carries
  // on.
  ASSERT_EQ(Ui(*s).stop_messages.size(), 1u);
  EXPECT_NE(Ui(*s).stop_messages[0].find("snapshot refused"), std::string::npos);
  EXPECT_EQ(Dump(*s, "PTOM"), ptom_before);
  EXPECT_EQ(Dump(*s, "PTMC"), ptmc_before);
  const std::vector<std::string> log = LogLines(*s);
  // Guards the three indexed reads below. More lines may follow, and their number is left open.
  ASSERT_GE(log.size(), 3u);
  EXPECT_EQ(log[0], kExistsSelect);
  EXPECT_EQ(log[1], kExistsSelect);  // the deletion's select, with the same condition
  EXPECT_EQ(log[2], "SELECT * from CPC  WHERE  CPC.COMPANIA = 'C1' ORDER BY CPC.ANO,CPC.MES");
  // The rows written again carry the host's process and start time.
  EXPECT_EQ(CountRows(*s, "RRU", "PROCESO = 'B24' AND FECHA = '2024-03-05 10:00:00'"),
            static_cast<int64_t>(log.size()));
}

}  // namespace
}  // namespace ppto::testing
