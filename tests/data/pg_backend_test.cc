// The database contract both backends keep, run on each of them (the test
// programs are registered once per backend), and the statement rewriting the
// PostgreSQL backend relies on.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cmath>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "data/state/library.h"
#include "data/storage/pg/pg_sql.h"
#include "data/state/run_log.h"
#include "data/storage/sql_text.h"
#include "support/fixture.h"
#include "support/test_backend.h"

namespace ppto::testing {
namespace {

bool NotNullForTest(std::string_view qualifier, std::string_view column) {
  return column != "F_VIGENCIA" && (qualifier.empty() || qualifier == "HSL" || qualifier == "E");
}

TEST(PgStatementText, PlaceholdersAreNumberedOutsideNamesAndComments) {
  EXPECT_EQ(NumberPlaceholders("A = ? AND \"x?\" = ? -- why?\n OR B = ?"),
            "A = $1 AND \"x?\" = $2 -- why?\n OR B = $3");
  EXPECT_EQ(NumberPlaceholders("/* ? */ ?"), "/* ? */ $1");
}

TEST(PgStatementText, NullableOrderItemsSortNullFirstAsOnSqlite) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"SELECT * FROM HSL ORDER BY HSL.F_VIGENCIA DESC",
       "SELECT * FROM HSL ORDER BY HSL.F_VIGENCIA DESC NULLS LAST"},
      {"SELECT * FROM HSL ORDER BY HSL.EMPLEADO, F_VIGENCIA LIMIT 1",
       "SELECT * FROM HSL ORDER BY HSL.EMPLEADO, F_VIGENCIA NULLS FIRST LIMIT 1"},
      {"SELECT * FROM HSL ORDER BY F_VIGENCIA ASC,EMPLEADO",
       "SELECT * FROM HSL ORDER BY F_VIGENCIA ASC NULLS FIRST,EMPLEADO"},
      // Expressions may be NULL; an item that says already stays.
      {"SELECT * FROM (SELECT * FROM HSL ORDER BY SUM(X)) q ORDER BY 1 DESC NULLS FIRST",
       "SELECT * FROM (SELECT * FROM HSL ORDER BY SUM(X) NULLS FIRST) q ORDER BY 1 DESC NULLS "
       "FIRST"},
      {"SELECT * FROM HSL E ORDER BY E.EMPLEADO", "SELECT * FROM HSL E ORDER BY E.EMPLEADO"},
      {"SELECT ORDERS FROM HSL", "SELECT ORDERS FROM HSL"},
      // An unterminated literal: the statement is left to fail as it is.
      {"SELECT * FROM HSL WHERE A = 'x ORDER BY F_VIGENCIA",
       "SELECT * FROM HSL WHERE A = 'x ORDER BY F_VIGENCIA"},
  };
  for (const Case& c : cases) EXPECT_EQ(AddSqliteNullOrder(c.in, NotNullForTest), c.out) << c.in;
  EXPECT_EQ(FirstKeyword(" /* c */ (select 1)"), "(");
  EXPECT_EQ(FirstKeyword("\n select 1"), "SELECT");
  EXPECT_EQ(FirstKeyword("-- c\nINSERT INTO X"), "INSERT");
}

