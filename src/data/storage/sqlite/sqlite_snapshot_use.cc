// How the writing connection's reads go through the snapshot reader: which
// reads may, and what happens to a result being read there when the
// transaction writes one of its tables.
#include <sqlite3.h>

#include <algorithm>

#include "data/storage/sqlite/sqlite_connection.h"

namespace ppto {

// Adds the number of triggers to the foreign key setting, so two triggers with foreign keys off
// give 2, and none with them on gives 1; anything but 0 counts as hidden writes. A failed prepare
// or step also answers true, the answer that assumes least.
bool SqliteDatabase::HiddenWrites() {
  sqlite3_stmt* stmt = Fixed("hidden-writes", [] {
    return std::string(
        "SELECT (SELECT count(*) FROM sqlite_master WHERE type = 'trigger') + "
        "(SELECT foreign_keys FROM pragma_foreign_keys)");
  });
  if (stmt == nullptr) {
    ClearError();
    return true;
  }
  const bool hidden = sqlite3_step(stmt) != SQLITE_ROW || sqlite3_column_int64(stmt, 0) != 0;
  sqlite3_reset(stmt);
  return hidden;
}

bool SqliteDatabase::SnapStatement(Statement& st, const std::string& text) {
  if (st.snap_stmt != nullptr) return true;
  // A failed prepare is remembered on the statement, so the reader is not asked again at every
  // run.
  if (st.snap_failed) return false;
  st.snap_stmt = snap_.Prepare(ToDb(text));
  st.snap_failed = st.snap_stmt == nullptr;
  return !st.snap_failed;
}

void SqliteDatabase::NoteWrites(const std::vector<std::string>& tables, bool unknown) {
  if (!snap_.active()) return;
  if (unknown) {
    LeaveSnapshot();
    return;
  }
  for (const std::string& t : tables) MarkWritten(t);
}

// Prepares each statement of the text in turn without stepping it, to learn its writes beforehand.
// One that cannot be prepared cannot tell what it writes, so the snapshot is left altogether.
void SqliteDatabase::NoteWritesOf(const std::string& utf8) {
  const char* next = utf8.c_str();
  while (snap_.active() && next != nullptr && *next != '\0') {
    ReadScan scan;
    sqlite3_stmt* stmt = nullptr;
    const char* tail = nullptr;
    const int rc = PrepareScanned(db_, next, -1, &stmt, &tail, &scan);
    sqlite3_finalize(stmt);
    if (rc != SQLITE_OK) {
      LeaveSnapshot();
      return;
    }
    NoteWrites(scan.writes, scan.other);
    next = tail;
  }
}

void SqliteDatabase::MarkWritten(const std::string& table) {
  // Only the first write of a table matters: the unfinished cursors reading it are moved then.
  if (!snap_.MarkWritten(table) || !snap_.active()) return;
  for (auto& [def, c] : cursors_) {
    if (c.on_snap && !c.done && c.owner != nullptr &&
        std::find(c.owner->snap_reads.begin(), c.owner->snap_reads.end(), table) !=
            c.owner->snap_reads.end()) {
      CarryOver(def, c);
    }
  }
}

void SqliteDatabase::LeaveSnapshot() {
  for (auto& [def, c] : cursors_) {
    if (c.on_snap && !c.done) CarryOver(def, c);
  }
  EndSnapshot();
}

// Runs the cursor's query again on the writing connection and steps to where the reader had got.
// This has to happen before the write, while both connections still give the same rows.
void SqliteDatabase::CarryOver(const TableDef* def, SqliteCursor& c) {
  sqlite3_reset(c.stmt);
  sqlite3_clear_bindings(c.stmt);
  sqlite3_stmt* stmt = c.owner->stmt;
  for (std::size_t i = 0; i < c.values.size(); ++i) {
    // SQLITE_TRANSIENT makes SQLite copy the texts, which c.values.clear() frees below.
    sqlite3_bind_text(stmt, static_cast<int>(i + 1), c.values[i].data(),
                      static_cast<int>(c.values[i].size()), SQLITE_TRANSIENT);
  }
  c.stmt = stmt;
  c.on_snap = false;
  c.values.clear();
  // A row fetched ahead but not delivered counts as stepped: with 3 delivered and has_row set, 4
  // steps put the statement back on that fourth row. With none stepped, rc stays SQLITE_ROW and
  // the first fetch does the first step.
  const std::size_t stepped = c.delivered + (c.has_row ? 1 : 0);
  int rc = SQLITE_ROW;
  for (std::size_t i = 0; i < stepped && rc == SQLITE_ROW; ++i) rc = sqlite3_step(stmt);
  if (rc == SQLITE_ROW) return;
  // A failure shows at the next fetch, where reading on would have shown
  // it, not in the write that is about to run.
  DbError failure;
  if (rc != SQLITE_DONE) {
    const DbError before = error_;
    SetError(rc, stmt);
    failure = error_;
    error_ = before;
  }
  // `c` is used after this call and the callers are looping over cursors_, so CloseCursor must
  // leave the entry in the map.
  CloseCursor(def);
  if (!failure.ok()) {
    // An empty kept result with done unset leaves the cursor open with no rows, carrying the
    // failure to the next fetch.
    c.cached = std::make_shared<const CachedRows>();
    c.failure = failure;
    c.done = false;
  }
}

}  // namespace ppto
