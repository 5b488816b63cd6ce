/*
 * Checks the command line's questions, stop messages, clipboard output and progress line by
 * running a CliUi against scratch files instead of a real terminal. A test fills in CliUiOptions,
 * hands them to UiHarness with the text to be typed, calls the UI and then searches what it wrote
 * to its error stream. Texts go in as Windows-1252 bytes and are expected back as UTF-8.
 * ProgressText is static and is tested directly on a session's globals, while the drawing tests go
 * through Refresh, which also limits how often the line is redrawn.
 */
#include "host/cli_ui.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

#include "support/fixture.h"
#include "support/temp_dir.h"

namespace ppto {
namespace {

// A CliUi writing into a scratch file and reading its answers from another.
class UiHarness {
 public:
  // The options come by value, so the streams set here do not reach the caller's copy. The input
  // is written first and the file rewound, otherwise the UI would start reading at its end and see
  // no answer.
  explicit UiHarness(CliUiOptions options, const std::string& input = "") {
    err_ = std::tmpfile();
    in_ = std::tmpfile();
    std::fputs(input.c_str(), in_);
    std::rewind(in_);
    options.err = err_;
    options.in = in_;
    ui_ = std::make_unique<CliUi>(options);
  }
  ~UiHarness() {
    // The UI holds both stream pointers, so it goes before they are closed.
    ui_.reset();
    std::fclose(err_);
    std::fclose(in_);
  }
  CliUi& ui() { return *ui_; }
  // Returns everything written since the start, not just the latest part. Reading to the end
  // leaves the position there, so later output is appended and a second call sees both.
  std::string Err() {
    std::fflush(err_);
    std::string out;
    std::rewind(err_);
    char buf[4096];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, err_)) > 0) out.append(buf, n);
    return out;
  }

 private:
  std::FILE* err_;
  std::FILE* in_;
  std::unique_ptr<CliUi> ui_;
};

TEST(CliUiTest, QuestionsFollowTheFlagsOrTheTerminal) {
  struct Case {
    const char* name;
    Answer answer;
    bool terminal;
    const char* input;
    bool expected;
    const char* says;
  };
  // The flag cases carry input that must not decide the result: --no refuses although "ok" is
  // waiting. With neither flag nor terminal the answer is also no, and so it is at end of input,
  // while an empty line accepts.
  const Case cases[] = {
      {"--yes", Answer::kYes, false, "", true, "-> OK (--yes)"},
      {"--no wins over a terminal", Answer::kNo, true, "ok\n", false, "-> No (--no)"},
      {"no terminal and no flag", Answer::kAsk, false, "ok\n", false, "no terminal to ask"},
      {"enter takes the default OK", Answer::kAsk, true, "\n", true, "[OK/no]"},
      {"no", Answer::kAsk, true, "No\n", false, "[OK/no]"},
      {"unclear answer asks again", Answer::kAsk, true, "maybe\ns\n", true, "[OK/no]"},
      {"end of input", Answer::kAsk, true, "", false, "end of input"},
  };
  for (const Case& c : cases) {
    CliUiOptions options;
    options.answer = c.answer;
    options.terminal = c.terminal;
    UiHarness h(options, c.input);
    EXPECT_EQ(h.ui().AskOkNo("Existe Presupuesto Generado - Borrar y Continuar ?",
                             "Generaci\xF3n de Presupuesto"),
              c.expected)
        << c.name;
    const std::string err = h.Err();
    EXPECT_NE(err.find("Generación de Presupuesto: Existe Presupuesto Generado"), std::string::npos)
        << c.name << ": " << err;
    EXPECT_NE(err.find(c.says), std::string::npos) << c.name << ": " << err;
  }
  // Asked again after an unclear answer: the question shows twice.
  CliUiOptions options;
  options.terminal = true;
  UiHarness h(options, "maybe\nno\n");
  EXPECT_FALSE(h.ui().AskOkNo("Q?", "C"));
  const std::string err = h.Err();
  // First and last position differ only if the prompt appears at least twice; with no prompt at
  // all both are npos and the check fails too.
  EXPECT_NE(err.find("[OK/no]"), err.rfind("[OK/no]"));
}

TEST(CliUiTest, StopMessageAsksOnATerminalAndCarriesOnOtherwise) {
  struct Case {
    bool terminal;
    const char* input;
    StopChoice expected;
  };
  // Without a terminal the waiting "end" is ignored and the run carries on. On a terminal, "e" or
  // "end" stops it, but an empty line or end of input does not, unlike AskOkNo, where end of input
  // means no.
  const Case cases[] = {
      {false, "end\n", StopChoice::kCarryOn}, {true, "e\n", StopChoice::kEnd},
      {true, "end\n", StopChoice::kEnd},      {true, "\n", StopChoice::kCarryOn},
      {true, "", StopChoice::kCarryOn},
  };
  for (const Case& c : cases) {
    CliUiOptions options;
    options.terminal = c.terminal;
    UiHarness h(options, c.input);
    EXPECT_EQ(h.ui().StopMessage("1 PTMC no such table: \xC1rea"), c.expected)
        << c.terminal << " '" << c.input << "'";
    EXPECT_NE(h.Err().find("stop: 1 PTMC no such table: Área\n"), std::string::npos) << h.Err();
  }
}

