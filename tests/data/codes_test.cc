// Codes that cannot be held exactly: refused where they come in, and told
// apart when they were stored with SQL.
#include "data/storage/codes.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "data/storage/database.h"
#include "data/values/text.h"
#include "support/fixture.h"
#include "support/test_backend.h"

namespace ppto {
namespace {

using testing::Exec;
using testing::NewSession;
using testing::OnPostgres;

TEST(Codes, AGivenCodeIsKeptExactlyOrRefused) {
  struct Case {
    std::string utf8;
    const char* held;     // nullptr: refused
    const char* message;  // part of the refusal
  };
  const std::vector<Case> cases = {
      {"PPTO2027", "PPTO2027", ""},
      {"PPTO2027  ", "PPTO2027", ""},                       // trailing blanks do not count
      {"Jos\xC3\xA9", "Jos\xE9", ""},                       // in the code page
      {"\xE2\x82\xAC" "1", "\x80" "1", ""},                 // the euro sign is too
      {"ABCDEFGHIJKLMNOPQRST", "ABCDEFGHIJKLMNOPQRST", ""},  // 20: fits
      {"ABCDEFGHIJKLMNOPQRSTU", nullptr, "has 21 characters, more than the 20"},
      {"B\xE4\xB8\xAD\xE6\x96\x87", nullptr, "holds '\xE4\xB8\xAD'"},
      {"E00000\xC5\x9E", nullptr, "holds '\xC5\x9E', which a code cannot hold"},
      {std::string("E1\0" "2", 4), nullptr, "holds a control character"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.utf8);
    std::string held;
    std::string error;
    const bool ok = CodeFromUtf8(c.utf8, kBudgetCode, &held, &error);
    EXPECT_EQ(ok, c.held != nullptr) << error;
    if (c.held != nullptr) {
      EXPECT_EQ(held, c.held);
    }
    if (!ok) {
      EXPECT_EQ(error.rfind("budget code '", 0), 0u) << error;
      EXPECT_NE(error.find(c.message), std::string::npos) << error;
    }
  }
}

TEST(Codes, MessagesShowControlCharactersAndUnheldOnes) {
  EXPECT_EQ(Escaped(std::string_view("10\0 0", 5)), "10\\0 0");
  EXPECT_EQ(Escaped("a\tb\nc\r\x7F\x01"), "a\\tb\\nc\\r\\x7F\\x01");
  EXPECT_EQ(Escaped("Jos\xE9"), "Jos\xE9");
  EXPECT_EQ(ShownInCp1252("E00000\xC5\x9E"), "E00000<U+015E>");
  EXPECT_EQ(ShownInCp1252("Jos\xC3\xA9 \xE2\x82\xAC"), "Jos\xE9 \x80");
}

// An SQL expression of the backend for the text of `code_point` alone.
std::string CharSql(int code_point) {
  return (OnPostgres() ? "chr(" : "char(") + std::to_string(code_point) + ")";
}

TEST(Codes, AFetchTellsWhichStoredTextsTheBufferChanged) {
  auto s = NewSession();
  struct Case {
    std::string sql;  // the stored code, as an SQL expression
    StoredTextFault fault;
    std::string stored;
  };
  const std::vector<Case> cases = {
      {"'E1'", StoredTextFault::kNone, ""},
      {"'E2' || ' '", StoredTextFault::kTrailingBlanks, "E2 "},
      {"'E3' || " + CharSql(0x15E), StoredTextFault::kUnheldCharacter, "E3\xC5\x9E"},
      {"'E4' || " + CharSql(0xE9), StoredTextFault::kNone, ""},
      {"'E5ABCDEFGHIJKLMNOPQRSTUVWXY'", StoredTextFault::kTooLong, "E5ABCDEFGHIJKLMNOPQRSTUVWXY"},
  };
  for (const Case& c : cases) Exec(*s, "INSERT INTO EMP (EMPLEADO) VALUES (" + c.sql + ")");
  ASSERT_TRUE(s->Send(s->emp, "SELECT * FROM EMP ORDER BY EMPLEADO"));
  const int column = TableDefOf<EmpRecord>().ColumnIndex("EMPLEADO");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sql);
    ASSERT_TRUE(s->Fetch(s->emp));
    const AlteredText& altered = s->db().LastFetchAltered();
    EXPECT_EQ(altered.fault, c.fault);
    if (c.fault == StoredTextFault::kNone) {
      EXPECT_FALSE(altered.any());
    } else {
      EXPECT_EQ(altered.column, column);
      EXPECT_EQ(altered.stored, c.stored);
    }
  }
  EXPECT_FALSE(s->Fetch(s->emp));
}

TEST(Codes, CodesStoredInSeveralSpellingsAreListed) {
  auto s = NewSession();
  Exec(*s, "INSERT INTO EMP (EMPLEADO) VALUES ('E1')");  // one spelling everywhere
  Exec(*s, "INSERT INTO HSL (EMPLEADO) VALUES ('E1')");
  Exec(*s, "INSERT INTO EMP (EMPLEADO) VALUES ('E5' || ' ')");
  Exec(*s, "INSERT INTO HSL (EMPLEADO) VALUES ('E5')");
  Exec(*s, "INSERT INTO ESE (EMPLEADO) VALUES ('e5')");
  Exec(*s, "INSERT INTO EMP (EMPLEADO) VALUES ('E7' || ' ')");  // alone, but unreachable
  // Two codes the engine reads as one ('B??').
  Exec(*s, "INSERT INTO PTO (PRESUPUESTO) VALUES ('B' || " + CharSql(0x4E2D) + " || " +
               CharSql(0x6587) + ")");
  Exec(*s, "INSERT INTO PTO (PRESUPUESTO) VALUES ('B' || " + CharSql(0x65E5) + " || " +
               CharSql(0x672C) + ")");
  std::vector<CodeSpellings> found;
  std::string error;
  ASSERT_TRUE(ListCodeSpellings(s->db(), &found, &error)) << error;
  std::vector<std::string> shown;
  for (const CodeSpellings& g : found) {
    std::string line = g.column + " " + g.code + ":";
    for (const StoredSpelling& sp : g.spellings) {
      line += " " + sp.table + "'" + sp.stored + "'";
      if (sp.fault != StoredTextFault::kNone) line += "!";
    }
    shown.push_back(line);
  }
  EXPECT_EQ(shown, (std::vector<std::string>{
                       "EMPLEADO E5: EMP'E5 '! ESE'e5' HSL'E5'",
                       "EMPLEADO E7: EMP'E7 '!",
                       "PRESUPUESTO B??: PTO'B\xE4\xB8\xAD\xE6\x96\x87'! PTO'B\xE6\x97\xA5\xE6\x9C\xAC'!",
                   }));
}

}  // namespace
}  // namespace ppto
