// The prepared statements of the writing connection.
//
// Statements of the engine's own text arrive with their literals lifted out
// (LiftLiterals) and are prepared once per text, in a cache of the most
// recently used texts, each with what its scan learnt (what it reads and
// writes). The statements the backend builds itself (keyed reads, counts,
// row inserts and deletes) are prepared once per connection under an id
// ("get:EMP:EMPLLAVE:1").
#pragma once

#include <sqlite3.h>

#include <string>
#include <unordered_map>
#include <vector>

#include "data/schema/table.h"
#include "data/storage/lru_cache.h"

namespace ppto {

struct Statement {
  sqlite3_stmt* stmt = nullptr;
  int in_use = 0;  // cursors currently reading from it
  // The one engine table a read-only statement reads, when it reads one and
  // calls only functions whose result depends on their arguments alone;
  // nullptr otherwise. Only such reads are answered from memory.
  const TableDef* reads = nullptr;
  // Read-only statements that read nothing but tables of the main database:
  // those tables (upper case), so that the statement may run on the
  // snapshot reader while none of them has been written; empty otherwise.
  std::vector<std::string> snap_reads;
  sqlite3_stmt* snap_stmt = nullptr;  // the same statement on the reader
  bool snap_failed = false;           // ... which could not be prepared there
  // The tables the statement writes (upper case), and whether it may do
  // anything else whose effect is not known (a transaction statement, a
  // schema change, a pragma).
  std::vector<std::string> writes;
  bool writes_unknown = false;
};

// Why a statement could not be prepared: SQLite's result code, or (when
// `why` is set, with SQLITE_ERROR) the backend's own reason.
struct PrepareFailure {
  int rc = SQLITE_OK;
  const char* why = nullptr;
};

class SqliteStatements {
 public:
  explicit SqliteStatements(sqlite3* conn);
  ~SqliteStatements() { FinalizeAll(); }
  SqliteStatements(const SqliteStatements&) = delete;
  SqliteStatements& operator=(const SqliteStatements&) = delete;

  // The statement of `text` (Windows-1252, literals lifted out), made the
  // most recently used; nullptr when it has not been prepared.
  Statement* Find(const std::string& text) { return cache_.Find(text); }
  // Prepares `text` and keeps it, making room first (the least recently
  // used half that no cursor reads from goes). nullptr with `failure` set
  // when it cannot be prepared, or holds more than one statement.
  Statement* Add(const std::string& text, PrepareFailure* failure);

  // A statement the backend builds itself, prepared once under `id`; nullptr
  // with `rc` set when it cannot be (tried again the next time).
  template <class Build>
  sqlite3_stmt* Fixed(const std::string& id, Build build, int* rc) {
    auto it = fixed_.find(id);
    if (it != fixed_.end()) return it->second;
    return PrepareFixed(id, build(), rc);
  }

  void FinalizeAll();

 private:
  sqlite3_stmt* PrepareFixed(const std::string& id, const std::string& sql, int* rc);

  sqlite3* conn_;
  LruCache<Statement> cache_;
  std::unordered_map<std::string, sqlite3_stmt*> fixed_;
};

// The statements the backend builds itself: the first row, in key order, of
// the rows whose first `n` key columns are the parameters; a row's insert (a
// parameter for every column but a serial one); the delete of one row by the
// columns `cols` (`unique`: a unique key's, else every column, one row of
// those that match).
std::string KeyedReadSql(const TableDef& def, const KeyDesc& key, int n);
std::string InsertRowSql(const TableDef& def);
std::string DeleteRowSql(const TableDef& def, const std::vector<int>& cols, bool unique);

}  // namespace ppto
