// Texts, day numbers, number reading, literals and the SQLite backend.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cmath>
#include <optional>
#include <string>

#include "data/storage/database.h"
#include "data/values/day.h"
#include "data/state/library.h"
#include "data/state/run_log.h"
#include "data/storage/sql_text.h"
#include "data/values/text.h"
#include "support/cli.h"
#include "support/fixture.h"
#include "support/test_backend.h"

namespace ppto {
namespace {

using testing::AddRow;
using testing::NewSession;

TEST(DayNumbers, KnownDaysAndRoundTrip) {
  EXPECT_EQ(DayFromYmd(1800, 12, 28).n, 0);
  EXPECT_EQ(DayFromYmd(2006, 12, 1).n, 75213);
  EXPECT_EQ(DayFromYmd(2023, 2, 29), DayFromYmd(2023, 3, 1));  // rolls over
  EXPECT_EQ(DayFromYmd(2024, 13, 1), DayFromYmd(2025, 1, 1));
  for (int n : {1, 75213, 80000, 2000000}) {
    const YearMonthDay ymd = YmdFromDay(Day(n));
    EXPECT_EQ(DayFromYmd(ymd.year, ymd.month, ymd.day).n, n);
  }
  EXPECT_EQ(FormatDayPicture(DayFromYmd(2024, 3, 5)), "05.03.2024");
  EXPECT_EQ(FormatDayPicture(Day()), "");
  EXPECT_EQ(FormatIsoDate(Day(75213)), "2006-12-01");
}

TEST(DayNumbers, ParseIsoRejectsImpossibleAndOutOfRange) {
  EXPECT_EQ(ParseIsoDate("2006-12-01")->n, 75213);
  EXPECT_TRUE(ParseIsoDate("2024-02-29"));
  for (const char* bad : {"2023-02-29", "2024-13-01", "2024-04-31", "1800-12-31", "10000-01-01",
                          "2024-1-01", "abcd-ef-gh", ""}) {
    EXPECT_FALSE(ParseIsoDate(bad)) << bad;
  }
}

TEST(DayNumbers, CommercialCount) {
  EXPECT_EQ(CommercialDays(DayFromYmd(2010, 3, 15), DayFromYmd(2024, 3, 15)), 5040);
  EXPECT_EQ(CommercialDays(DayFromYmd(2019, 1, 31), DayFromYmd(2019, 3, 1)), 30);
}

TEST(Texts, CutPadCompare) {
  Text<4> t("ABCDEFG");
  EXPECT_EQ(t.View(), "ABCD");
  t = "ab";
  EXPECT_EQ(t.View(), "ab  ");
  EXPECT_EQ(t.Trimmed(), "ab");
  EXPECT_TRUE(SameCode("lpp01  ", "LPP01"));
  EXPECT_FALSE(SameCode("LPP01", "LPP011"));
  EXPECT_TRUE(SameText("Ab  ", "Ab"));
  EXPECT_FALSE(SameText("ab", "Ab"));
  EXPECT_EQ(Upper("agrupaci\xF3n"), "AGRUPACI\xD3N");
}

// A search folds case and accents alike for every spelling of a name.
TEST(Texts, SearchFoldingTakesOffCaseAndAccents) {
  const struct {
    const char* text;
    const char* folded;
  } cases[] = {
      {"L\xF3pez", "lopez"},      {"L\xD3PEZ", "lopez"},       {"G\xD3MEZ", "gomez"},
      {"Nu\xF1""ez", "nunez"},     {"\x8A" "ar\xFC", "saru"},  {"Stra\xDF" "e", "strasse"},
      {"\xC6on \x9C", "aeon oe"}, {"E000006 \xD7 2", "e000006 \xD7 2"},
  };
  for (const auto& c : cases) EXPECT_EQ(SearchFolded(c.text), c.folded) << c.text;
}

TEST(Texts, Cp1252RoundTrip) {
  std::string all;
  for (int c = 1; c < 256; ++c) all.push_back(static_cast<char>(c));
  EXPECT_EQ(Utf8ToCp1252(Cp1252ToUtf8(all)), all);
  EXPECT_EQ(Cp1252ToUtf8("Agrupaci\xF3n \x80"), "Agrupación €");
  EXPECT_EQ(Utf8ToCp1252("Agrupación €"), "Agrupaci\xF3n \x80");
  EXPECT_EQ(Utf8ToCp1252("日本"), "??");
}

TEST(Literals, FnsqlfmtEscapesHostileValues) {
  EXPECT_EQ(FNSQLFMT("O'Brien"), "'O''Brien'");
  EXPECT_EQ(FNSQLFMT("x' OR '1'='1"), "'x'' OR ''1''=''1'");
  EXPECT_EQ(FNSQLFMT(" "), "''");
  EXPECT_EQ(FNSQLFMT(""), "''");
  EXPECT_EQ(FNSQLFMT(std::string("a\0b", 3)), "'ab'");
  const ParameterizedSql p = LiftLiterals("SELECT * FROM EMP WHERE A = 'O''Brien' AND B = ''");
  EXPECT_EQ(p.text, "SELECT * FROM EMP WHERE A = ? AND B = ?");
  ASSERT_EQ(p.values.size(), 2u);
  EXPECT_EQ(p.values[0], "O'Brien");
  EXPECT_EQ(p.values[1], "");
}

TEST(Numbers, ReadNumberTreatsNonNumbersAsZero) {
  struct Case {
    const char* text;
    double value;
  } cases[] = {{"No", 0},      {"", 0},        {"  12.5 ", 12.5}, {"-3", -3},  {"+7", 7},
               {"12abc", 0},   {"nan", 0},     {"inf", 0},        {"1e999", 0}, {"1e3", 0},
               {".5", 0.5},    {"1500000", 1500000}, {"--1", 0},  {"1.2.3", 0}};
  for (const Case& c : cases) EXPECT_EQ(ReadNumber(c.text), c.value) << c.text;
  EXPECT_EQ(ReadWhole("99999999999"), 0);
  EXPECT_EQ(ReadWhole("-12.9"), -12);
  EXPECT_EQ(Num(1050.0), "1050");
  EXPECT_EQ(Num(0.05), "0.05");
  EXPECT_EQ(Num(-2.5), "-2.5");
  EXPECT_EQ(Num(std::nan("")), "0");
}

// What a numeric policy variable may hold: unset and plain numbers read; junk,
// numbers out of range and negatives where only positives make sense do not.
TEST(Numbers, PolicyNumbersTellUnsetFromUnusable) {
  const std::string too_long(400, '9');
  const struct {
    std::string text;
    NumberRange range;
    bool whole;
    std::optional<double> value;
  } cases[] = {
      {"No", NumberRange::kAny, false, 0},        {"", NumberRange::kAny, false, 0},
      {" 12.5 ", NumberRange::kAny, false, 12.5}, {"-3", NumberRange::kAny, false, -3},
      {"-3", NumberRange::kNotNegative, false, std::nullopt},
      {"85,5", NumberRange::kAny, false, std::nullopt},
      {"NaN", NumberRange::kAny, false, std::nullopt},
      {"1e5", NumberRange::kAny, false, std::nullopt},
      {too_long, NumberRange::kAny, false, std::nullopt},
      {too_long.substr(0, 255), NumberRange::kAny, false, std::nullopt},  // as VPC cuts it
      {"999999999999999", NumberRange::kAny, false, 999999999999999.0},
      {"-1000000000000000", NumberRange::kAny, false, std::nullopt},
      {"3000000000", NumberRange::kAny, true, std::nullopt},
      {"7.9", NumberRange::kAny, true, 7},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(PolicyNumber(c.text, c.range, c.whole), c.value) << c.text.substr(0, 20);
  }
}

TEST(Sqlite, RowsRoundTripByName) {
  auto s = NewSession();
  AddRow(*s, "EMP", {{"EMPLEADO", "E1"}, {"NOMBRE1", "Jos\xE9"}, {"F_ANTIGUEDAD", "2010-03-15"},
                     {"FACT_PREST", "25.5"}});
  ASSERT_TRUE(s->Send(s->emp, "SELECT EMPLEADO, NOMBRE1, F_ANTIGUEDAD FROM EMP"));
  s->emp.fact_prest = 99;  // not in the result: stays as it was
  ASSERT_TRUE(s->Fetch(s->emp));
  EXPECT_EQ(s->emp.empleado.Trimmed(), "E1");
  EXPECT_EQ(s->emp.nombre1.Trimmed(), "Jos\xE9");
  EXPECT_EQ(s->emp.f_antiguedad, DayFromYmd(2010, 3, 15));
  EXPECT_EQ(s->emp.fact_prest, 99);
  EXPECT_FALSE(s->Fetch(s->emp));
  // Stored as UTF-8 without trailing blanks; a blank text matches ''.
  EXPECT_EQ(testing::CountRows(*s, "EMP", "NOMBRE1 = 'Jos\xE9' AND ESTADO = ''"), 1);
}

TEST(Sqlite, TextEqualityIgnoresCase) {
  auto s = NewSession();
  AddRow(*s, "PTOM", {{"CONSECUTIVO", "1"}, {"TP_ITEM", "CONCEPTOS"}});
  EXPECT_EQ(testing::CountRows(*s, "PTOM", "PTOM.TP_ITEM = 'Conceptos'"), 1);
}

TEST(Sqlite, KeyedReadByPrefixTakesEarliest) {
  auto s = NewSession();
  AddRow(*s, "PTOV", {{"CODIGO", "INC"}, {"F_INICIAL", "2024-07-01"}, {"FACTOR", "2"}});
  AddRow(*s, "PTOV", {{"CODIGO", "INC"}, {"F_INICIAL", "2024-01-01"}, {"FACTOR", "1"}});
  s->ptov.Clear();
  s->ptov.codigo = "inc";
  ASSERT_TRUE(s->Get(s->ptov, "PTOVLLAVE", 1).found());
  EXPECT_EQ(s->ptov.factor, 1);
  s->ptov.Clear();
  s->ptov.codigo = "NONE";
  EXPECT_FALSE(s->Get(s->ptov, "PTOVLLAVE", 1).found());
}

TEST(Sqlite, HostileValueCannotChangeAStatement) {
  auto s = NewSession();
  AddRow(*s, "EMP", {{"EMPLEADO", "O'Brien"}});
  AddRow(*s, "EMP", {{"EMPLEADO", "E2"}});
  for (const char* code : {"x' OR '1'='1", "x'; DELETE FROM EMP; --", "O'Brien"}) {
    ASSERT_TRUE(s->Send(s->emp, "SELECT * FROM EMP WHERE EMPLEADO = " + FNSQLFMT(code)));
    int n = 0;
    while (s->Fetch(s->emp)) ++n;
    EXPECT_EQ(n, std::string(code) == "O'Brien" ? 1 : 0) << code;
  }
  EXPECT_EQ(testing::CountRows(*s, "EMP"), 2);
  // Two statements in one send are refused rather than run unseen.
  EXPECT_FALSE(s->Send(s->emp, "SELECT * FROM EMP; DELETE FROM EMP"));
  EXPECT_FALSE(s->db().LastError().text.empty());
  EXPECT_EQ(testing::CountRows(*s, "EMP"), 2);
}

TEST(Sqlite, ErrorsAndDuplicates) {
  auto s = NewSession();
  EXPECT_FALSE(s->Send(s->emp, "SELECT * FROM NOSUCH"));
  EXPECT_NE(s->db().LastError().code, 0);
  EXPECT_FALSE(s->db().LastError().message.empty());
  EXPECT_FALSE(s->Fetch(s->emp));
  s->ptom.Clear();
  s->ptom.consecutivo = "K1";
  ASSERT_TRUE(s->Insert(s->ptom));
  EXPECT_TRUE(s->db().LastError().ok());
  EXPECT_FALSE(s->Insert(s->ptom));
  EXPECT_TRUE(s->db().LastErrorIsDuplicate());
}

TEST(Sqlite, DeleteCurrentAndCount) {
  auto s = NewSession();
  for (const char* k : {"A", "B", "C"}) AddRow(*s, "PTOM", {{"CONSECUTIVO", k}, {"PRESUPUESTO", "P"}});
  ASSERT_TRUE(s->Send(s->ptom, "SELECT * FROM PTOM WHERE PRESUPUESTO = 'p'"));
  while (s->Fetch(s->ptom)) EXPECT_TRUE(s->DeleteCurrent(s->ptom));
  EXPECT_EQ(s->Count<PtomRecord>(), 0);
}

// The page size of the file at `path`, read straight through SQLite.
int PageSize(const std::string& path) {
  sqlite3* db = nullptr;
  sqlite3_stmt* stmt = nullptr;
  int size = 0;
  if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK &&
      sqlite3_prepare_v2(db, "PRAGMA page_size", -1, &stmt, nullptr) == SQLITE_OK &&
      sqlite3_step(stmt) == SQLITE_ROW) {
    size = sqlite3_column_int(stmt, 0);
  }
  sqlite3_finalize(stmt);
  sqlite3_close_v2(db);
  return size;
}

// A file the engine makes gets its larger pages; a file made before keeps the
// page size it has and works as it did.
TEST(SqliteFile, ANewFileGetsLargerPagesAndAnEarlierOneKeepsItsOwn) {
  if (testing::OnPostgres()) GTEST_SKIP() << "a test of SQLite files";
  const std::string dir = testing::TempFolder();
  const std::string fresh = dir + "/new.db", earlier = dir + "/earlier.db";
  sqlite3* raw = nullptr;
  ASSERT_EQ(sqlite3_open(earlier.c_str(), &raw), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(raw, "PRAGMA page_size=4096; CREATE TABLE T (A)", nullptr, nullptr,
                         nullptr),
            SQLITE_OK);
  sqlite3_close_v2(raw);
  for (const std::string& path : {fresh, earlier}) {
    auto s = testing::NewSessionOnFile(path);
    AddRow(*s, "EMP", {{"EMPLEADO", "E1"}});
    EXPECT_EQ(s->Count<EmpRecord>(), 1) << path;
  }
  EXPECT_EQ(PageSize(fresh), 16384);
  EXPECT_EQ(PageSize(earlier), 4096);
}

TEST(Sqlite, RollbackUndoesTheTransaction) {
  auto s = NewSession();
  ASSERT_TRUE(s->db().Begin());
  AddRow(*s, "EMP", {{"EMPLEADO", "E1"}});
  ASSERT_TRUE(s->db().Rollback());
  EXPECT_EQ(s->Count<EmpRecord>(), 0);
}

// Inside a transaction the backend may answer a read it has answered before
// from memory; every kind of write the transaction makes must show in the
// reads after it, keyed or not, found or not.
TEST(Sqlite, ReadsInsideATransactionSeeItsOwnWrites) {
  struct Write {
    const char* name;
    void (*apply)(Session&);
    const char* e1_name;  // NOMBRE1 of E1 after the write; nullptr: E1 gone
    bool e2_present;
  };
  const Write writes[] = {
      {"update sent", [](Session& s) {
         ASSERT_TRUE(s.Send(s.emp, "UPDATE EMP SET NOMBRE1 = 'B' WHERE EMPLEADO = 'E1'"));
       }, "B", false},
      {"update executed", [](Session& s) {
         ASSERT_EQ(s.db().Execute("UPDATE EMP SET NOMBRE1 = 'B' WHERE EMPLEADO = 'E1'"), 1);
       }, "B", false},
      {"row deleted", [](Session& s) {
         ASSERT_TRUE(s.Send(s.emp, "SELECT * FROM EMP WHERE EMPLEADO = 'E1'"));
         ASSERT_TRUE(s.Fetch(s.emp));
         ASSERT_TRUE(s.DeleteCurrent(s.emp));
       }, nullptr, false},
      {"row inserted", [](Session& s) {
         s.emp.Clear();
         s.emp.empleado = "E2";
         ASSERT_TRUE(s.Insert(s.emp));
       }, "A", true},
  };
  for (const Write& w : writes) {
    SCOPED_TRACE(w.name);
    auto s = NewSession();
    AddRow(*s, "EMP", {{"EMPLEADO", "E1"}, {"NOMBRE1", "A"}});
    AddRow(*s, "HPG", {{"EMPLEADO", "E1"}, {"CONCEPTO", "0001"}, {"VALOR", "7"}});
    ASSERT_TRUE(s->db().Begin());
    // Each read twice before the write, so that the second may come from
    // memory, and once after it.
    auto e1 = [&]() -> std::optional<std::string> {
      s->emp.Clear();
      s->emp.empleado = "E1";
      if (!s->Get(s->emp, "EMPLLAVE").found()) return std::nullopt;
      return std::string(s->emp.nombre1.Trimmed());
    };
    auto e2 = [&] {
      s->emp.Clear();
      s->emp.empleado = "E2";
      return s->Get(s->emp, "EMPLLAVE").found();
    };
    auto selected = [&] {
      std::string names;
      EXPECT_TRUE(s->Send(s->emp, "SELECT * FROM EMP WHERE EMPLEADO >= 'E1' ORDER BY EMPLEADO"));
      while (s->Fetch(s->emp)) names += std::string(s->emp.empleado.Trimmed()) + ",";
      return names;
    };
    for (int i = 0; i < 2; ++i) {
      EXPECT_EQ(e1(), std::optional<std::string>("A"));
      EXPECT_FALSE(e2());
      EXPECT_EQ(selected(), "E1,");
    }
    w.apply(*s);
    EXPECT_EQ(e1(), w.e1_name ? std::optional<std::string>(w.e1_name) : std::nullopt);
    EXPECT_EQ(e2(), w.e2_present);
    EXPECT_EQ(selected(), std::string(w.e1_name ? "E1," : "") + (w.e2_present ? "E2," : ""));
    // A table the write did not touch reads as before, and a result left
    // half read starts from its first row when sent again.
    for (int i = 0; i < 2; ++i) {
      ASSERT_TRUE(s->Send(s->hpg, "SELECT * FROM HPG WHERE EMPLEADO = 'E1'"));
      ASSERT_TRUE(s->Fetch(s->hpg));
      EXPECT_EQ(s->hpg.valor, 7);
    }
    EXPECT_FALSE(s->Fetch(s->hpg));
    ASSERT_TRUE(s->db().Commit());
    EXPECT_EQ(e1(), w.e1_name ? std::optional<std::string>(w.e1_name) : std::nullopt);
  }
}

// Rows inserted one after another from one buffer, and from another buffer,
// are stored each with its own values, whichever columns changed in between
// (to a value, back to an earlier one, to a text that is not plain ASCII,
// to no date).
TEST(Sqlite, EachInsertedRowKeepsItsOwnValues) {
  auto s = NewSession();
  PtomRecord& r = s->ptom;
  r.Clear();
  r.presupuesto = "P";
  r.empleado = "E1";
  r.valorp = 10;
  r.f_final = DayFromYmd(2024, 6, 30);
  r.consecutivo = "1";
  ASSERT_TRUE(s->Insert(r));
  r.consecutivo = "2";
  r.empleado = "Jos\xE9";
  ASSERT_TRUE(s->Insert(r));
  r.consecutivo = "3";
  r.empleado = "E1";
  r.valorp = 20;
  r.f_final = Day();
  ASSERT_TRUE(s->Insert(r));
  PtomRecord other = r;
  other.consecutivo = "4";
  other.area = "A2";
  ASSERT_TRUE(s->Insert(other));
  r.empleado = "E9";  // the first buffer changes while the other is inserted again
  other.consecutivo = "5";
  ASSERT_TRUE(s->Insert(other));
  r.consecutivo = "6";
  ASSERT_TRUE(s->Insert(r));

  std::vector<std::string> stored;
  ASSERT_TRUE(s->Send(s->ptom, "SELECT * FROM PTOM ORDER BY CONSECUTIVO"));
  while (s->Fetch(s->ptom)) {
    stored.push_back(std::string(s->ptom.consecutivo.Trimmed()) + " " +
                     std::string(s->ptom.empleado.Trimmed()) + " " +
                     std::to_string(static_cast<int>(s->ptom.valorp)) + " " +
                     (s->ptom.f_final.IsSet() ? FormatIsoDate(s->ptom.f_final) : "-") + " " +
                     std::string(s->ptom.area.Trimmed()));
  }
  const std::vector<std::string> expected = {
      "1 E1 10 2024-06-30 ", "2 Jos\xE9 10 2024-06-30 ", "3 E1 20 - ", "4 E1 20 - A2",
      "5 E1 20 - A2",        "6 E9 20 - "};
  EXPECT_EQ(stored, expected);
}

TEST(Schema, CheckNamesWhatIsMissing) {
  auto s = NewSession();
  std::string why;
  EXPECT_TRUE(CheckSchema(s->db(), &why)) << why;
  testing::Exec(*s, "DROP TABLE PTMC");
  EXPECT_FALSE(CheckSchema(s->db(), &why));
  EXPECT_NE(why.find("PTMC"), std::string::npos);
  EXPECT_NE(why.find("ppto init"), std::string::npos);
}

}  // namespace
}  // namespace ppto

