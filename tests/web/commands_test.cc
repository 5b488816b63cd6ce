// `ppto scenario` and `ppto user` as a shell runs them.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "data/state/session.h"
#include "service/scenario.h"
#include "web/users.h"
#include "web_fixture.h"

namespace ppto::testing {
namespace {

using nlohmann::json;

// The command's standard error is merged into what is returned, so tests can compare a refusal's
// text as well as normal output. `args` goes to the shell unquoted: it is split at spaces, and a
// caller quotes whatever must stay whole, as `where` does with the database path.
std::string Ppto(const std::string& args, int* status, const std::string& input = "") {
  // The password goes in as one line ended by a newline; `%s` keeps percent signs and backslashes
  // in it as they are. An empty `input` builds no pipe at all, which is not the same as piping an
  // empty line.
  const std::string feed = input.empty() ? "" : "printf '%s\\n' " + ShellQuoted(input) + " | ";
  return Shell(feed + PPTO_CLI_PATH + " " + args + " 2>&1", status);
}

// The salary item (concept 0001) of `office`'s open positions in `budget`.
PtoiRecord PositionItem(const std::string& db, const std::string& budget, const std::string& office) {
  // A session of its own for each call, so that it reads what the command, another process, has
  // stored.
  auto s = NewSessionOnFile(db);
  PtoiRecord found;
  EXPECT_TRUE(s->Send(s->ptoi, "SELECT * FROM PTOI WHERE PTOI.PRESUPUESTO = " + FNSQLFMT(budget)));
  // Reads the result to its end: if several rows matched, the last would win, and with none the
  // caller gets a default record, which the comparisons that follow are left to catch.
  while (s->Fetch(s->ptoi)) {
    if (s->ptoi.item.Trimmed() == office && s->ptoi.concepto.Trimmed() == "0001") found = s->ptoi;
  }
  return found;
}

TEST(ScenarioCommand, CopiesWithTheChangesRunsAndRefusesATakenCode) {
  const std::string db = NewDemoDatabase(ScratchDir(), 20);
  const std::string where = " --db " + ShellQuoted(db);
  int status = -1;
  std::string out = Ppto("scenario" + where +
                             " --from PPTO2027 --to PPTO2027B --raise 6 --positions ANALISTA=+3 "
                             "--validity AO0001AUXILIAR=2027-09-01: --run",
                         &status);
  // Everything below reads the copy, so the test stops here if it was not made.
  ASSERT_EQ(status, 0) << out;
  EXPECT_NE(out.find("budget PPTO2027B copied from PPTO2027: 21 items, "), std::string::npos) << out;
  EXPECT_EQ(PositionItem(db, "PPTO2027B", "ANALISTA").cantidad, 5);  // 2 open posts, 3 more
  // The source budget keeps its 2 posts: the changes go to the copy alone.
  EXPECT_EQ(PositionItem(db, "PPTO2027", "ANALISTA").cantidad, 2);
  const PtoiRecord closing = PositionItem(db, "PPTO2027B", "AUXILIAR");
  // `2027-09-01:` gives a first date and nothing after the colon, so only the start of the
  // validity moves.
  EXPECT_EQ(closing.f_inicial, *ParseIsoDate("2027-09-01"));
  EXPECT_EQ(closing.f_final, *ParseIsoDate("2027-12-31"));  // kept
  EXPECT_EQ(closing.presupuesto.Str(), "PPTO2027B");
  // The scenario is the second budget, and the last line's difference must be positive: the raise
  // and the 3 added posts outweigh the item that now starts in September.
  const json cmp = CliJson({"compare", "--db", db, "--budget", "PPTO2027", "--budget",
                            "PPTO2027B", "--format", "json"});
  EXPECT_GT(cmp["lines"].back()["difference"].get<double>(), 0);

  out = Ppto("scenario" + where + " --from PPTO2027 --to PPTO2027B", &status);
  EXPECT_EQ(status, 2);
  EXPECT_EQ(out, "ppto: budget PPTO2027B already exists\n");
  // Each case names one fault and, but for the last, the same free code X1, so a refusal that
  // still created the budget could disturb the cases after it. With `--raise-range 0:200` the
  // raise of 150 is accepted, and the refusal is about the office instead.
  for (const auto& [args, reason] : std::vector<std::pair<std::string, std::string>>{
           {"--from NOPE --to X1", "ppto: budget NOPE is not in PTO\n"},
           {"--from PPTO2027 --to X1 --positions ANALISTA", 
            "ppto: a position change is OFFICE=+N or OFFICE=-N, not 'ANALISTA'\n"},
           {"--from PPTO2027 --to X1 --validity NOITEM=2027-01-01:",
            "ppto: budget PPTO2027 has no item NOITEM\n"},
           {"--from PPTO2027 --to X1 --validity A0001=2027-02-30:",
            "ppto: '2027-02-30' is not a date YYYY-MM-DD\n"},
           {"--from PPTO2027 --to X1 --validity AO0001AUXILIAR=2027-06-30:2027-04-01",
            "ppto: the validity 2027-06-30:2027-04-01 of AO0001AUXILIAR ends before it starts\n"},
           // Only the first date given, but after the item's kept last one.
           {"--from PPTO2027 --to X1 --validity AO0001AUXILIAR=2028-01-01:",
            "ppto: item AO0001AUXILIAR would end before it starts (2028-01-01:2027-12-31)\n"},
           {"--from PPTO2027 --to X1 --raise 150",
            "ppto: a raise of 150 % is outside -50 % to 100 %: force it if it is meant\n"},
           {"--from PPTO2027 --to X1 --raise 150 --raise-range 0:200 --positions NOBODY=+1",
            "ppto: budget PPTO2027 has no position item of office NOBODY\n"},
           {"--from PPTO2027 --to X1 --raise-range 5:1", "ppto: a raise range is MIN:MAX in percent, "
                                                        "MIN below MAX, not '5:1'\n"},
           {"--from PPTO2027 --to PPTO2027", "ppto: the scenario needs a code of its own\n"}}) {
    // The whole output is compared, so a refusal may print nothing besides its one line.
    EXPECT_EQ(Ppto("scenario" + where + " " + args, &status), reason) << args;
    EXPECT_EQ(status, 2) << args;
  }
}

// One transaction: a copy that fails half-way leaves nothing of itself.
TEST(ScenarioCommand, AFailedCopyLeavesNothing) {
  const std::string db = NewDemoDatabase(ScratchDir(), 5);
  auto s = NewSessionOnFile(db);
  // This row belongs to another budget but holds a code the copy needs for one of its own items,
  // so the conflict arises among the items and not from a taken budget code.
  AddRow(*s, "PTOI", {{"CODIGO", "PPTO2027C.3"}, {"PRESUPUESTO", "OTHER"}});
  ScenarioPlan plan;
  plan.from = "PPTO2027";
  plan.to = "PPTO2027C";
  ScenarioResult result;
  std::string error;
  EXPECT_EQ(CreateScenario(*s, plan, &result, &error), Refusal::kConflict);
  EXPECT_EQ(error, "item code PPTO2027C.3 is taken");
  for (const char* table : {"PTO", "PTOI", "PTOV"}) {
    // Execute gives the number of rows changed, so 0 means that the table held none for the new
    // budget. It runs on the session that tried the copy, which would also see rows left
    // uncommitted.
    EXPECT_EQ(s->db().Execute(std::string("DELETE FROM ") + table +
                              " WHERE PRESUPUESTO = 'PPTO2027C'"),
              0)
        << table;
  }
  EXPECT_FALSE(s->db().InTransaction());
}

TEST(UserCommand, AddListCheckAndRemove) {
  const std::string db = EmptyDatabase(ScratchDir());
  const std::string where = " --db " + ShellQuoted(db);
  int status = -1;
  EXPECT_EQ(Ppto("user add ana --role planner" + where, &status, "s3cret pass"),
            "user ana added (planner)\n");
  EXPECT_EQ(status, 0);
  EXPECT_EQ(Ppto("user add luis" + where, &status, "other"), "user luis added (viewer)\n");
  // Adding a name that exists replaces its role and its password; the checks below rely on both.
  EXPECT_EQ(Ppto("user add ana --role viewer" + where, &status, "new pass"),
            "user ana updated (viewer)\n");
  const std::string list = Ppto("user list" + where, &status);
  EXPECT_EQ(status, 0);
  // `rfind` with position 0 tests for a prefix: ana must be on the very first line, with no
  // heading above.
  EXPECT_EQ(list.rfind("ana\tviewer\t", 0), 0u) << list;
  EXPECT_NE(list.find("\nluis\tviewer\t"), std::string::npos) << list;
  EXPECT_EQ(list.find("argon2"), std::string::npos);
  {
    // The block ends this session before the commands below change the same table.
    auto s = NewSessionOnFile(db);
    EXPECT_EQ(CheckPassword(*s, "ana", "new pass"), Role::kViewer);
    // The replaced password no longer opens the account.
    EXPECT_EQ(CheckPassword(*s, "ana", "s3cret pass"), std::nullopt);
    EXPECT_EQ(CheckPassword(*s, "luis", ""), std::nullopt);
    ASSERT_TRUE(s->Send(s->usr, "SELECT * FROM USR WHERE USUARIO = 'ana'"));
    ASSERT_TRUE(s->Fetch(s->usr));
    EXPECT_EQ(s->usr.clave.Str().rfind("$argon2id$", 0), 0u);
    EXPECT_EQ(s->usr.clave.Str().find("new pass"), std::string::npos);
  }
  // The hashes are not exported with the tables.
  EXPECT_EQ(Ppto("export --table USR" + where, &status),
            "ppto: table USR holds the web workspace's password hashes: see `ppto user list`\n");
  EXPECT_EQ(status, 2);
  EXPECT_EQ(Ppto("user remove ana" + where, &status), "user ana removed\n");
  EXPECT_EQ(Ppto("user remove ana" + where, &status), "ppto: no user is called 'ana'\n");
  EXPECT_EQ(status, 2);
  // Without input no password line is piped in, and the user is refused rather than added with an
  // empty password.
  EXPECT_EQ(Ppto("user add x" + where, &status, ""), 
            "ppto: no password was given (type it, or give it as the first line of standard "
            "input)\n");
  EXPECT_EQ(status, 2);
}

}  // namespace
}  // namespace ppto::testing