TEST(PgStatementText, PlainReadsOfOneTableAreKnown) {
  struct Case {
    const char* sql;
    const char* table;
  } cases[] = {
      {"SELECT * FROM CAD  WHERE CAD.AGRUPACION = ? AND CAD.CONCEPTO > ?", "CAD"},
      {"Select SUM(PTOM.VALORP),SUM(PTOM.HORASP) FROM ptom  WHERE PTOM.TP_ITEM = ?", "PTOM"},
      {"SELECT * FROM AUS WHERE AUS.CONCEPTO IN (?,?) AND (A = ? OR B IS NULL) ORDER BY A", "AUS"},
      {"SELECT * FROM HSL", "HSL"},
      {"SELECT * FROM A, B WHERE A.X = B.X", ""},
      {"SELECT * FROM A JOIN B ON A.X = B.X", ""},
      {"SELECT * FROM A E WHERE E.X = ?", ""},
      {"SELECT * FROM A WHERE X IN (SELECT X FROM B)", ""},
      {"SELECT random() FROM A", ""},
      {"SELECT NEXTVAL(?) FROM A", ""},
      {"SELECT * FROM (SELECT * FROM A) q", ""},
      {"DELETE FROM A WHERE X = ?", ""},
      {"SELECT * FROM A /* B */", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(SingleTableRead(c.sql), c.table) << c.sql;
}

TEST(PgStatementText, RealsReadAsSqliteWritesThem) {
  struct Case {
    double v;
    const char* text;
  } cases[] = {{0.1 + 0.2, "0.3"},
               {1000, "1000.0"},
               {1e20, "1.0e+20"},
               {-2.5, "-2.5"},
               {1.0 / 3, "0.333333333333333"},
               {0, "0.0"},
               {1e-5, "1.0e-05"},
               {123456789.123456789, "123456789.123457"}};
  for (const Case& c : cases) EXPECT_EQ(SqliteRealText(c.v), c.text) << c.text;
}

// ---- the contract on the tests' backend -------------------------------------

std::string One(Session& s, const std::string& sql) {
  s.wdum.c1 = "";
  s.wdum.c2 = "";
  EXPECT_TRUE(s.Send(s.wdum, sql)) << sql << ": " << s.db().LastError().message;
  EXPECT_TRUE(s.Fetch(s.wdum)) << sql;
  return s.wdum.c1.Str() + "|" + s.wdum.c2.Str();
}

// Rows with every kind of value, written through the immediate insert (no
// transaction) and the batched one (inside a transaction), read back the same.
TEST(DbContract, ValuesOfEveryKindComeBackAsWritten) {
  auto s = NewSession();
  const std::string longest(160, 'x');
  const std::vector<std::pair<std::string, std::string>> employees = {
      {"E1", "Jos\xE9 \x80 \"q\" \\ {a,b} O'Neil"}, {"e2  ", longest}, {"E3", ""},
      {"E4", "tab\there, line\nbreak\rreturn \\N \\t"}};
  for (int pass = 0; pass < 2; ++pass) {
    if (pass == 1) {
      ASSERT_TRUE(s->db().Begin());
    }
    for (const auto& [code, name] : employees) {
      const std::string c = (pass ? "T" : "A") + code;
      AddRow(*s, "EMP",
             {{"EMPLEADO", c},
              {"NOMBRE1", name},
              {"F_ANTIGUEDAD", "2010-03-15"},
              {"FACT_PREST", "-1234.125"}});
      AddRow(*s, "HSL",
             {{"EMPLEADO", c},
              {"F_VIGENCIA", ""},
              {"SALARIO", "0.1"},
              {"OTRA_MONEDA", "-2147483648"}});
    }
    if (pass == 1) {
      ASSERT_TRUE(s->db().Commit()) << s->db().LastError().message;
    }
  }
  const std::vector<std::string> emp = Dump(*s, "EMP");
  const std::size_t n = employees.size();
  ASSERT_EQ(emp.size(), 2 * n);
  for (std::size_t i = 0; i < n; ++i) {
    // Same row whichever way it went in, but for the first letter of the code.
    EXPECT_EQ(emp[i].substr(10), emp[i + n].substr(10));
  }
  s->emp.Clear();
  s->emp.empleado = "te1";  // keyed reads ignore case
  ASSERT_TRUE(s->Get(s->emp, "EMPLLAVE").found());
  EXPECT_EQ(s->emp.nombre1.Trimmed(), employees[0].second);
  s->emp.empleado = "TE4";
  ASSERT_TRUE(s->Get(s->emp, "EMPLLAVE").found());
  EXPECT_EQ(s->emp.nombre1.Trimmed(), employees[3].second);
  EXPECT_EQ(s->emp.fact_prest, -1234.125);
  EXPECT_EQ(s->emp.f_antiguedad, DayFromYmd(2010, 3, 15));
  s->emp.empleado = "AE2";
  ASSERT_TRUE(s->Get(s->emp, "EMPLLAVE").found());
  EXPECT_EQ(s->emp.nombre1.View(), longest);
  // Stored without trailing blanks: the code matches exactly.
  EXPECT_EQ(CountRows(*s, "EMP", "EMPLEADO = 'Ae2' AND NOMBRE1 <> ''"), 1);
  EXPECT_EQ(CountRows(*s, "EMP", "NOMBRE1 = ''"), 2);
  EXPECT_EQ(CountRows(*s, "HSL", "F_VIGENCIA IS NULL AND OTRA_MONEDA = -2147483648"),
            static_cast<int64_t>(2 * n));
  s->hsl.Clear();
  s->hsl.empleado = "TE3";
  ASSERT_TRUE(s->Get(s->hsl, "HSLLLAVE", 1).found());
  EXPECT_FALSE(s->hsl.f_vigencia.IsSet());
  EXPECT_EQ(s->hsl.salario, 0.1);
  // A zero keeps no sign (SQLite stores -0 as 0).
  AddRow(*s, "FCT", {{"COD_FACTOR", "Z"}, {"FACTOR", "-0"}});
  s->fct.Clear();
  s->fct.cod_factor = "Z";
  ASSERT_TRUE(s->Get(s->fct, "FCTLLAVE").found());
  EXPECT_FALSE(std::signbit(s->fct.factor));
}

TEST(DbContract, ScratchResultsReadAsOnSqlite) {
  auto s = NewSession();
  AddRow(*s, "PTOM", {{"CONSECUTIVO", "1"}, {"VALORP", "0.1"}, {"HORASP", "1000"}});
  AddRow(*s, "PTOM", {{"CONSECUTIVO", "2"}, {"VALORP", "0.2"}, {"HORASP", "0"}});
  EXPECT_EQ(One(*s, "SELECT SUM(PTOM.VALORP),SUM(PTOM.HORASP) FROM PTOM"), "0.3|1000.0");
  EXPECT_EQ(One(*s, "SELECT COUNT(1), COUNT(*) FROM PTOM WHERE PTOM.VALORP > 0.15"), "1|1");
  EXPECT_EQ(One(*s, "SELECT SUM(PTOM.VALORP), 'x' FROM PTOM WHERE PTOM.CONSECUTIVO = 'none'"),
            "|x");
  EXPECT_EQ(One(*s, "SELECT MAX(PTOM.CONSECUTIVO), MIN(PTOM.CONSECUTIVO) FROM PTOM"), "2|1");
}

// The base sums compare the stored upper-case kind with "Conceptos" and
// "Oficios", and the ledger writes codes in any case.
TEST(DbContract, TextEqualityIgnoresCaseInStatementsAndKeys) {
  auto s = NewSession();
  AddRow(*s, "PTOM",
         {{"PRESUPUESTO", "B24"},
          {"CONSECUTIVO", "K1"},
          {"EMPLEADO", "E1"},
          {"CONCEPTO", "0100"},
          {"TP_ITEM", "CONCEPTOS"},
          {"VALORP", "1500"},
          {"HORASP", "12.5"}});
  AddRow(*s, "PTOM",
         {{"PRESUPUESTO", "B24"},
          {"CONSECUTIVO", "K2"},
          {"EMPLEADO", "E1"},
          {"CONCEPTO", "0100"},
          {"TP_ITEM", "OFICIOS"},
          {"VALORP", "700"},
          {"AREA", "Norte"}});
  EXPECT_EQ(One(*s,
                "Select SUM(PTOM.VALORP),SUM(PTOM.HORASP) FROM PTOM  WHERE PTOM.PRESUPUESTO = "
                "'b24' AND PTOM.EMPLEADO = 'e1' AND  PTOM.TP_ITEM = 'Conceptos' AND "
                "PTOM.CONCEPTO = '0100'"),
            "1500.0|12.5");
  EXPECT_EQ(One(*s,
                "Select SUM(PTOM.VALORP),SUM(PTOM.HORASP) FROM PTOM  WHERE PTOM.PRESUPUESTO  = "
                "'B24' AND PTOM.EMPLEADO     = 'E1' AND PTOM.TP_ITEM      = 'Oficios' AND "
                "PTOM.AREA         = 'NORTE'"),
            "700.0|0.0");
  // The unique key is case-blind too.
  s->ptom.Clear();
  s->ptom.presupuesto = "b24";
  s->ptom.consecutivo = "k1";
  EXPECT_FALSE(s->Insert(s->ptom));
  EXPECT_TRUE(s->db().LastErrorIsDuplicate());
  // Ordering: letters alike whatever their case, ties broken by the next item.
  for (const char* code : {"b", "A", "c", "a2"})
    AddRow(*s, "EMP", {{"EMPLEADO", code}, {"APELLIDO", code}});
  ASSERT_TRUE(s->Send(s->emp, "Select * FROM EMP ORDER BY EMP.APELLIDO,EMP.EMPLEADO"));
  std::string order;
  while (s->Fetch(s->emp)) order += s->emp.empleado.Str() + " ";
  EXPECT_EQ(order, "A a2 b c ");
}

TEST(DbContract, NoDateSortsFirstAscendingAndLastDescending) {
  auto s = NewSession();
  for (const char* d : {"2024-02-01", "", "2023-12-31"}) {
    AddRow(*s, "HSL", {{"EMPLEADO", "E1"}, {"F_VIGENCIA", d}, {"COD_B", d[0] ? d : "none"}});
  }
  auto order = [&](const std::string& sql) {
    std::string out;
    EXPECT_TRUE(s->Send(s->hsl, sql)) << s->db().LastError().message;
    while (s->Fetch(s->hsl)) out += s->hsl.cod_b.Str() + " ";
    return out;
  };
  EXPECT_EQ(order("SELECT * FROM HSL ORDER BY HSL.F_VIGENCIA"), "none 2023-12-31 2024-02-01 ");
  EXPECT_EQ(order("SELECT * FROM HSL WHERE HSL.EMPLEADO = 'E1' ORDER BY HSL.F_VIGENCIA DESC"),
            "2024-02-01 2023-12-31 none ");
  s->hsl.Clear();
  s->hsl.empleado = "E1";
  ASSERT_TRUE(s->Get(s->hsl, "HSLLLAVE", 1).found());  // earliest first, no date before any
  EXPECT_EQ(s->hsl.cod_b.Str(), "none");
}

TEST(DbContract, HostileCodesStayValues) {
  auto s = NewSession();
  const char* codes[] = {
      "x' OR '1'='1", "a\"b\\c{d},e", "';DROP TABLE EMP;--", "\xC1\xE9\x80", "?", "$1"};
  ASSERT_TRUE(s->db().Begin());
  for (const char* code : codes) AddRow(*s, "EMP", {{"EMPLEADO", code}, {"APELLIDO", code}});
  ASSERT_TRUE(s->db().Commit()) << s->db().LastError().message;
  for (const char* code : codes) {
    ASSERT_TRUE(s->Send(s->emp, "SELECT * FROM EMP WHERE EMP.EMPLEADO = " + FNSQLFMT(code) +
                                    " AND EMP.APELLIDO = " + FNSQLFMT(code)));
    ASSERT_TRUE(s->Fetch(s->emp)) << code;
    EXPECT_EQ(s->emp.empleado.Str(), code);
    EXPECT_FALSE(s->Fetch(s->emp)) << code;
  }
  EXPECT_EQ(CountRows(*s, "EMP"), 6);
}

// A run reports a failed statement and goes on in the same transaction.
TEST(DbContract, FailedStatementInsideATransactionLeavesTheRestStanding) {
  auto s = NewSession();
  ASSERT_TRUE(s->db().Begin());
  AddRow(*s, "EMP", {{"EMPLEADO", "E1"}});
  for (const char* bad : {"SELECT * FROM NOSUCH", "SELECT NOSUCH FROM EMP", "SELEC * FROM EMP",
                          "SELECT * FROM EMP; DELETE FROM EMP", "DELETE FROM NOSUCH"}) {
    EXPECT_FALSE(s->Send(s->emp, bad)) << bad;
    EXPECT_NE(s->db().LastError().code, 0) << bad;
    EXPECT_FALSE(s->db().LastError().message.empty()) << bad;
    EXPECT_FALSE(s->db().LastErrorIsDuplicate()) << bad;
    EXPECT_FALSE(s->Fetch(s->emp)) << bad;
  }
  EXPECT_EQ(s->db().Execute("UPDATE NOSUCH SET A = 1"), -1);
  EXPECT_EQ(s->db().FatalError(), nullptr);
  // A read that ran well can fail on other rows (PostgreSQL refuses to divide
  // by zero where SQLite gives NULL): the transaction still stands.
  AddRow(*s, "FCT", {{"COD_FACTOR", "ONE"}, {"FACTOR", "1"}});
  AddRow(*s, "FCT", {{"COD_FACTOR", "NONE"}, {"FACTOR", "0"}});
  for (const char* code : {"ONE", "ONE", "NONE"}) {
    const bool read = s->Send(s->wdum, std::string("SELECT 1 / FCT.FACTOR FROM FCT WHERE "
                                                   "FCT.COD_FACTOR = '") +
                                           code + "'");
    EXPECT_TRUE(read || s->db().Backend() == "postgresql") << code;
  }
  EXPECT_EQ(s->db().FatalError(), nullptr);
  AddRow(*s, "EMP", {{"EMPLEADO", "E2"}});
  EXPECT_EQ(CountRows(*s, "EMP"), 2);
  // The snapshot statement: a literal in the select list takes the column's type.
  ASSERT_TRUE(s->Send(s->ptmc,
                      "INSERT INTO PTMC SELECT EMPLEADO, 'B24',AREA,OFICIO,TIPO_NOM,CLASE_NOM,"
                      "REL_LABORAL,REL_SINDICAL,GRUPO,SUBGRUPO,DPTO,CCOSTO,TP_CONTR,NIVEL,"
                      "SECCION,CLASE_EMP,DIVISION,SUBDIVISION,PROYECTO,PRODUCTO,CDGCIA FROM EMP "
                      "WHERE EMP.ESTADO = ''"))
      << s->db().LastError().message;
  ASSERT_TRUE(s->db().Commit()) << s->db().LastError().message;
  EXPECT_EQ(CountRows(*s, "PTMC", "PRESUPUESTO = 'B24'"), 2);
  EXPECT_EQ(CountRows(*s, "EMP"), 2);
}

// A statement read before keeps working after its table gains a column.
TEST(DbContract, TableChangedUnderAStatementIsReadAgain) {
  auto s = NewSession();
  AddRow(*s, "OFI", {{"OFICIO", "O1"}, {"NOMBRE", "Uno"}});
  for (int round = 0; round < 2; ++round) {
    if (round == 1) {
      ASSERT_TRUE(s->db().Begin());
      Exec(*s, "ALTER TABLE OFI ADD COLUMN EXTRA INTEGER");
    }
    ASSERT_TRUE(s->Send(s->ofi, "SELECT * FROM OFI WHERE OFI.OFICIO = 'O1'"))
        << s->db().LastError().message;
    ASSERT_TRUE(s->Fetch(s->ofi));
    EXPECT_EQ(s->ofi.nombre.Str(), "Uno");
    s->ofi.Clear();
    s->ofi.oficio = "O1";
    ASSERT_TRUE(s->Get(s->ofi, "OFILLAVE").found()) << s->db().LastError().message;
    EXPECT_EQ(s->ofi.nombre.Str(), "Uno");
  }
  EXPECT_TRUE(s->db().Commit()) << s->db().LastError().message;
}

TEST(DbContract, DuplicateKeysAreReportedForTheWriterToRetry) {
  auto s = NewSession();
  auto insert = [&](const char* key) {
    s->ptom.Clear();
    s->ptom.consecutivo = key;
    s->ptom.presupuesto = "B24";
    return s->Insert(s->ptom);
  };
  ASSERT_TRUE(insert("K1"));
  ASSERT_TRUE(s->db().Begin());
  ASSERT_TRUE(insert("K2"));
  // A key the transaction wrote itself is refused at once.
  EXPECT_FALSE(insert("k2"));
  EXPECT_TRUE(s->db().LastErrorIsDuplicate());
  ASSERT_TRUE(insert("K3"));
  EXPECT_TRUE(s->db().LastError().ok());
  ASSERT_TRUE(s->db().Commit()) << s->db().LastError().message;
  EXPECT_EQ(CountRows(*s, "PTOM"), 3);

  // A key stored before the transaction: SQLite refuses the insert; the
  // PostgreSQL backend learns it only when the batch reaches the server, and
  // then refuses to commit a run that lost a row.
  ASSERT_TRUE(s->db().Begin());
  ASSERT_TRUE(insert("K4"));
  const bool accepted = insert("K1");
  if (s->db().Backend() == "postgresql") {
    EXPECT_TRUE(accepted);
    EXPECT_FALSE(s->db().Commit());
    EXPECT_TRUE(s->db().LastErrorIsDuplicate());
    EXPECT_FALSE(s->db().InTransaction());
    EXPECT_EQ(CountRows(*s, "PTOM"), 3);  // K4 went with the rolled back run
  } else {
    EXPECT_FALSE(accepted);
    EXPECT_TRUE(s->db().LastErrorIsDuplicate());
    EXPECT_TRUE(s->db().Commit());
    EXPECT_EQ(CountRows(*s, "PTOM"), 4);
  }
}

// A full batch goes to the server while the session goes on; when a key of
// it turns out to be taken, the session's next statement, of any table,
// finds that out first: the other rows are stored, the taken one is left
// out, and the commit refuses the transaction.
TEST(DbContract, ABatchStoredWhileTheSessionGoesOnStillLeavesOutATakenKey) {
  if (!OnPostgres()) GTEST_SKIP() << "rows sent in batches";
  auto s = NewSession();
  auto insert = [&](const std::string& key) {
    s->ptom.Clear();
    s->ptom.consecutivo = key;
    s->ptom.presupuesto = "B24";
    return s->Insert(s->ptom);
  };
  ASSERT_TRUE(insert("K0500"));
  ASSERT_TRUE(s->db().Begin());
  // More rows than a batch holds: the first batch is sent before the last
  // insert returns.
  constexpr int kRows = 10000;
  for (int i = 0; i < kRows; ++i) {
    char key[16];
    std::snprintf(key, sizeof key, "K%04d", i);
    ASSERT_TRUE(insert(key)) << key;
  }
  ASSERT_TRUE(s->Send(s->wdum, "SELECT COUNT(*) FROM EMP"));
  ASSERT_TRUE(s->Fetch(s->wdum)) << s->db().LastError().message;
  EXPECT_EQ(CountRows(*s, "PTOM"), kRows);  // the taken key once, as before
  EXPECT_FALSE(s->db().Commit());
  EXPECT_TRUE(s->db().LastErrorIsDuplicate());
  EXPECT_EQ(s->db().LastError().message, RefusedRowsMessage(1, "PTOM"));
  EXPECT_EQ(CountRows(*s, "PTOM"), 1);
}

// Keyed reads inside a run's transaction see what the session itself wrote,
// also after the same read was answered before, and no pending row is lost.
// A read of a table with rows waiting to be sent sees them whichever way its
// values are written, and a read of other keys does not lose them.
TEST(DbContract, ReadsInsideATransactionSeeRowsWaitingToBeSent) {
  auto s = NewSession();
  ASSERT_TRUE(s->db().Begin());
  int key = 0;
  auto add = [&](const char* employee, double value) {
    s->ptom.Clear();
    s->ptom.consecutivo = "K" + std::to_string(++key);
    s->ptom.presupuesto = "B24";
    s->ptom.empleado = employee;
    s->ptom.concepto = "0001";
    s->ptom.valorp = value;
    ASSERT_TRUE(s->Insert(s->ptom));
  };
  auto sum_of = [&](const std::string& employee) {
    EXPECT_TRUE(s->Send(s->wdum,
                        "SELECT SUM(PTOM.VALORP) FROM PTOM WHERE PTOM.PRESUPUESTO = 'b24' AND "
                        "PTOM.EMPLEADO = '" + employee + "' AND PTOM.CONCEPTO = '0001'"));
    return s->Fetch(s->wdum) ? s->wdum.c1.Str() : std::string("(none)");
  };
  add("E1", 10);
  EXPECT_EQ(sum_of("E2"), "");  // no row of E2, and E1's row still waits
  add("E1", 5);
  EXPECT_EQ(sum_of("e1"), "15.0");
  add("E2", 1);
  add("Mu\xF1oz", 2);
  EXPECT_EQ(sum_of("E1"), "15.0");
  EXPECT_EQ(sum_of("MU\xF1OZ"), "2.0");  // not ASCII: sent first, to be sure
  EXPECT_EQ(sum_of("e2"), "1.0");
  ASSERT_TRUE(s->db().Commit()) << s->db().LastError().message;
  EXPECT_EQ(CountRows(*s, "PTOM"), 4);
}

TEST(DbContract, KeyedReadsInsideATransactionSeeTheSessionsOwnWrites) {
  auto s = NewSession();
  AddRow(*s, "EMP", {{"EMPLEADO", "E1"}, {"NOMBRE1", "Ana"}});
  ASSERT_TRUE(s->db().Begin());
  auto name_of = [&](const char* code) {
    s->emp.Clear();
    s->emp.empleado = code;
    return s->Get(s->emp, "EMPLLAVE").found() ? s->emp.nombre1.Str() : std::string("(none)");
  };
  EXPECT_EQ(name_of("E1"), "Ana");
  EXPECT_EQ(name_of("E2"), "(none)");
  for (const char* key : {"K1", "K2"}) {
    s->ptom.Clear();
    s->ptom.consecutivo = key;
    ASSERT_TRUE(s->Insert(s->ptom));
    EXPECT_EQ(name_of("E1"), "Ana");  // read again while the row waits to be sent
  }
  ASSERT_TRUE(s->Send(s->emp, "UPDATE EMP SET NOMBRE1 = 'Eva' WHERE EMPLEADO = 'E1'"));
  EXPECT_EQ(name_of("E1"), "Eva");
  // The same for statements that read one table.
  const std::string select_e2 = "SELECT * FROM EMP WHERE EMP.EMPLEADO = 'E2'";
  ASSERT_TRUE(s->Send(s->emp, select_e2));
  EXPECT_FALSE(s->Fetch(s->emp));
  AddRow(*s, "EMP", {{"EMPLEADO", "E2"}, {"NOMBRE1", "Luz"}});
  EXPECT_EQ(name_of("E2"), "Luz");
  ASSERT_TRUE(s->Send(s->emp, select_e2));
  ASSERT_TRUE(s->Fetch(s->emp));
  ASSERT_TRUE(s->DeleteCurrent(s->emp));
  EXPECT_EQ(name_of("E2"), "(none)");
  ASSERT_TRUE(s->Send(s->emp, select_e2));
  EXPECT_FALSE(s->Fetch(s->emp));
  ASSERT_TRUE(s->db().Commit()) << s->db().LastError().message;
  EXPECT_EQ(CountRows(*s, "PTOM"), 2);
  EXPECT_EQ(CountRows(*s, "EMP", "NOMBRE1 = 'Eva'"), 1);
  EXPECT_EQ(CountRows(*s, "EMP"), 1);
}

// The deletion of an earlier budget reads every ledger row of it and deletes
// each one as it goes; the result is larger than any read at once.
TEST(DbContract, LargeResultsCanBeReadAndDeletedRowByRow) {
  auto s = NewSession();
  constexpr int kRows = 12000;
  ASSERT_TRUE(s->db().Begin());
  for (int i = 0; i < kRows; ++i) {
    s->ptom.Clear();
    s->ptom.presupuesto = i % 4 == 0 ? "OTHER" : "B24";
    s->ptom.consecutivo = std::to_string(100000 + i);
    s->ptom.valorp = i;
    ASSERT_TRUE(s->Insert(s->ptom)) << i << s->db().LastError().message;
  }
  ASSERT_TRUE(s->db().Commit()) << s->db().LastError().message;
  // Read in part outside a transaction; the transaction then drops it.
  ASSERT_TRUE(s->Send(s->ptom, "SELECT * FROM PTOM"));
  ASSERT_TRUE(s->Fetch(s->ptom));
  for (int round = 0; round < 2; ++round) {
    ASSERT_TRUE(s->db().Begin());
    ASSERT_TRUE(s->Send(s->ptom,
                        " SELECT * FROM PTOM  WHERE  PTOM.PRESUPUESTO = 'B24' ORDER BY "
                        "PTOM.CONSECUTIVO"));
    int n = 0;
    double last = -1;
    bool ordered = true;
    while (s->Fetch(s->ptom)) {
      ordered = ordered && s->ptom.valorp > last;
      last = s->ptom.valorp;
      if (round == 1) {
        ASSERT_TRUE(s->DeleteCurrent(s->ptom)) << s->db().LastError().message;
      }
      ++n;
    }
    EXPECT_TRUE(ordered);
    EXPECT_EQ(n, kRows * 3 / 4);
    ASSERT_TRUE(s->db().Commit()) << s->db().LastError().message;
  }
  EXPECT_EQ(CountRows(*s, "PTOM"), kRows / 4);
  EXPECT_EQ(s->Count<PtomRecord>(), kRows / 4);
}

// ---- two sessions on one database -------------------------------------------

// Two sessions on the same (empty) database of the tests' backend.
struct SharedDatabase {
  std::unique_ptr<ScratchSchema> schema;  // PostgreSQL
  std::string file;                       // SQLite
  std::string name;

  SharedDatabase() {
    std::string error;
    if (OnPostgres()) {
      schema = ScratchSchema::Create(&error);
      EXPECT_NE(schema, nullptr) << error;
      if (schema) name = schema->uri();
    } else {
      char pattern[] = "/tmp/ppto-shared-XXXXXX";
      const int fd = mkstemp(pattern);
      EXPECT_GE(fd, 0);
      close(fd);
      file = pattern;
      std::remove(file.c_str());
      name = file;
    }
  }
  ~SharedDatabase() {
    if (!file.empty()) {
      for (const char* suffix : {"", "-wal", "-shm"}) std::remove((file + suffix).c_str());
    }
  }
  std::unique_ptr<Session> Open() {
    std::string error;
    auto db = OpenDatabase(name, OpenOptions{}, &error);
    EXPECT_NE(db, nullptr) << error;
    if (!db) return nullptr;
    EXPECT_TRUE(CreateSchema(*db, &error)) << error;
    return std::make_unique<Session>(std::move(db));
  }
};

TEST(DbContract, TwoSessionsWriteInTwoTransactionsAtOnce) {
  SharedDatabase shared;
  auto first = shared.Open();
  auto second = shared.Open();
  ASSERT_TRUE(first && second);
  constexpr int kRows = 3000;
  std::atomic<int> failures{0};
  auto write = [&](Session& s, const std::string& budget) {
    if (!s.db().Begin()) {
      ++failures;
      return;
    }
    for (int i = 0; i < kRows; ++i) {
      s.ptom.Clear();
      s.ptom.presupuesto = budget;
      s.ptom.consecutivo = budget + "-" + std::to_string(i);
      s.ptom.valorp = i;
      if (!s.Insert(s.ptom)) ++failures;
      if (i % 500 == 0) {
        // Reads of its own rows in between, as the base sums do.
        if (!s.Send(s.wdum,
                    "Select SUM(PTOM.VALORP),COUNT(1) FROM PTOM  WHERE PTOM.PRESUPUESTO = " +
                        FNSQLFMT(budget)) ||
            !s.Fetch(s.wdum) || ReadNumber(s.wdum.c2.Trimmed()) != i + 1) {
          ++failures;
        }
        s.rru.mensaje = budget + " at " + std::to_string(i);
        if (!s.Insert(s.rru)) ++failures;
      }
    }
    if (!s.db().Commit()) ++failures;
  };
  std::thread a(write, std::ref(*first), std::string("BA"));
  std::thread b(write, std::ref(*second), std::string("BB"));
  a.join();
  b.join();
  EXPECT_EQ(failures.load(), 0);
  for (Session* s : {first.get(), second.get()}) {
    EXPECT_EQ(CountRows(*s, "PTOM", "PRESUPUESTO = 'BA'"), kRows);
    EXPECT_EQ(CountRows(*s, "PTOM", "PRESUPUESTO = 'BB'"), kRows);
    EXPECT_EQ(CountRows(*s, "RRU"), 2 * kRows / 500);
  }
}

// Two transactions that each wait on a row the other holds: the server ends
// one of them, and its message says it was a deadlock and on what, in words
// of their own (not those of a lock that was merely held too long).
TEST(DbContract, ADeadlockIsNamedAsSuch) {
  if (!OnPostgres()) GTEST_SKIP() << "one SQLite writer at a time cannot wait in a circle";
  SharedDatabase shared;
  auto first = shared.Open();
  auto second = shared.Open();
  ASSERT_TRUE(first && second);
  for (const char* name : {"A", "B"}) {
    first->vsv.Clear();
    first->vsv.nombre = name;
    ASSERT_TRUE(first->Insert(first->vsv));
  }
  auto take = [](Session& s, const char* name) {
    return s.db().Execute(std::string("UPDATE VSV SET VALOR = 'x' WHERE NOMBRE = '") + name +
                          "'") >= 0;
  };
  ASSERT_TRUE(first->db().Begin() && second->db().Begin());
  ASSERT_TRUE(take(*first, "A"));
  ASSERT_TRUE(take(*second, "B"));
  // Each now waits on the other's row; the server's deadlock check (a second
  // by default) ends one of the two, which rolls back at once so that the
  // other gets its row.
  struct Outcome {
    bool ok = false;
    DbError error;
  };
  auto wait_for = [&take](Session& s, const char* name, Outcome* out) {
    out->ok = take(s, name);
    if (!out->ok) {
      out->error = s.db().LastError();
      s.db().Rollback();
    }
  };
  Outcome a, b;
  std::thread waiter(wait_for, std::ref(*first), "B", &a);
  wait_for(*second, "A", &b);
  waiter.join();
  ASSERT_NE(a.ok, b.ok) << "exactly one of the two is ended";
  const DbError& err = a.ok ? b.error : a.error;
  EXPECT_EQ(err.conflict, DbConflict::kDeadlock);
  const std::string said = DescribeFailure(err);
  EXPECT_EQ(said.rfind("a deadlock: this transaction and another waited on each other's locks", 0),
            0u)
      << said;
  EXPECT_EQ(said.find("--busy-timeout"), std::string::npos) << said;
  (a.ok ? *first : *second).db().Rollback();
}

// A session that goes away in the middle of its transaction (a killed run)
// leaves what was committed before as it was.
TEST(DbContract, SessionGoneMidTransactionLeavesTheCommittedRows) {
  SharedDatabase shared;
  auto keeper = shared.Open();
  ASSERT_TRUE(keeper);
  AddRow(*keeper, "PTOM", {{"PRESUPUESTO", "B24"}, {"CONSECUTIVO", "OLD"}});
  {
    auto run = shared.Open();
    ASSERT_TRUE(run);
    ASSERT_TRUE(run->db().Begin());
    ASSERT_TRUE(run->Send(run->ptom, "DELETE FROM PTOM WHERE PTOM.PRESUPUESTO = 'B24'"));
    AddRow(*run, "PTOM", {{"PRESUPUESTO", "B24"}, {"CONSECUTIVO", "NEW"}});
    EXPECT_EQ(CountRows(*run, "PTOM", "CONSECUTIVO = 'NEW'"), 1);
  }
  EXPECT_EQ(Dump(*keeper, "PTOM", {}).size(), 1u);
  EXPECT_EQ(CountRows(*keeper, "PTOM", "CONSECUTIVO = 'OLD'"), 1);
}

TEST(DbContract, UnreachableServerIsAnErrorNotACrash) {
  std::string error;
  auto db = OpenDatabase("postgresql:///nodb?host=/nonexistent-ppto&connect_timeout=2",
                         OpenOptions{}, &error);
  EXPECT_EQ(db, nullptr);
  EXPECT_NE(error.find("cannot open database"), std::string::npos) << error;
}

}  // namespace
}  // namespace ppto::testing