// The statement's literal is split after \xF1 because a hex escape swallows all hex digits that
// follow, and the "e" would be one.
TEST(CliUiTest, ClipboardGoesToTheFileBesideTheDatabaseAndWholeToStderr) {
  testing::TempDir dir;
  CliUiOptions options;
  options.clipboard_path = dir.File("budget.db.clipboard.txt");
  UiHarness h(options);
  // Longer than a log line can hold: the clipboard carries the statement whole.
  const std::string statement =
      "SELECT * FROM EMP WHERE EMP.APELLIDO = 'Nu\xF1"
      "ez'" +
      std::string(1600, ' ') + "AND 1 = 1";
  h.ui().SetClipboard(statement);
  // The getter keeps the original code page bytes; only the file and the error stream get UTF-8.
  EXPECT_EQ(h.ui().clipboard(), statement);
  const std::string utf8 = Cp1252ToUtf8(statement);
  EXPECT_EQ(testing::ReadFile(options.clipboard_path), utf8 + "\n");
  const std::string err = h.Err();
  EXPECT_NE(err.find(utf8), std::string::npos);
  EXPECT_NE(err.find(options.clipboard_path), std::string::npos);
}

TEST(CliUiTest, ClipboardIsStillPrintedWhenTheFileCannotBeWritten) {
  CliUiOptions options;
  options.clipboard_path = "/nonexistent-dir/x.clipboard.txt";
  UiHarness h(options);
  h.ui().SetClipboard("DELETE FROM PTMC");
  EXPECT_NE(h.Err().find("clipboard:\nDELETE FROM PTMC\n"), std::string::npos) << h.Err();
}

TEST(CliUiTest, ProgressTextShowsNamePercentItemAndElapsedTime) {
  auto s = testing::NewSession();
  s->glo.nmbemp = "Jos\xE9 P\xE9rez";
  s->glo.treg = 455;
  s->glo.dsccpt = "Salario b\xE1sico";
  // The share is held in tenths of a percent, so 455 shows as 45.5%. Seconds are cut, not rounded:
  // 75.9 gives 01:15. The last argument is the width, and 0 means no limit.
  EXPECT_EQ(CliUi::ProgressText(*s, 75.9, 0), "José Pérez | 45.5% | Salario básico | 01:15");
  EXPECT_EQ(CliUi::ProgressText(*s, 3725, 0), "José Pérez | 45.5% | Salario básico | 1:02:05");
  // Cut by characters, not bytes: "José Pérez" is ten characters.
  EXPECT_EQ(CliUi::ProgressText(*s, 0, 10), "José Pérez");
  // An empty text drops out together with its separator, so no doubled bar is left.
  s->glo.dsccpt.Clear();
  EXPECT_EQ(CliUi::ProgressText(*s, 0, 0), "José Pérez | 45.5% | 00:00");
  s->glo.nmbemp.Clear();
  EXPECT_EQ(CliUi::ProgressText(*s, 0, 0), "45.5% | 00:00");
}

// The engine's share can overshoot (segments against the size of the
// employee table) or stop short: the line shows 0 to 99.9 % while the run
// goes on and 100 % once it is done, and leaves the engine's figure as it is.
TEST(CliUiTest, ProgressShareStaysWithinZeroAndAHundred) {
  auto s = testing::NewSession();
  struct Case {
    int32_t treg;
    bool done;
    const char* shows;
  };
  const Case cases[] = {
      {-20, false, "0.0% | 00:00"},    {0, false, "0.0% | 00:00"},
      {999, false, "99.9% | 00:00"},   {1000, false, "99.9% | 00:00"},
      {2750, false, "99.9% | 00:00"},  {2750, true, "100.0% | 00:00"},
      {400, true, "100.0% | 00:00"},
  };
  for (const Case& c : cases) {
    s->glo.treg = c.treg;
    EXPECT_EQ(CliUi::ProgressText(*s, 0, 0, c.done), c.shows) << c.treg << " " << c.done;
    EXPECT_EQ(s->glo.treg, c.treg);
  }

  // At the end of a completed run the line is drawn at 100 % and kept.
  CliUiOptions options;
  options.progress = true;
  options.columns = 80;
  UiHarness h(options);
  s->glo.nmbemp = "Fin Liquidacion";
  s->glo.treg = 870;
  h.ui().Refresh(*s);
  h.ui().FinishProgress(*s);
  h.ui().ClearProgress();  // nothing left to clear
  const std::string err = h.Err();
  // Taking the text from the last carriage return to the end also proves that ClearProgress wrote
  // nothing: another erase sequence would have become the last one.
  EXPECT_EQ(err.substr(err.rfind('\r')), "\r\033[KFin Liquidacion | 100.0% | 00:00\n") << err;
}

TEST(CliUiTest, ProgressIsDrawnOnlyWhenAskedAndAtMostTenTimesASecond) {
  auto s = testing::NewSession();
  s->glo.nmbemp = "Inicio Liquidacion";
  {
    CliUiOptions options;
    UiHarness h(options);
    h.ui().Refresh(*s);
    EXPECT_EQ(h.ui().redraws(), 0);
    EXPECT_EQ(h.Err(), "");
  }
  CliUiOptions options;
  options.progress = true;
  options.columns = 80;
  UiHarness h(options);
  // The first call draws at once and the others fall inside the same tenth of a second, so the
  // count of one relies on the loop finishing within that time.
  for (int i = 0; i < 200; ++i) h.ui().Refresh(*s);
  EXPECT_EQ(h.ui().redraws(), 1);
  // 120 ms is just past the 100 ms between two redraws.
  std::this_thread::sleep_for(std::chrono::milliseconds(120));
  h.ui().ProcessEvents();  // redraws from the last refreshed globals
  EXPECT_EQ(h.ui().redraws(), 2);
  h.ui().ClearProgress();
  const std::string err = h.Err();
  EXPECT_NE(err.find("\r\033[KInicio Liquidacion | 0.0% | 00:00"), std::string::npos);
  // The erase sequence is four characters: carriage return, escape, bracket and K.
  EXPECT_EQ(err.substr(err.size() - 4), "\r\033[K");
}

}  // namespace
}  // namespace ppto
