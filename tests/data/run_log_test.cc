// The run log and the SQL error report every statement of the engine runs.
#include <gtest/gtest.h>

#include <string>

#include "data/state/run_log.h"
#include "support/fixture.h"

namespace ppto {
namespace {

using testing::LogLines;
using testing::Ui;

TEST(SqlErrorReport, WebInteractiveAndTraceCases) {
  struct Case {
    const char* what;
    bool web;
    bool fails;
    bool debug;
    // Each entry is a prefix, and the number of entries is also the exact number of log lines
    // expected, so an empty list means that nothing may be logged.
    std::vector<std::string> line_starts;  // of the log lines, in order
    int stop_messages;
  } cases[] = {
      {"web run, failing", true, true, false, {" error "}, 0},
      {"interactive, failing", false, true, false, {" Error "}, 1},
      {"interactive, failing, traced", false, true, true, {" Error ", "SELECT * FROM NOSUCH"}, 1},
      {"web, failing, traced", true, true, true, {" error ", "SELECT * FROM NOSUCH"}, 0},
      {"succeeding, traced", false, false, true, {"SELECT * FROM EMP"}, 0},
      {"succeeding, silent", false, false, false, {}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto s = testing::NewSession();
    // Lower case and padded with blanks, unlike the "Vesk.exe" of the other tests: a web run has
    // to be recognised all the same.
    if (c.web) s->glo.proceso_web = "vesk.exe   ";
    const std::string sql = c.fails ? "SELECT * FROM NOSUCH   " : "SELECT * FROM EMP";
    EXPECT_EQ(s->Send(s->emp, sql), !c.fails);
    // Copied before the report and the log reading use the same session, since later statements
    // could replace the last error.
    const std::string message = s->db().LastError().message;
    SqlErrorReport(*s, sql, c.debug);
    const std::vector<std::string> log = LogLines(*s);
    // Must stop the test on a mismatch: the loop below indexes line_starts by the log's positions,
    // and log[0] is read further down.
    ASSERT_EQ(log.size(), c.line_starts.size());
    for (std::size_t i = 0; i < log.size(); ++i) {
      // rfind from position 0 matches only at the start of the line, and case counts: " error "
      // marks a web run, " Error " an interactive one.
      EXPECT_EQ(log[i].rfind(c.line_starts[i], 0), 0u) << log[i];
    }
    EXPECT_EQ(static_cast<int>(Ui(*s).stop_messages.size()), c.stop_messages);
    if (c.stop_messages > 0) {
      // The statement, without its trailing blanks, is on the clipboard, and
      // the message names the error and the statement.
      EXPECT_EQ(Ui(*s).clipboard(), "SELECT * FROM NOSUCH");
      EXPECT_NE(Ui(*s).stop_messages[0].find(" - SELECT * FROM NOSUCH"), std::string::npos);
      EXPECT_NE(log[0].find(" - " + message + " - "), std::string::npos) << log[0];
    }
  }
}

TEST(SqlErrorReport, LongStatementIsCutInTheLogOnly) {
  auto s = testing::NewSession();
  // 32 characters, 1600 letters and the closing quote make 1633, so a cut at 1500 drops the last
  // 133.
  const std::string sql = "SELECT * FROM NOSUCH WHERE X = '" + std::string(1600, 'a') + "'";
  EXPECT_FALSE(s->Send(s->emp, sql));
  SqlErrorReport(*s, sql, true);
  const std::vector<std::string> log = LogLines(*s);
  ASSERT_EQ(log.size(), 2u);
  // The error line is cut as a whole, with its prefix and message counted in the 1500, so it holds
  // less of the statement than the trace line does.
  EXPECT_EQ(log[0].size(), 1500u);
  EXPECT_EQ(log[1].size(), 1500u);
  EXPECT_EQ(log[1], sql.substr(0, 1500));
  EXPECT_EQ(Ui(*s).clipboard(), sql);
  EXPECT_NE(Ui(*s).stop_messages.at(0).find(sql), std::string::npos);
}

TEST(StopMessage, EndingTheApplicationAbortsTheRun) {
  auto s = testing::NewSession();
  Ui(*s).stop_choice = StopChoice::kEnd;
  EXPECT_THROW(StopMessage(*s, "failed"), RunAborted);
  EXPECT_TRUE(s->aborted);
  Ui(*s).stop_choice = StopChoice::kCarryOn;
  // The flag is still set from the aborted call; without this reset the last check could not tell
  // whether carrying on leaves it alone.
  s->aborted = false;
  EXPECT_NO_THROW(StopMessage(*s, "failed"));
  EXPECT_FALSE(s->aborted);
}

TEST(LogLine, KeepsWhatTheHostLeftInTheLogRecord) {
  auto s = testing::NewSession();
  // Set once for two lines: the second line counts below only if writing the first left these
  // fields in the record.
  s->rru.proceso = "B24";
  s->rru.fecha = "2024-03-05 10:00:00";
  LogLine(*s, "one");
  LogLine(*s, "two");
  EXPECT_EQ(LogLines(*s), (std::vector<std::string>{"one", "two"}));
  EXPECT_EQ(testing::CountRows(*s, "RRU", "PROCESO = 'B24' AND FECHA = '2024-03-05 10:00:00'"), 2);
}

}  // namespace
}  // namespace ppto
