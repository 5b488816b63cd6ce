/*
 * Chooses between SQLite and PostgreSQL from environment variables and gives each test a database
 * of its own. On SQLite that is a memory database or a file name. On PostgreSQL a scratch schema
 * is created over a short-lived connection, and the test then connects through a URI whose search
 * path points into it. The schema object owns the cleanup, so it has to outlive the connections
 * that work inside it. The last helpers write SQL to suit the session's backend.
 */
#include "support/test_backend.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <random>

#include "data/library/library.h"
#include "data/state/session.h"

namespace ppto::testing {

bool OnPostgres() {
  const char* backend = std::getenv("PPTO_TEST_BACKEND");
  // The value must match exactly; an unset variable or another spelling means SQLite.
  return backend != nullptr && std::string_view(backend) == "postgresql";
}

std::string PostgresUri() {
  const char* uri = std::getenv("PPTO_TEST_PG_URI");
  return uri ? uri : "";
}

std::string PostgresUnavailableReason() {
  const std::string uri = PostgresUri();
  if (uri.empty()) return "PPTO_TEST_PG_URI is not set (no PostgreSQL server for these tests)";
  std::string error;
  // The connection is only a probe and closes again at the end of this condition.
  if (!OpenDatabase(uri, OpenOptions{}, &error)) return error;
  return "";
}

namespace {

// `uri` with one more connection parameter.
std::string WithParameter(const std::string& uri, const std::string& parameter) {
  // A URI without a query gets "?options=..."; one that already ends in "?sslmode=disable" gets
  // "&options=...".
  return uri + (uri.find('?') == std::string::npos ? "?" : "&") + parameter;
}

// Drops the session's schema when the session closes its connection.
class ScratchDatabase final : public Database {
 public:
  ScratchDatabase(std::unique_ptr<ScratchSchema> schema, std::unique_ptr<Database> db)
      : schema_(std::move(schema)), db_(std::move(db)) {}
  ~ScratchDatabase() override {
    // The connection closes before the schema goes. The drop runs over another connection and
    // would wait for locks that an open transaction here still held.
    db_.reset();
    schema_.reset();
  }

  bool Send(const TableRef& t, std::string_view sql) override { return db_->Send(t, sql); }
  bool Fetch(const TableRef& t) override { return db_->Fetch(t); }
  const AlteredText& LastFetchAltered() const override { return db_->LastFetchAltered(); }
  ReadStatus Get(const TableRef& t, const KeyDesc& k, int n) override { return db_->Get(t, k, n); }
  bool Insert(const TableRef& t) override { return db_->Insert(t); }
  bool DeleteCurrent(const TableRef& t) override { return db_->DeleteCurrent(t); }
  int64_t Count(const TableDef& t) override { return db_->Count(t); }
  int64_t Execute(std::string_view sql) override { return db_->Execute(sql); }
  std::vector<std::string> ColumnNames(std::string_view t) override { return db_->ColumnNames(t); }
  const DbError& LastError() const override { return db_->LastError(); }
  bool LastErrorIsDuplicate() const override { return db_->LastErrorIsDuplicate(); }
  const DbError* FatalError() const override { return db_->FatalError(); }
  bool Begin() override { return db_->Begin(); }
  bool Commit() override { return db_->Commit(); }
  bool Rollback() override { return db_->Rollback(); }
  bool InTransaction() const override { return db_->InTransaction(); }
  std::string_view Backend() const override { return db_->Backend(); }
  const SqlDialect& Dialect() const override { return db_->Dialect(); }
  bool ReadsAheadInBlocks() const override { return db_->ReadsAheadInBlocks(); }
  bool SplitsRunsOverConnections() const override { return db_->SplitsRunsOverConnections(); }
  std::string RealAsText(double v) override { return db_->RealAsText(v); }

