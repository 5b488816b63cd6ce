// The SQLite backend's connection class (see sqlite_database.cc), declared
// here for the files that define its parts: sqlite_database.cc the
// operations of the database interface, sqlite_snapshot_use.cc how reads go
// through the snapshot reader.
#pragma once

#include <sqlite3.h>

#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "data/storage/database.h"
#include "data/storage/sqlite/sqlite_binding.h"
#include "data/storage/sqlite/sqlite_errors.h"
#include "data/storage/sqlite/sqlite_insert_queue.h"
#include "data/storage/sqlite/sqlite_read_cache.h"
#include "data/storage/sqlite/sqlite_scan.h"
#include "data/storage/sqlite/sqlite_snapshot_reader.h"
#include "data/storage/sqlite/sqlite_statements.h"
#include "data/storage/sqlite/sqlite_waits.h"

namespace ppto {

// A result of a table being read, from a statement or from memory.
struct SqliteCursor {
  sqlite3_stmt* stmt = nullptr;
  Statement* owner = nullptr;
  std::vector<int> column_map;  // result column -> table column (-1: none)
  bool has_row = false;         // a stepped row waits to be copied
  bool done = true;
  // Rows answered from memory instead of a statement (stmt is then null).
  std::shared_ptr<const CachedRows> cached;
  std::size_t next = 0;
  DbError failure;  // shown after the cached rows (a row that failed to read)
  // A result read through the snapshot reader (stmt is then owner's
  // snap_stmt): its bound values and the rows fetched so far, to carry it
  // over to the writer when the transaction first writes a table it reads.
  bool on_snap = false;
  std::vector<std::string> values;
  std::size_t delivered = 0;
};

class SqliteDatabase final : public Database {
 public:
  // `snapshot_path`: the file a second, read-only connection may open for the
  // snapshot reader; empty when there is none to open.
  SqliteDatabase(sqlite3* db, const OpenOptions& options, std::string snapshot_path)
      : db_(db), options_(options), snap_(std::move(snapshot_path), options.vfs) {
    sqlite3_busy_handler(db_, &BusyWait::Handler, &busy_wait_);
    AddInterruptible(db_);
  }

  ~SqliteDatabase() override {
    RemoveInterruptible(db_);
    queue_.Stop();
    cursors_.clear();
    statements_.FinalizeAll();
    snap_.Close();
    real_text_.Close();
    sqlite3_close_v2(db_);
  }

  bool Send(const TableRef& table, std::string_view sql) override;

  bool Fetch(const TableRef& table) override;

  const AlteredText& LastFetchAltered() const override { return fetch_altered_; }

  ReadStatus Get(const TableRef& table, const KeyDesc& key, int ncols) override;

  bool Insert(const TableRef& table) override;

  bool DeleteCurrent(const TableRef& table) override;

  int64_t Count(const TableDef& table) override;

  int64_t Execute(std::string_view sql) override;

  std::vector<std::string> ColumnNames(std::string_view table) override;

  const DbError& LastError() const override { return error_; }
  bool LastErrorIsDuplicate() const override {
    return error_.code == SQLITE_CONSTRAINT_UNIQUE || error_.code == SQLITE_CONSTRAINT_PRIMARYKEY;
  }

  const DbError* FatalError() const override { return fatal_.fatal ? &fatal_ : nullptr; }

  bool Begin() override;
  bool Commit() override;
  bool Rollback() override;
  // A transaction SQLite ended by itself is still the caller's until the
  // caller rolls it back.
  bool InTransaction() const override {
    return transaction_lost_ || !Autocommit();
  }
  std::string_view Backend() const override { return "sqlite"; }
  // SQLite's truncate optimisation: no table here has a trigger or a
  // foreign key, and no pre-update hook is set, which would each turn it off.
  bool EmptiesTablesWhole() const override { return true; }
  const SqlDialect& Dialect() const override;

  std::string RealAsText(double v) override { return real_text_.Of(v); }

 private:
  void ClearError() { error_ = DbError{}; }

  // Always returns false, so that `return ok || SetError(rc)` reads well.
  bool SetError(int rc) { return SetError(rc, db_); }
  // The error of a statement, on whichever connection it runs.
  bool SetError(int rc, sqlite3_stmt* stmt) { return SetError(rc, sqlite3_db_handle(stmt)); }
  bool SetError(int rc, sqlite3* conn) {
    return SetError(rc, sqlite3_extended_errcode(conn), sqlite3_errmsg(conn));
  }
  // `code`: the extended code, `message` the connection's message (UTF-8).
  bool SetError(int rc, int code, const std::string& message);

  // ---- rows queued for the stepping thread ----------------------------------

  // Whether an insert may be queued: inside a transaction whose reads of
  // tables it has not written go through the snapshot reader (without one,
  // nearly every read would wait for the queue).
  bool Queueing() const { return in_transaction_ && snap_.active() && !transaction_lost_; }

  // Before this connection runs anything itself: every queued row stepped.
  // False, with the error of the row that failed, the first time one did
  // (the transaction cannot then be committed).
  bool Settle();

  // At the end (and start) of a transaction: what is still queued is no part
  // of the next.
  void ForgetQueue();

  // SQLite's autocommit flag, read only while the stepping thread is not
  // using the connection. It queues only inside a transaction, so while it
  // is busy the transaction is open (or ended by a failure the next Settle
  // reports).
  bool Autocommit() const { return !queue_.Busy() && sqlite3_get_autocommit(db_) != 0; }

  // True, with the error that ended it, while the caller's transaction is
  // lost: a statement run then would be committed on its own, beside the
  // earlier rows the rollback brought back, and the caller's later rollback
  // could not take it away.
  bool Refused();

