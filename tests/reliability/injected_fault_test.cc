// A run whose file system fails at any one write, sync or read, or whose disk
// fills up at any point, leaves the database sound and the budget whole: the
// earlier budget when the run says it failed, and says what failed; the new
// one when the run says it ended. Never a mixture or both at once.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "data/values/day.h"
#include "demo/demo_company.h"
#include "service/budget.h"
#include "reliability/fault_vfs.h"
#include "run/kriva.h"
#include "support/cli.h"
#include "support/fixture.h"
#include "support/test_backend.h"

namespace ppto {
namespace {

using testing::FaultVfs;
using testing::FileOp;

struct Fault {
  const char* name;
  FileOp op;
  int code;
  bool from_then_on;
};

// A fault, and whether the ledger holds another budget beside the one run
// again: alone, the earlier budget is every row of the ledger and is
// deleted by emptying the table; beside another, by selecting its rows.
struct FaultCase {
  Fault fault;
  bool beside_another_budget;
};

void PrintTo(const FaultCase& c, std::ostream* os) {
  *os << c.fault.name << (c.beside_another_budget ? "BesideAnotherBudget" : "");
}

const Fault kFaults[] = {
    {"FailedWrite", FileOp::kWrite, SQLITE_IOERR_WRITE, false},
    // SQLite may answer a full disk by undoing only the statement and
    // keeping the transaction, where an I/O error ends the transaction.
    {"FullDiskOnce", FileOp::kWrite, SQLITE_FULL, false},
    {"DiskStaysFull", FileOp::kWrite, SQLITE_FULL, true},
    {"FailedSync", FileOp::kSync, SQLITE_IOERR_FSYNC, false},
    {"FailedRead", FileOp::kRead, SQLITE_IOERR_READ, false},
};

// Every call up to this many is made to fail in turn; beyond it an evenly
// spaced choice of this many, the first and the last among them, keeps the
// sweep quick under the sanitizers. (The two-employee demo company below
// makes some seventy writes, eighty reads and three syncs: every one is
// tried.)
constexpr int64_t kMostCalls = 120;

std::vector<int64_t> CallsToFail(int64_t n) {
  std::vector<int64_t> ks;
  if (n <= kMostCalls) {
    for (int64_t k = 1; k <= n; ++k) ks.push_back(k);
  } else {
    for (int64_t i = 0; i < kMostCalls; ++i) ks.push_back(1 + i * (n - 1) / (kMostCalls - 1));
  }
  return ks;
}

std::string Contents(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// The ledger as stored: every row without its key, and the keys of the
// budget run again.
struct Ledger {
  std::vector<std::string> rows;
  std::vector<std::string> keys;
};

Ledger StoredLedger(Session& s) {
  Ledger l;
  l.rows = testing::Dump(s, "PTOM", {"CONSECUTIVO"});
  PtomRecord rec;
  EXPECT_TRUE(s.Send(rec, std::string("SELECT * FROM PTOM WHERE PRESUPUESTO = '") + kDemoBudget +
                             "'"));
  while (s.Fetch(rec)) l.keys.emplace_back(rec.consecutivo.Trimmed());
  std::sort(l.keys.begin(), l.keys.end());
  return l;
}

std::string IntegrityCheck(Session& s) {
  WdumRecord rec;
  s.db().Send(Ref(rec), "PRAGMA integrity_check");
  return s.db().Fetch(Ref(rec)) ? std::string(rec.c1.Trimmed()) : "no answer";
}

// SQLite rolls a whole transaction back by itself when a statement fails
// with an I/O error. Until the caller rolls back too, nothing more may run:
// it would be committed on its own.
TEST(LostTransaction, NoStatementRunsUntilTheCallerRollsBack) {
  if (testing::OnPostgres()) GTEST_SKIP() << "a test of SQLite files";
  const std::string dir = testing::TempFolder();
  const std::string db = dir + "/budget.db";
  testing::NewSessionOnFile(db);
  {
    OpenOptions options;
    options.vfs = FaultVfs::Name();
    auto s = testing::NewSessionOnFile(db, options);
    ASSERT_TRUE(s->db().Begin());
    testing::SetOption(*s, "FIRST", "1");
    // The new connection has not read EMP yet: counting it reads the file.
    FaultVfs::StartCounting();
    FaultVfs::FailAt(FileOp::kRead, 1, SQLITE_IOERR_READ);
    s->Count<EmpRecord>();
    FaultVfs::StopCounting();
    ASSERT_EQ(FaultVfs::Failed(), 1);
    ASSERT_NE(s->db().FatalError(), nullptr);

    EXPECT_TRUE(s->db().InTransaction());
    s->vsv.nombre = "SECOND";
    EXPECT_FALSE(s->Insert(s->vsv));
    EXPECT_NE(s->db().LastError().text.find("disk I/O error"), std::string::npos)
        << s->db().LastError().text;
    EXPECT_FALSE(s->db().Commit());
    EXPECT_TRUE(s->db().Rollback());
    EXPECT_FALSE(s->db().InTransaction());
    s->vsv.nombre = "THIRD";
    EXPECT_TRUE(s->Insert(s->vsv)) << "the connection works again once rolled back";
  }
  auto s = testing::NewSessionOnFile(db);
  EXPECT_EQ(testing::CountRows(*s, "VSV"), 1);
  EXPECT_EQ(testing::CountRows(*s, "VSV", "NOMBRE = 'THIRD'"), 1);
  std::filesystem::remove_all(dir);
}

std::vector<FaultCase> FaultCases() {
  std::vector<FaultCase> cases;
  for (const bool beside : {false, true}) {
    for (const Fault& f : kFaults) cases.push_back(FaultCase{f, beside});
  }
  return cases;
}

class InjectedFault : public ::testing::TestWithParam<FaultCase> {
 protected:
  // The demo company with its main budget stored by a clean run, kept as the
  // file's bytes so that every faulty run starts from the very same file and
  // makes the very same calls.
  void SetUp() override {
    if (testing::OnPostgres()) GTEST_SKIP() << "a test of SQLite files";
    dir_ = testing::TempFolder();
    db_ = dir_ + "/budget.db";
    {
      auto s = testing::NewSessionOnFile(db_);
      std::string error;
      ASSERT_TRUE(GenerateDemoCompany(*s, DemoOptions{2}, &error)) << error;
      std::vector<const char*> budgets = {kDemoBudget};
      if (GetParam().beside_another_budget) budgets.push_back(kDemoBudgetScenario);
      for (const char* budget : budgets) {
        ASSERT_TRUE(LoadBudget(*s, budget, &error)) << error;
        s->glo.proceso_web = "Vesk.exe";
        Kriva(*s);
        ASSERT_TRUE(s->run_error.empty()) << s->run_error;
      }
      earlier_ = StoredLedger(*s);
      ASSERT_FALSE(earlier_.rows.empty());
    }
    // Closing the last connection moved the log into the file.
    ASSERT_FALSE(std::filesystem::exists(db_ + "-wal"));
    image_ = Contents(db_);
  }

  void TearDown() override {
    if (!dir_.empty()) std::filesystem::remove_all(dir_);
  }

  struct Outcome {
    std::string run_error;
    std::string nmbemp;
    int64_t calls = 0;   // of the fault's kind, from the run's start to the close
    int64_t failed = 0;  // of them made to fail
  };

  // Runs the budget again on a fresh copy of the stored file, through the
  // fault VFS, with the `k`-th call of the fault's kind failing (none when 0).
  // Calls are counted from the run's start until its connection has closed:
  // the close is where the run's rows move from the log into the file.
  Outcome Rerun(const Fault& fault, int64_t k) {
    std::filesystem::remove(db_ + "-wal");
    std::filesystem::remove(db_ + "-shm");
    std::ofstream(db_, std::ios::binary | std::ios::trunc) << image_;
    OpenOptions options;
    options.vfs = FaultVfs::Name();
    auto s = testing::NewSessionOnFile(db_, options);
    std::string error;
    EXPECT_TRUE(LoadBudget(*s, kDemoBudget, &error)) << error;
    s->glo.proceso_web = "Vesk.exe";
    // A later clock than the first run's: the new rows get other keys.
    testing::TestClock(*s).Set(Timestamp{DayFromYmd(2024, 3, 6), 100});
    FaultVfs::StartCounting();
    if (k > 0) FaultVfs::FailAt(fault.op, k, fault.code, fault.from_then_on);
    Kriva(*s);
    Outcome o;
    o.run_error = s->run_error;
    o.nmbemp = std::string(s->glo.nmbemp.Trimmed());
    s.reset();
    FaultVfs::StopCounting();
    o.calls = FaultVfs::Count(fault.op);
    o.failed = FaultVfs::Failed();
    return o;
  }

  std::string dir_;
  std::string db_;
  std::string image_;
  Ledger earlier_;
};

TEST_P(InjectedFault, AtEveryCallTheBudgetIsTheEarlierOneOrTheNewOneAndTheRunSaysWhich) {
  const Fault& fault = GetParam().fault;
  const Outcome clean = Rerun(fault, 0);
  ASSERT_TRUE(clean.run_error.empty()) << clean.run_error;
  ASSERT_GT(clean.calls, 0);

  int failed_runs = 0, stored_runs = 0;
  for (const int64_t k : CallsToFail(clean.calls)) {
    SCOPED_TRACE("call " + std::to_string(k) + " of " + std::to_string(clean.calls));
    const Outcome o = Rerun(fault, k);
    ASSERT_GE(o.failed, 1) << "the run made other calls than the clean one";

    auto s = testing::NewSessionOnFile(db_);
    EXPECT_EQ(IntegrityCheck(*s), "ok");
    const Ledger after = StoredLedger(*s);
    // The new budget has the same rows as the earlier one, under new keys.
    if (after.rows != earlier_.rows) {
      ADD_FAILURE() << "a partial or doubled budget: " << after.rows.size() << " rows where "
                    << earlier_.rows.size() << " were (run error: '" << o.run_error << "')";
      continue;
    }
    std::vector<std::string> kept;
    std::set_intersection(earlier_.keys.begin(), earlier_.keys.end(), after.keys.begin(),
                          after.keys.end(), std::back_inserter(kept));
    const bool earlier = after.keys == earlier_.keys;
    if (!earlier && !kept.empty()) {
      ADD_FAILURE() << kept.size() << " earlier rows beside new ones";
      continue;
    }

    if (earlier) {
      ++failed_runs;
      EXPECT_NE(o.run_error.find(sqlite3_errstr(fault.code)), std::string::npos)
          << "the earlier budget is kept, yet the run does not say what failed: '"
          << o.run_error << "'";
    } else {
      ++stored_runs;
      EXPECT_EQ(o.run_error, "") << "the run stored its budget yet says it failed";
      EXPECT_EQ(o.nmbemp, "Fin Liquidacion");
    }
  }
  // Calls inside the run fail it; those of the close come after its commit.
  EXPECT_GT(failed_runs, 0);
  RecordProperty("calls", static_cast<int>(clean.calls));
  RecordProperty("failed_runs", failed_runs);
  RecordProperty("stored_runs", stored_runs);
}

INSTANTIATE_TEST_SUITE_P(EachKind, InjectedFault, ::testing::ValuesIn(FaultCases()),
                         [](const ::testing::TestParamInfo<FaultCase>& info) {
                           return ::testing::PrintToString(info.param);
                         });

}  // namespace
}  // namespace ppto
