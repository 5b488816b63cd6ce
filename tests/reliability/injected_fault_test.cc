// A connection whose transaction SQLite has rolled back by itself.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <filesystem>
#include <string>

#include "reliability/fault_vfs.h"
#include "support/cli.h"
#include "support/fixture.h"
#include "support/test_backend.h"

namespace ppto {
namespace {

using testing::FaultVfs;
using testing::FileOp;

// SQLite rolls a whole transaction back by itself when a statement fails
// with an I/O error. Until the caller rolls back too, nothing more may run:
// it would be committed on its own.
TEST(LostTransaction, NoStatementRunsUntilTheCallerRollsBack) {
  if (testing::OnPostgres()) GTEST_SKIP() << "a test of SQLite files";
  const std::string dir = testing::TempDir();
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

}  // namespace
}  // namespace ppto
