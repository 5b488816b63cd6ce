// Which database the tests run on.
//
// Every test program is registered twice with CTest: once on SQLite and once
// with PPTO_TEST_BACKEND=postgresql. In the second, NewSession() gives every
// session a fresh, empty schema on the PostgreSQL server named by
// PPTO_TEST_PG_URI (a throwaway cluster, see scripts/pg_cluster.sh), dropped
// when the session closes; when no server is named or it cannot be reached,
// every test of the program is reported as skipped.
#pragma once

#include <memory>
#include <string>

#include "data/storage/database.h"

namespace ppto {
class Session;
}

namespace ppto::testing {

// True when this run of the tests is the PostgreSQL one.
bool OnPostgres();

// The server's URI (PPTO_TEST_PG_URI); empty when not set.
std::string PostgresUri();

// Why the PostgreSQL tests cannot run here (no URI, or the server does not
// answer); empty when they can.
std::string PostgresUnavailableReason();

// A schema of its own on the test server, dropped (with everything in it)
// when the object goes. Connections opened on uri() work inside it.
class ScratchSchema {
 public:
  // Returns nullptr with `error` set when the server refuses.
  static std::unique_ptr<ScratchSchema> Create(std::string* error);
  ~ScratchSchema();
  ScratchSchema(const ScratchSchema&) = delete;
  ScratchSchema& operator=(const ScratchSchema&) = delete;

  const std::string& name() const { return name_; }
  const std::string& uri() const { return uri_; }

 private:
  ScratchSchema(std::string name, std::string uri) : name_(std::move(name)), uri_(std::move(uri)) {}
  std::string name_;
  std::string uri_;
};

// A database of the tests' backend for one test, named as `--db` takes it:
// file `file` in folder `dir` on SQLite; on PostgreSQL a schema of its own on
// the test server, dropped with this object. name() is blank, and error()
// says why, when the server refuses.
class BackendDatabase {
 public:
  BackendDatabase(const std::string& dir, const std::string& file);
  const std::string& name() const { return name_; }
  const std::string& error() const { return error_; }

 private:
  std::unique_ptr<ScratchSchema> schema_;
  std::string name_;
  std::string error_;
};

// A connection for a new test session with no tables yet: an in-memory SQLite
// database, or on PostgreSQL a connection in a new scratch schema that is
// dropped when the connection closes. Returns nullptr with `error` set.
std::unique_ptr<Database> OpenTestDatabase(std::string* error);

// Statements for tests that need the database itself to misbehave, written
// for the session's backend.

// From now on every insert into `table` (also INSERT ... SELECT) fails with
// `message` in the database's error message.
void RefuseInserts(Session& s, std::string_view table, std::string_view message);

// An SQL expression giving the stored bytes (UTF-8) of text column `column`
// as upper-case hexadecimal, for checking what reached the database.
std::string HexOfColumn(Session& s, std::string_view column);

}  // namespace ppto::testing
