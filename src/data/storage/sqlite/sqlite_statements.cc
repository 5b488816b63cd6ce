/*
 * Prepares the connection's statements and builds the SQL for reading, inserting and deleting
 * single rows. Add keeps a statement under its text together with what the scan learnt of its
 * reads and writes, which decides where it may be answered. PrepareFixed keeps statements under an
 * id instead, outside the cache's eviction. FinalizeAll releases both kinds.
 */
#include "data/storage/sqlite/sqlite_statements.h"

#include <utility>

#include "data/schema/tables.h"
#include "data/storage/sqlite/sqlite_binding.h"
#include "data/storage/sqlite/sqlite_scan.h"

namespace ppto {
namespace {

constexpr std::size_t kCacheCapacity = 256;

// A statement may be prepared on both connections; finalizing a null one does nothing.
void FinalizeBoth(Statement& st) {
  sqlite3_finalize(st.stmt);
  sqlite3_finalize(st.snap_stmt);
}

}  // namespace

SqliteStatements::SqliteStatements(sqlite3* conn) : conn_(conn), cache_(kCacheCapacity) {}

Statement* SqliteStatements::Add(const std::string& text, PrepareFailure* failure) {
  if (cache_.Full()) {
    // Drop the least recently used half that no cursor is reading from.
    cache_.DropHalf([](const Statement& st) { return st.in_use != 0; },
                    [](Statement& st) { FinalizeBoth(st); });
  }
  const std::string utf8 = ToDb(text);
  sqlite3_stmt* stmt = nullptr;
  const char* tail = nullptr;
  ReadScan scan;
  const int rc =
      PrepareScanned(conn_, utf8.c_str(), static_cast<int>(utf8.size()), &stmt, &tail, &scan);
  if (rc != SQLITE_OK) {
    failure->rc = rc;
    return nullptr;
  }
  // SQLite reports success with a null statement for a text of only blanks or comments.
  if (stmt == nullptr) {
    *failure = PrepareFailure{SQLITE_ERROR, "empty statement"};
    return nullptr;
  }
  // One statement per send: anything after it would run unseen.
  for (const char* p = tail; p && *p; ++p) {
    // "DELETE FROM T; " passes, while a second statement, or even a comment after the semicolon,
    // is refused.
    if (*p != ' ' && *p != '\n' && *p != '\t' && *p != '\r' && *p != ';') {
      sqlite3_finalize(stmt);
      *failure = PrepareFailure{SQLITE_ERROR, "more than one statement in one send"};
      return nullptr;
    }
  }
  const bool readonly = sqlite3_stmt_readonly(stmt) != 0;
  Statement st;
  st.stmt = stmt;
  if (scan.plain && !scan.table.empty() && readonly) st.reads = FindTable(scan.table);
  // snap_reads stays empty for a statement that writes or reads outside the main database's own
  // tables, so an empty list names nothing to read on the snapshot.
  if (readonly && scan.main_reads_only) st.snap_reads = std::move(scan.reads);
  st.writes = std::move(scan.writes);
  st.writes_unknown = scan.other;
  return cache_.Add(text, std::move(st));
}

// Does not look `id` up first: a second call for the same id would replace the pointer that
// FinalizeAll needs to release the earlier statement.
sqlite3_stmt* SqliteStatements::PrepareFixed(const std::string& id, const std::string& sql,
                                             int* rc) {
  sqlite3_stmt* stmt = nullptr;
  *rc = sqlite3_prepare_v2(conn_, sql.c_str(), -1, &stmt, nullptr);
  if (*rc != SQLITE_OK) {
    sqlite3_finalize(stmt);
    return nullptr;
  }
  return fixed_[id] = stmt;
}

void SqliteStatements::FinalizeAll() {
  cache_.ForEach([](Statement& st) { FinalizeBoth(st); });
  cache_.Clear();
  for (auto& [id, stmt] : fixed_) sqlite3_finalize(stmt);
  fixed_.clear();
}

// For a key of A, B, C and n = 2 this gives "SELECT * FROM T WHERE A = ? AND B = ? ORDER BY A,B,C
// LIMIT 1": the first row in key order under that prefix. `n` must be from 1 to the number of key
// columns.
std::string KeyedReadSql(const TableDef& def, const KeyDesc& key, int n) {
  std::string sql = "SELECT * FROM " + def.name + " WHERE ";
  for (int i = 0; i < n; ++i) {
    if (i) sql += " AND ";
    sql += def.columns[static_cast<std::size_t>(key.columns[static_cast<std::size_t>(i)])].name +
           " = ?";
  }
  sql += " ORDER BY ";
  for (std::size_t i = 0; i < key.columns.size(); ++i) {
    if (i) sql += ",";
    sql += def.columns[static_cast<std::size_t>(key.columns[i])].name;
  }
  sql += " LIMIT 1";
  return sql;
}

// Serial columns get no parameter, so numbering closes up over them: with A serial, B and C bind
// as 1 and 2.
std::string InsertRowSql(const TableDef& def) {
  std::string cols, marks;
  for (const ColumnDesc& c : def.columns) {
    if (c.kind == ColumnKind::kSerial) continue;
    if (!cols.empty()) {
      cols += ",";
      marks += ",";
    }
    cols += c.name;
    marks += "?";
  }
  return "INSERT INTO " + def.name + " (" + cols + ") VALUES (" + marks + ")";
}

// IS, unlike =, also matches a NULL bound to a NULL stored. Without a unique key several rows may
// match, so the inner select picks one rowid and a single row goes. `cols` must not be empty, or
// the WHERE has no condition.
std::string DeleteRowSql(const TableDef& def, const std::vector<int>& cols, bool unique) {
  std::string sql = "DELETE FROM " + def.name + " WHERE ";
  if (!unique) sql += "rowid IN (SELECT rowid FROM " + def.name + " WHERE ";
  for (std::size_t i = 0; i < cols.size(); ++i) {
    if (i) sql += " AND ";
    sql += def.columns[static_cast<std::size_t>(cols[i])].name + " IS ?";
  }
  if (!unique) sql += " LIMIT 1)";
  return sql;
}

}  // namespace ppto