  void SetErrorText(const std::string& text, const std::string& message);

  Statement* PrepareText(const std::string& text);

  // A statement the backend builds itself; one that cannot be prepared is an
  // error, and tried again the next time.
  template <class Build>
  sqlite3_stmt* Fixed(const std::string& id, Build build) {
    int rc = SQLITE_OK;
    sqlite3_stmt* stmt = statements_.Fixed(id, build, &rc);
    if (stmt == nullptr) SetError(rc);
    return stmt;
  }

  const std::vector<int>& TableColumnMap(const TableDef* def, sqlite3_stmt* stmt);

  void CloseCursor(const TableDef* def);

  // ---- the snapshot reader ----------------------------------------------------

  // Starts the reader's read transaction, right after this connection's
  // writing transaction began: this connection holds the write lock and a
  // reader never sees frames of an open transaction, so the reader sees
  // exactly what this transaction started from. Without a reader (none can
  // be opened, no write-ahead log, triggers or foreign keys that write
  // tables no statement names) every read stays on this connection.
  void StartSnapshot() {
    if (snap_.Startable() && !HiddenWrites()) snap_.Start();
  }

  // Ends the reader's read transaction. Its cursors are closed or carried
  // over to this connection before.
  void EndSnapshot() { snap_.End(); }

  // Whether writing a table may write others that no statement names.
  bool HiddenWrites();

  // Whether a read of `tables` may run on the reader: none of them has been
  // written in this transaction.
  bool OnSnapshot(const std::vector<std::string>& tables) const {
    return SnapshotUsable() && !tables.empty() && snap_.Unwritten(tables);
  }
  bool OnSnapshot(const std::string& table) const {
    return SnapshotUsable() && snap_.Unwritten(table);
  }
  bool SnapshotUsable() const {
    return snap_.active() && !transaction_lost_ && !Autocommit();
  }

  // The statement prepared on the reader too; false when it cannot be (it
  // then runs on this connection).
  bool SnapStatement(Statement& st, const std::string& text);

  // A statement about to run writes `tables` (or, when `unknown`, possibly
  // anything).
  void NoteWrites(const std::vector<std::string>& tables, bool unknown);

  // The same for every statement of `utf8`, before it runs. A statement that
  // cannot be prepared alone (it may need one before it) counts as writing
  // anything.
  void NoteWritesOf(const std::string& utf8);

  // The transaction writes `table` (upper case). A result still being read
  // from it through the reader goes on from this connection, before the
  // write: until then both see the same rows.
  void MarkWritten(const std::string& table);

  // No more reads through the reader in this transaction.
  void LeaveSnapshot();

  // Moves a result being read through the reader to the same statement on
  // this connection, at the same row: the statement runs again with the
  // same values and steps past the rows already stepped there.
  void CarryOver(const TableDef* def, SqliteCursor& c);

  // ---- reads answered from memory -------------------------------------------

  // Whether reads of `def` may be kept: inside a transaction that has not
  // written the table.
  bool Caching(const TableDef* def) const {
    return policy_.MayKeep(def, in_transaction_ && !transaction_lost_ && !Autocommit());
  }

  // The connection writes to `def`: what was kept of it is stale, and nothing
  // more of it is kept until the transaction ends.
  void Wrote(const TableDef* def) {
    if (!policy_.Wrote(def)) return;
    reads_.Forget(def);
    MarkWritten(def->name);
  }

  void EndReads() {
    reads_.ForgetReads();
    policy_.EndTransaction();
    snap_.ForgetWritten();
  }

  enum class Kept { kKept, kTooLarge, kFailed };

  // Reads the whole result of `stmt` (bound, not yet stepped) into memory,
  // keeps it under `key` and leaves it as the table's pending result. When
  // the result is too large to keep, the statement is reset, with its
  // bindings, to be read as usual. When a row fails to read, the rows before
  // it are the pending result (not kept) and the failure shows where reading
  // the statement would have shown it: at once for the first row, otherwise
  // at the fetch after the last row read.
  Kept KeepRows(const TableRef& table, sqlite3_stmt* stmt, const std::vector<int>& column_map,
                const TableDef* reads, std::string key);

  void CloseAllCursors();

  static int StepAll(sqlite3_stmt* stmt);

  sqlite3* db_;
  OpenOptions options_;
  DbError error_;
  AlteredText fetch_altered_;
  DbError fatal_;
  bool in_transaction_ = false;   // between Begin and its Commit or Rollback
  bool transaction_lost_ = false;  // ... and SQLite has rolled it back already
  BusyWait busy_wait_{db_, options_};
  SqliteStatements statements_{db_};
  std::unordered_map<const TableDef*, SqliteCursor> cursors_;
  std::unordered_map<const TableDef*, std::vector<int>> select_maps_;
  std::unordered_map<const TableDef*, sqlite3_stmt*> inserts_;  // in fixed_ too
  // What each fixed insert statement last had bound, whichever thread
  // stepped it.
  RowBinder binder_;
  // Reads kept in this transaction.
  SqliteReadCache reads_;
  ReadCachePolicy policy_{ReadCachePolicy::AfterWrite::kStopKeeping};
  bool checkpoint_owed_ = false;  // a commit left its checkpoint to later
  // The snapshot reader: a second, read-only connection to the same file.
  SnapshotReader snap_;
  // Inserts stepped on a thread of their own, and the first of them that
  // failed, once reported.
  InsertQueue queue_{binder_};
  bool queue_failed_ = false;
  DbError queue_error_;
  RealText real_text_;
};

}  // namespace ppto
