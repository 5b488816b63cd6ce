// A budget run killed at any point leaves the earlier budget exactly as it
// was, and the database sound.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <iterator>
#include <thread>

#include "demo/demo_company.h"
#include "support/cli.h"
#include "support/fixture.h"
#include "support/test_backend.h"

namespace ppto {
namespace {

// The budget as stored: its rows without their keys, the keys, the snapshot.
struct Snapshot {
  std::vector<std::string> ptom;
  std::vector<std::string> keys;
  std::vector<std::string> ptmc;
};

Snapshot Take(const std::string& db) {
  auto s = testing::NewSessionOnFile(db);
  Snapshot snap;
  snap.ptom = testing::Dump(*s, "PTOM", {"CONSECUTIVO"});
  for (const std::string& row : testing::Dump(*s, "PTOM")) {
    snap.keys.push_back(row.substr(row.find("CONSECUTIVO="), row.find("|TIPO_NOM") - row.find("CONSECUTIVO=")));
  }
  std::sort(snap.keys.begin(), snap.keys.end());
  snap.ptmc = testing::Dump(*s, "PTMC");
  return snap;
}

// After a kill the budget is either exactly the earlier one or, when the kill
// came after the commit, exactly the new one: the same rows under new keys.
// Never a mixture.
bool SameBudgetWholly(const Snapshot& before, const Snapshot& after, bool* replaced) {
  if (after.ptom != before.ptom || after.ptmc != before.ptmc) return false;
  if (after.keys == before.keys) {
    *replaced = false;
    return true;
  }
  std::vector<std::string> common;
  std::set_intersection(before.keys.begin(), before.keys.end(), after.keys.begin(),
                        after.keys.end(), std::back_inserter(common));
  *replaced = true;
  return common.empty();
}

std::string IntegrityCheck(const std::string& db) {
  auto s = testing::NewSessionOnFile(db);
  WdumRecord rec;
  s->db().Send(Ref(rec), "PRAGMA integrity_check");
  return s->db().Fetch(Ref(rec)) ? std::string(rec.c1.Trimmed()) : "no answer";
}

TEST(KilledRun, EarlierBudgetSurvivesAKillAtTwentyPoints) {
  if (testing::OnPostgres()) GTEST_SKIP() << "a test of SQLite files";
  const std::string dir = testing::TempFolder();
  const std::string db = dir + "/budget.db";
  {
    auto s = testing::NewSessionOnFile(db);
    std::string error;
    ASSERT_TRUE(GenerateDemoCompany(*s, DemoOptions{300}, &error)) << error;
  }
  const std::vector<std::string> run = {"run", "--db", db, "--budget", kDemoBudget, "--yes",
                                        "--quiet"};
  ASSERT_EQ(testing::RunCli(run).exit_code, 0);

  // A second complete run, watched: how far its write-ahead log grows tells
  // how far a run has got, whatever the machine's speed.
  const std::string wal = db + "-wal";
  auto wal_size = [&] {
    std::error_code ec;
    const auto n = std::filesystem::file_size(wal, ec);
    return ec ? std::uintmax_t{0} : n;
  };
  std::uintmax_t full = 0;
  {
    const pid_t pid = testing::StartCli(run);
    int status = 0;
    while (waitpid(pid, &status, WNOHANG) == 0) {
      full = std::max(full, wal_size());
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  ASSERT_GT(full, 0u);
  Snapshot before = Take(db);
  ASSERT_FALSE(before.ptom.empty());

  int killed = 0;
  for (int point = 0; point < 20; ++point) {
    const pid_t pid = testing::StartCli(run);
    // From just after the start to near the end of the writing: the deletion
    // of the earlier rows, the passes, the snapshot and the commit.
    const std::uintmax_t at = full * static_cast<std::uintmax_t>(point + 1) / 22;
    int status = 0;
    pid_t reaped = 0;
    while ((reaped = waitpid(pid, &status, WNOHANG)) == 0 && wal_size() < at) {
      std::this_thread::sleep_for(std::chrono::microseconds(100));
    }
    int code = 0;
    if (reaped == pid) {
      code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;  // finished before the kill
    } else {
      kill(pid, SIGKILL);
      code = testing::WaitCli(pid);
    }
    ASSERT_EQ(IntegrityCheck(db), "ok") << "kill point " << point;
    const Snapshot after = Take(db);
    bool replaced = false;
    EXPECT_TRUE(SameBudgetWholly(before, after, &replaced))
        << "kill point " << point << ": the budget is neither the earlier one nor the new one";
    if (code == -1 && !replaced) ++killed;
    if (code != -1) {
      ASSERT_EQ(code, 0);
    }
    before = after;
  }
  EXPECT_GE(killed, 15) << "most kills must land inside a run, before its commit";
  const testing::CliResult last = testing::RunCli(run);
  EXPECT_EQ(last.exit_code, 0) << last.err;
  EXPECT_EQ(Take(db).ptom.size(), before.ptom.size());
}

}  // namespace
}  // namespace ppto