 private:
  std::unique_ptr<ScratchSchema> schema_;
  std::unique_ptr<Database> db_;
};

}  // namespace

std::unique_ptr<ScratchSchema> ScratchSchema::Create(std::string* error) {
  static std::atomic<int> counter{0};
  static const uint32_t salt = std::random_device{}();
  // Process id, random salt and counter together keep names apart on a shared server: process 4711
  // with salt 52 names its third schema "ppto_t4711_52_3". The counter is atomic, so threads may
  // create schemas at the same time.
  const std::string name = "ppto_t" + std::to_string(getpid()) + "_" +
                           std::to_string(salt % 100000) + "_" + std::to_string(++counter);
  auto admin = OpenDatabase(PostgresUri(), OpenOptions{}, error);
  if (!admin) return nullptr;
  if (admin->Execute("CREATE SCHEMA " + name) < 0) {
    if (error) *error = "cannot create schema " + name + ": " + admin->LastError().message;
    return nullptr;
  }
  // libpq's `options` parameter: "-c search_path=<name>", encoded for a URI.
  return std::unique_ptr<ScratchSchema>(
      new ScratchSchema(name, WithParameter(PostgresUri(), "options=-c%20search_path%3D" + name)));
}

// Connects anew, because no connection is kept from Create. CASCADE takes the tables along. A
// destructor has no caller to report to, so a failure here is silent.
ScratchSchema::~ScratchSchema() {
  std::string error;
  if (auto admin = OpenDatabase(PostgresUri(), OpenOptions{}, &error)) {
    admin->Execute("DROP SCHEMA IF EXISTS " + name_ + " CASCADE");
  }
}

BackendDatabase::BackendDatabase(const std::string& dir, const std::string& file) {
  if (!OnPostgres()) {
    // Only the name is put together; nothing is opened or created on disk.
    name_ = dir + "/" + file;
    return;
  }
  schema_ = ScratchSchema::Create(&error_);
  if (schema_) name_ = schema_->uri();
}

std::unique_ptr<Database> OpenTestDatabase(std::string* error) {
  if (!OnPostgres()) return OpenDatabase(":memory:", OpenOptions{}, error);
  auto schema = ScratchSchema::Create(error);
  if (!schema) return nullptr;
  auto db = OpenDatabase(schema->uri(), OpenOptions{}, error);
  // On this return the local schema object is destroyed, which drops the schema just created.
  if (!db) return nullptr;
  return std::make_unique<ScratchDatabase>(std::move(schema), std::move(db));
}

void RefuseInserts(Session& s, std::string_view table, std::string_view message) {
  const std::string t(table);
  // The name is fixed per table, so a second call for the same table in one database fails on the
  // existing trigger or function.
  const std::string name = "refuse_" + t;
  std::string sql;
  if (s.db().Backend() == "postgresql") {
    // A PostgreSQL trigger can only call a function, so the function is created first and the
    // trigger after it, under the same name. The exception leaves an open transaction unusable
    // until it is rolled back.
    sql = "CREATE FUNCTION " + name +
          "() RETURNS trigger LANGUAGE plpgsql AS $$ BEGIN RAISE EXCEPTION " + FNSQLFMT(message) +
          "; END $$; CREATE TRIGGER " + name + " BEFORE INSERT ON " + t +
          " FOR EACH ROW EXECUTE FUNCTION " + name + "()";
  } else {
    // SQLite holds the action in the trigger itself. ABORT undoes the failing statement but keeps
    // the transaction open.
    sql = "CREATE TRIGGER " + name + " BEFORE INSERT ON " + t + " BEGIN SELECT RAISE(ABORT, " +
          FNSQLFMT(message) + "); END";
  }
  ASSERT_GE(s.db().Execute(sql), 0) << sql << ": " << s.db().LastError().message;
}

// Returns text to place in a query and runs nothing. ENCODE writes lower-case digits, hence UPPER
// to match SQLite's HEX: "ó" gives C3B3 on both.
std::string HexOfColumn(Session& s, std::string_view column) {
  const std::string c(column);
  if (s.db().Backend() == "postgresql")
    return "UPPER(ENCODE(CONVERT_TO(" + c + ", 'UTF8'), 'hex'))";
  return "HEX(" + c + ")";
}

}  // namespace ppto::testing