namespace ppto {
namespace {

// A database name is shown and logged without its password, in every form a
// URI can carry one; a message that repeats the password (as written or
// percent-decoded) loses it too.
TEST(DatabaseNames, PasswordsAreNeverShown) {
  const struct {
    const char* name;
    const char* shown;
  } cases[] = {
      {"postgresql://alice:S3cretPw@127.0.0.1:5432/x", "postgresql://alice:***@127.0.0.1:5432/x"},
      {"postgres://alice:p%40ss@db/x?sslmode=require", "postgres://alice:***@db/x?sslmode=require"},
      {"postgresql://alice@db/x?sslmode=disable&password=S3cret",
       "postgresql://alice@db/x?sslmode=disable&password=***"},
      {"postgresql://db/x?password=S3cret&user=alice", "postgresql://db/x?password=***&user=alice"},
      {"postgresql://alice@db/x", "postgresql://alice@db/x"},
      {"postgresql:///postgres?host=/tmp/s&port=5432", "postgresql:///postgres?host=/tmp/s&port=5432"},
      {"/tmp/a:b@c.db", "/tmp/a:b@c.db"},  // a file name holds no password
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ShownName(c.name), c.shown);
    EXPECT_EQ(WithoutSecret(std::string("cannot open database ") + c.name + ": refused", c.name),
              std::string("cannot open database ") + c.shown + ": refused");
  }
  EXPECT_EQ(WithoutSecret("password p@ss refused", "postgres://alice:p%40ss@db/x"),
            "password *** refused");
}

// Names as the commands put them into the commands they suggest: a server's
// URI always quoted (and without its password), a file name only when the
// shell would split or expand it.
TEST(DatabaseNames, ShellWordsQuoteWhatTheShellWouldTakeForItsOwn) {
  const struct {
    const char* name;
    const char* word;
  } cases[] = {
      {"build/demo.db", "build/demo.db"},
      {"/tmp/a:b@c-1,2+3=4%.db", "/tmp/a:b@c-1,2+3=4%.db"},
      {"my budget.db", "'my budget.db'"},
      {"it's.db", "'it'\\''s.db'"},
      {"budget$HOME.db", "'budget$HOME.db'"},
      {"*.db", "'*.db'"},
      {"", "''"},
      {"postgresql://alice@db/x", "'postgresql://alice@db/x'"},
      {"postgresql://alice:S3cret@db/x?sslmode=require&password=S3cret",
       "'postgresql://alice:***@db/x?sslmode=require&password=***'"},
  };
  for (const auto& c : cases) EXPECT_EQ(ShellWord(c.name), c.word) << c.name;
}

}  // namespace
}  // namespace ppto
