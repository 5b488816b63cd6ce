// The server's kept connections: a connection given back is handed out again
// clean (no half-read result holding an old snapshot, no open transaction),
// no more are kept than the bound, and one whose statement failed is closed
// rather than handed out again.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "data/schema/tables.h"
#include "data/storage/database.h"
#include "report/report_fixture.h"
#include "support/test_backend.h"
#include "web/shared_store.h"

namespace ppto::testing {
namespace {

ConnectionPool::Options Readers(std::size_t kept) {
  ConnectionPool::Options o;
  o.read_only = true;
  o.check_schema = true;
  o.kept = kept;
  return o;
}

void AddName(Database& db, const std::string& name) {
  VsvRecord row;
  row.nombre = name;
  ASSERT_TRUE(db.Insert(Ref(row))) << db.LastError().message;
}

int64_t Names(Database& db) { return db.Count(TableDefOf<VsvRecord>()); }

TEST(ConnectionPool, HandsOutAConnectionAgainCleanAndKeepsNoMoreThanItsBound) {
  const std::string name = EmptyDatabase(ScratchDir());
  std::string error;
  std::unique_ptr<Database> writer = OpenExistingDatabase(name, OpenOptions{}, &error);
  ASSERT_NE(writer, nullptr) << error;
  ASSERT_TRUE(writer->Begin());
  AddName(*writer, "A");
  AddName(*writer, "B");
  ASSERT_TRUE(writer->Commit());

  ConnectionPool pool(name, Readers(2));
  std::unique_ptr<Database> first = pool.Take(&error);
  ASSERT_NE(first, nullptr) << error;
  const Database* kept = first.get();
  // A result read halfway: on SQLite it holds the snapshot it began on.
  VsvRecord row;
  ASSERT_TRUE(first->Send(Ref(row), "SELECT * FROM VSV ORDER BY VSV.NOMBRE"));
  ASSERT_TRUE(first->Fetch(Ref(row)));
  pool.Give(std::move(first));
  EXPECT_EQ(pool.idle(), 1u);

  ASSERT_TRUE(writer->Begin());
  AddName(*writer, "C");
  ASSERT_TRUE(writer->Commit());
  std::unique_ptr<Database> again = pool.Take(&error);
  ASSERT_EQ(again.get(), kept);
  EXPECT_EQ(Names(*again), 3);  // what is committed now
  ASSERT_TRUE(again->Begin());
  pool.Give(std::move(again));
  again = pool.Take(&error);
  ASSERT_EQ(again.get(), kept);
  EXPECT_FALSE(again->InTransaction());

  std::vector<std::unique_ptr<Database>> taken;
  taken.push_back(std::move(again));
  for (int i = 0; i < 2; ++i) {
    taken.push_back(pool.Take(&error));
    ASSERT_NE(taken.back(), nullptr) << error;
  }
  for (auto& c : taken) pool.Give(std::move(c));
  EXPECT_EQ(pool.idle(), 2u);
}

// One made before the count of changes existed, say: `ppto init` first.
TEST(ConnectionPool, OpensOnlyADatabaseThatHoldsEveryTable) {
  const std::string name = EmptyDatabase(ScratchDir());
  {
    std::string error;
    std::unique_ptr<Database> db = OpenDatabase(name, OpenOptions{}, &error);
    ASSERT_NE(db, nullptr) << error;
    ASSERT_GE(db->Execute("DROP TABLE PTOC"), 0) << db->LastError().message;
  }
  ConnectionPool pool(name, Readers(2));
  std::string error;
  EXPECT_EQ(pool.Take(&error), nullptr);
  EXPECT_NE(error.find("ppto init"), std::string::npos) << error;
}

// A connection the server ended (an administrator, a restart) fails its next
// statement, and is not kept: the next request gets a new one.
TEST(ConnectionPool, ClosesAConnectionTheServerEnded) {
  if (!OnPostgres()) GTEST_SKIP() << "only a server can end a connection from outside";
  const std::string name = EmptyDatabase(ScratchDir());
  ConnectionPool pool(name, Readers(2));
  std::string error;
  std::unique_ptr<Database> conn = pool.Take(&error);
  ASSERT_NE(conn, nullptr) << error;
  WdumRecord pid;
  ASSERT_TRUE(conn->Send(Ref(pid), "SELECT pg_backend_pid(), 0"));
  ASSERT_TRUE(conn->Fetch(Ref(pid)));
  while (conn->Fetch(Ref(pid))) {
  }
  std::unique_ptr<Database> admin = OpenDatabase(name, OpenOptions{}, &error);
  ASSERT_NE(admin, nullptr) << error;
  ASSERT_TRUE(admin->Begin());
  AddName(*admin, "A");
  ASSERT_TRUE(admin->Commit());
  // Waits (up to 10 s) until the server process has ended.
  WdumRecord ended;
  ASSERT_TRUE(admin->Send(Ref(ended), "SELECT pg_terminate_backend(" +
                                          std::string(pid.c1.Trimmed()) + ", 10000), 0"));
  ASSERT_TRUE(admin->Fetch(Ref(ended)));
  while (admin->Fetch(Ref(ended))) {
  }
  Names(*conn);
  EXPECT_FALSE(conn->LastError().ok());
  pool.Give(std::move(conn));
  EXPECT_EQ(pool.idle(), 0u);
  std::unique_ptr<Database> fresh = pool.Take(&error);
  ASSERT_NE(fresh, nullptr) << error;
  EXPECT_EQ(Names(*fresh), 1);
}

}  // namespace
}  // namespace ppto::testing
