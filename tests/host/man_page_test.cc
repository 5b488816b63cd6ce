// The manual pages are made from the help text: every option, command and
// exit status of the help must come out as an entry of the page, with roff's
// special characters escaped.
#include "host/man_page.h"

#include <gtest/gtest.h>

#include <string>

#include "host/cli.h"
#include "support/cli.h"

namespace ppto {
namespace {

// CLI11's layout with a 30-character column, as `ppto help CMD` prints it:
// a name too long for the column puts its text on the next line, and a text
// with a line break continues under the column.
const char* const kHelp =
    "Show one thing\n"
    "Usage: ppto show [OPTIONS] files...\n"
    "\n"
    "Positionals:\n"
    "  files FILE ... REQUIRED     What to show\n"
    "\n"
    "Options:\n"
    "  -h,--help                   Print this help message and exit\n"
    "  --db PATH|URI REQUIRED      SQLite file or PostgreSQL URI\n"
    "  --by TEXT:{concept,month,employee}\n"
    "                              What the rows are (default: concept)\n"
    "  --yes Excludes: --no        Answer OK\n"
    "                              .and a second line, \\ included\n"
    "\n"
    "'Quoted' note under the options.\n"
    "\n"
    "Exit status:\n"
    "  0  done\n"
    "  2  bad arguments\n";

TEST(ManPage, EveryEntryOfTheHelpBecomesAnEntryOfThePage) {
  const std::string page =
      ManPageFromHelp(kHelp, {"ppto-show", "ppto 9.9", {"ppto"}, "More in the guide."}, 30);
  const std::string want =
      ".TH PPTO\\-SHOW 1 \"\" \"ppto 9.9\" \"User Commands\"\n"
      ".nh\n"
      ".SH NAME\n"
      "ppto\\-show \\- Show one thing\n"
      ".SH SYNOPSIS\n"
      "\\fBppto show\\fR [OPTIONS] files...\n"
      ".SH DESCRIPTION\n"
      "Show one thing\n"
      ".PP\n"
      "\\&'Quoted' note under the options.\n"
      ".SH ARGUMENTS\n"
      ".TP\n"
      "\\fBfiles\\fR \\fIFILE\\fR ... (required)\n"
      "What to show\n"
      ".SH OPTIONS\n"
      ".TP\n"
      "\\fB\\-h,\\-\\-help\\fR\n"
      "Print this help message and exit\n"
      ".TP\n"
      "\\fB\\-\\-db\\fR \\fIPATH|URI\\fR (required)\n"
      "SQLite file or PostgreSQL URI\n"
      ".TP\n"
      "\\fB\\-\\-by\\fR \\fITEXT:{concept,month,employee}\\fR\n"
      "What the rows are (default: concept)\n"
      ".TP\n"
      "\\fB\\-\\-yes\\fR excludes \\-\\-no\n"
      "Answer OK\n"
      ".br\n"
      "\\&.and a second line, \\e included\n"
      ".SH EXIT STATUS\n"
      ".TP\n"
      "\\fB0\\fR\n"
      "done\n"
      ".TP\n"
      "\\fB2\\fR\n"
      "bad arguments\n"
      ".SH \"SEE ALSO\"\n"
      ".BR ppto (1)\n"
      ".PP\n"
      "More in the guide.\n";
  EXPECT_EQ(page, want);
}

// The program's own top help: its commands are found, each refers to its own
// page, and the leading "ppto: " of the description is not said twice.
TEST(ManPage, TheTopPageNamesEveryCommandsPage) {
  const std::string top = testing::RunCli({"--help"}).out;
  const std::vector<std::string> commands = CommandsOfHelp(top, kHelpColumn);
  const std::vector<std::string> want = {"help",   "init",   "sample", "run",     "demo",
                                         "explain", "log",   "import", "export",  "report",
                                         "compare", "check", "serve", "user",   "scenario", "bridge"};
  EXPECT_EQ(commands, want);
  const std::string page = ManPageFromHelp(top, {"ppto", "ppto 1", {}, ""}, kHelpColumn);
  EXPECT_NE(page.find("\n.SH NAME\nppto \\- payroll budgets"), std::string::npos) << page;
  for (const std::string& c : commands) {
    EXPECT_NE(page.find("\n.TP\n\\fBppto\\-" + c + "\\fR(1)\n"), std::string::npos) << c;
  }
  EXPECT_NE(page.find("\n.TP\n\\fB4\\fR\nthe run was ended at a stop message"), std::string::npos)
      << page;
  EXPECT_EQ(page.find("SEE ALSO"), std::string::npos) << page;
}

}  // namespace
}  // namespace ppto
