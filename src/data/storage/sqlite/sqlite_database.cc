// The embedded SQLite backend.
//
// Statements built as text carry their values as string literals. Before
// preparing, the backend lifts every literal out of the text and binds it as a
// parameter instead, so that statements that differ only in their values share
// one prepared statement (the cache is keyed by the text with the literals
// replaced). A literal and a bound text compare the same way: the collation
// comes from the column.
//
// Inside a transaction the connection holds the database's write lock, so
// nothing but the connection itself changes what a read returns. Keyed reads
// and plain reads of one table are therefore answered from memory after the
// first, until the connection writes to that table (a run reads its items,
// concepts and paid history once per employee and item, and writes only the
// ledger, the snapshot and the log), as ReadCachePolicy decides for both
// backends. The memory they take is bounded.
//
// A run is one transaction, so its write-ahead log grows by every page the
// run changes, and each page read that misses the page cache is first looked
// up in the log's index: one hash table for every 4,096 pages of the log,
// probed from the newest back, all of them for a page the log does not hold
// (the company's tables, which a run only reads). A lookup thus costs more
// the further a run has gone: at 100,000 employees it was the largest single
// cost of the second half of a run. So reads of tables the transaction has
// not written go through a second, read-only connection to the same file
// whose read transaction starts when the writing one begins. It sees the same
// rows (the writer holds the write lock, and no reader sees frames of an open
// transaction), and its lookups end at its own snapshot's end. The first time
// the transaction writes a table, a result of that table still being read
// there goes on from the writing connection at the same row, and later reads
// of it stay there. Without a second connection (an in-memory database, no
// write-ahead log, a file the reader cannot open) every read stays on the one.
//
// With the reader, the connection's own thread rarely needs the writing
// connection during a run, so rows inserted in the transaction are stepped
// on a thread of their own (InsertQueue, below): storing a row took about as
// long as computing it. Insert then only accepts the row, as the interface
// allows; a row whose unique key is taken is left out and makes the commit
// fail, and any other failure of a queued row shows at the next statement
// and is fatal to the transaction.
//
// The work is shared out to parts with one job each, which this class
// composes:
//
// - SqliteStatements (sqlite_statements.h): the prepared statements, by
//   text with the literals lifted out, and the ones the backend builds.
// - ReadScan (sqlite_scan.h): what a statement reads and writes, from the
//   authorizer while it is prepared.
// - sqlite_binding.h: buffer columns as parameters, result rows into
//   buffers, and RowBinder, which binds again only what changed.
// - InsertQueue (sqlite_insert_queue.h): rows stepped on a thread of their
//   own.
// - SnapshotReader (sqlite_snapshot_reader.h): the second, read-only
//   connection.
// - SqliteReadCache (sqlite_read_cache.h): reads answered from memory.
// - sqlite_errors.h, sqlite_waits.h: result codes as DbError; waits for
//   another writer and their end at Ctrl-C.
// - sqlite_open.cc: the checks a file passes before it is opened, and the
//   connection's settings.
#include "data/storage/sqlite/sqlite_connection.h"

#include <sqlite3.h>

#include <algorithm>
#include <memory>

#include "data/schema/tables.h"
#include "data/storage/sql_text.h"
#include "data/storage/sqlite/sqlite_database.h"
#include "data/values/text.h"

namespace ppto {
namespace {

// SQLite's own number of WAL pages after which a commit checkpoints.
constexpr int kAutoCheckpointPages = 1000;

}  // namespace

bool SqliteDatabase::Send(const TableRef& table, std::string_view sql) {
  CloseCursor(table.def);
  ClearError();
  if (Refused()) return false;
  ParameterizedSql p = LiftLiterals(sql);
  Statement* st = PrepareText(p.text);
  if (st == nullptr) return false;
  sqlite3_stmt* stmt = st->stmt;
  const bool on_snap = OnSnapshot(st->snap_reads) && SnapStatement(*st, p.text);
  if (on_snap) stmt = st->snap_stmt;
  // A read of one table this transaction has not written gives the same
  // rows as the last time.
  std::string cache_key;
  const bool cacheable = Caching(st->reads);
  if (cacheable) {
    cache_key = table.def->name;
    ReadCachePolicy::AddToKey(cache_key, p.text);
    for (const std::string& v : p.values) ReadCachePolicy::AddToKey(cache_key, v);
    if (std::shared_ptr<const CachedRows> hit = reads_.FindRows(st->reads, cache_key)) {
      SqliteCursor& c = cursors_[table.def];
      c.cached = std::move(hit);
      c.column_map = c.cached->column_map;
      c.next = 0;
      c.done = false;
      return true;
    }
  }
  if (!on_snap && !Settle()) return false;
  std::vector<std::string> values;
  values.reserve(p.values.size());
  for (std::size_t i = 0; i < p.values.size(); ++i) {
    values.push_back(ToDb(p.values[i]));
    const std::string& v = values.back();
    sqlite3_bind_text(stmt, static_cast<int>(i + 1), v.data(), static_cast<int>(v.size()),
                      SQLITE_TRANSIENT);
  }
  // A statement that writes may change what any kept read would return.
  const bool readonly = sqlite3_stmt_readonly(stmt) != 0;
  if (!readonly) reads_.ForgetReads();
  if (!readonly || st->writes_unknown) NoteWrites(st->writes, st->writes_unknown);
  const int ncols = sqlite3_column_count(stmt);
  if (ncols == 0) {
    const int rc = StepAll(stmt);
    sqlite3_reset(stmt);
    sqlite3_clear_bindings(stmt);
    return rc == SQLITE_DONE || SetError(rc);
  }
  std::vector<int> column_map(static_cast<std::size_t>(ncols), -1);
  for (int i = 0; i < ncols; ++i) {
    if (table.def->positional) {
      column_map[static_cast<std::size_t>(i)] =
          i < static_cast<int>(table.def->columns.size()) ? i : -1;
    } else {
      const char* name = sqlite3_column_name(stmt, i);
      column_map[static_cast<std::size_t>(i)] = name ? table.def->ColumnIndex(name) : -1;
    }
  }
  if (cacheable) {
    const Kept kept = KeepRows(table, stmt, column_map, st->reads, std::move(cache_key));
    if (kept == Kept::kKept) return true;
    if (kept == Kept::kFailed) return false;
  }
  SqliteCursor& c = cursors_[table.def];
  c.stmt = stmt;
  c.owner = st;
  ++st->in_use;
  c.column_map = std::move(column_map);
  if (on_snap) {
    c.on_snap = true;
    c.values = std::move(values);
  }
  // Step the first row now, so that an error shows before the caller's
  // error report rather than at the first fetch.
  const int rc = sqlite3_step(stmt);
  if (rc == SQLITE_ROW) {
    c.has_row = true;
    c.done = false;
    return true;
  }
  c.has_row = false;
  c.done = true;
  if (rc == SQLITE_DONE) return true;
  SetError(rc, stmt);
  CloseCursor(table.def);
  return false;
}

bool SqliteDatabase::Fetch(const TableRef& table) {
  auto it = cursors_.find(table.def);
  if (it == cursors_.end() || it->second.done) return false;
  SqliteCursor& c = it->second;
  if (c.cached) {
    if (c.next >= c.cached->images.size()) {
      if (!c.failure.ok()) error_ = c.failure;
      CloseCursor(table.def);
      return false;
    }
    fetch_altered_ = AlteredText{};
    for (const auto& [row, how] : c.cached->altered) {
      if (row == c.next) fetch_altered_ = how;
    }
    CopyMapped(c.column_map, c.cached->images[c.next++], table);
    return true;
  }
  if (!c.on_snap && !Settle()) {
    CloseCursor(table.def);
    return false;
  }
  if (!c.has_row) {
    const int rc = sqlite3_step(c.stmt);
    if (rc != SQLITE_ROW) {
      if (rc != SQLITE_DONE) SetError(rc, c.stmt);
      CloseCursor(table.def);
      return false;
    }
  }
  c.has_row = false;
  ++c.delivered;
  CopyRow(c.stmt, c.column_map, table, &fetch_altered_);
  return true;
}

ReadStatus SqliteDatabase::Get(const TableRef& table, const KeyDesc& key, int ncols) {
  ClearError();
  if (Refused()) return ReadStatus::kFailed;
  const int n = ncols < 0 || ncols > static_cast<int>(key.columns.size())
                    ? static_cast<int>(key.columns.size())
                    : ncols;
  const std::string id = "get:" + table.def->name + ":" + key.name + ":" + std::to_string(n);
  const auto build = [&] { return KeyedReadSql(*table.def, key, n); };
  sqlite3_stmt* stmt = OnSnapshot(table.def->name) ? snap_.Fixed(id, build) : nullptr;
  if (stmt == nullptr) {
    if (!Settle()) return ReadStatus::kFailed;
    stmt = Fixed(id, build);
  }
  if (stmt == nullptr) return ReadStatus::kFailed;
  // The same keyed read in this transaction, of a table it has not
  // written, finds the same row.
  std::string cache_key;
  const bool cache = Caching(table.def);
  if (cache) {
    cache_key = id;
    for (int i = 0; i < n; ++i) {
      const ColumnDesc& c =
          table.def->columns[static_cast<std::size_t>(key.columns[static_cast<std::size_t>(i)])];
      ReadCachePolicy::AddToKey(cache_key, std::string_view(ColumnPtr(table, c), ColumnBytes(c)));
    }
    if (const CachedGet* hit = reads_.FindGet(table.def, cache_key)) {
      if (!hit->found) return ReadStatus::kNotFound;
      CopyMapped(select_maps_.at(table.def), hit->image, table);
      return ReadStatus::kFound;
    }
  }
  for (int i = 0; i < n; ++i) {
    Bind(stmt, i + 1, table,
         table.def->columns[static_cast<std::size_t>(key.columns[static_cast<std::size_t>(i)])]);
  }
  const int rc = sqlite3_step(stmt);
  bool found = false;
  bool failed = false;
  if (rc == SQLITE_ROW) {
    CopyRow(stmt, TableColumnMap(table.def, stmt), table, nullptr);
    found = true;
  } else if (rc != SQLITE_DONE) {
    SetError(rc, stmt);
    failed = true;
  }
  sqlite3_reset(stmt);
  if (cache && !failed) {
    reads_.KeepGet(table.def, std::move(cache_key),
                   CachedGet{found, found ? std::string(static_cast<const char*>(table.record),
                                                        table.def->record_size)
                                          : std::string()});
  }
  if (failed) return ReadStatus::kFailed;
  return found ? ReadStatus::kFound : ReadStatus::kNotFound;
}

bool SqliteDatabase::Insert(const TableRef& table) {
  ClearError();
  if (Refused()) return false;
  if (queue_failed_) {
    error_ = queue_error_;
    return false;
  }
  // Found by the table rather than by its name: this runs for every row.
  sqlite3_stmt*& by_table = inserts_[table.def];
  const bool queued = Queueing();
  // Preparing the statement, and the first write of a table (which may
  // carry a result being read over to this connection), use the
  // connection.
  const bool first = by_table == nullptr || !policy_.Written(table.def);
  if ((first || !queued) && !Settle()) return false;
  if (by_table == nullptr) {
    by_table = Fixed("ins:" + table.def->name, [&] { return InsertRowSql(*table.def); });
  }
  sqlite3_stmt* stmt = by_table;
  if (stmt == nullptr) return false;
  Wrote(table.def);
  if (queued) {
    queue_.Add(stmt, table);
    return true;
  }
  // Nothing is queued (Settle above): the binder is this thread's.
  binder_.Bind(stmt, *table.def, static_cast<const char*>(table.record));
  const int rc = sqlite3_step(stmt);
  // Every parameter is bound again, or still holds the same value, before
  // the next step, so the bindings need no clearing.
  sqlite3_reset(stmt);
  return rc == SQLITE_DONE || SetError(rc);
}

bool SqliteDatabase::DeleteCurrent(const TableRef& table) {
  ClearError();
  if (Refused() || !Settle()) return false;
  const KeyDesc* unique = nullptr;
  for (const KeyDesc& k : table.def->keys) {
    if (k.unique) {
      unique = &k;
      break;
    }
  }
  std::vector<int> cols;
  if (unique != nullptr) {
    cols = unique->columns;
  } else {
    for (std::size_t i = 0; i < table.def->columns.size(); ++i) cols.push_back(static_cast<int>(i));
  }
  sqlite3_stmt* stmt = Fixed("del:" + table.def->name,
                             [&] { return DeleteRowSql(*table.def, cols, unique != nullptr); });
  if (stmt == nullptr) return false;
  Wrote(table.def);
  for (std::size_t i = 0; i < cols.size(); ++i) {
    Bind(stmt, static_cast<int>(i + 1), table, table.def->columns[static_cast<std::size_t>(cols[i])]);
  }
  const int rc = sqlite3_step(stmt);
  // Every parameter is bound again before the next step, so the bindings
  // need no clearing (clearing frees and reallocates every text).
  sqlite3_reset(stmt);
  return rc == SQLITE_DONE || SetError(rc);
}

int64_t SqliteDatabase::Count(const TableDef& table) {
  ClearError();
  if (Refused() || !Settle()) return 0;
  sqlite3_stmt* stmt =
      Fixed("count:" + table.name, [&] { return "SELECT COUNT(*) FROM " + table.name; });
  if (stmt == nullptr) return 0;
  int64_t n = 0;
  const int rc = sqlite3_step(stmt);
  if (rc == SQLITE_ROW) {
    n = sqlite3_column_int64(stmt, 0);
  } else {
    SetError(rc);
  }
  sqlite3_reset(stmt);
  return n;
}

int64_t SqliteDatabase::Execute(std::string_view sql) {
  ClearError();
  if (Refused() || !Settle()) return -1;
  reads_.ForgetReads();
  const std::string text = ToDb(sql);
  if (snap_.active()) NoteWritesOf(text);
  char* msg = nullptr;
  const int before = sqlite3_total_changes(db_);
  const int rc = sqlite3_exec(db_, text.c_str(), nullptr, nullptr, &msg);
  sqlite3_free(msg);
  if (rc != SQLITE_OK) {
    SetError(rc);
    return -1;
  }
  return sqlite3_total_changes(db_) - before;
}

std::vector<std::string> SqliteDatabase::ColumnNames(std::string_view table) {
  std::vector<std::string> names;
  if (!Settle()) return names;
  sqlite3_stmt* stmt = nullptr;
  const std::string sql = "PRAGMA table_info(" + std::string(table) + ")";
  if (sqlite3_prepare_v2(db_, sql.c_str(), -1, &stmt, nullptr) != SQLITE_OK) {
    SetError(sqlite3_errcode(db_));
    return names;
  }
  while (sqlite3_step(stmt) == SQLITE_ROW) {
    const auto* n = reinterpret_cast<const char*>(sqlite3_column_text(stmt, 1));
    if (n) names.emplace_back(n);
  }
  sqlite3_finalize(stmt);
  return names;
}

bool SqliteDatabase::Begin() {
  // Inside a transaction, BEGIN fails below (once the rows queued are
  // stepped) and the transaction goes on.
  if (!InTransaction()) ForgetQueue();
  fatal_ = DbError{};
  transaction_lost_ = false;
  // A result left half read keeps an old read snapshot open, and a writer
  // cannot then wait for another to finish: it would fail at once.
  CloseAllCursors();
  EndSnapshot();
  EndReads();
  // A commit does not copy the transaction's pages into the database file
  // (the checkpoint) itself: that is left to after it, to the start of the
  // connection's next transaction, a write outside one, or closing the
  // connection, so that a run is stored (and its lock released) without
  // waiting for it. Readers read the committed pages from the write-ahead
  // log meanwhile.
  if (checkpoint_owed_) {
    sqlite3_wal_checkpoint_v2(db_, nullptr, SQLITE_CHECKPOINT_PASSIVE, nullptr, nullptr);
    checkpoint_owed_ = false;
  }
  sqlite3_wal_autocheckpoint(db_, 0);
  in_transaction_ = Execute("BEGIN IMMEDIATE") >= 0;
  if (in_transaction_) StartSnapshot();
  return in_transaction_;
}

bool SqliteDatabase::Commit() {
  // A queued row that was not stored: committing the rest would store a
  // partial transaction as a whole one.
  if ((!Settle() || queue_failed_ || queue_.refused_rows() > 0) && in_transaction_) {
    DbError failed = queue_error_;
    if (!queue_failed_) {
      failed.code = SQLITE_CONSTRAINT_UNIQUE;
      failed.text = sqlite3_errstr(SQLITE_CONSTRAINT);
      failed.message = RefusedRowsMessage(queue_.refused_rows(), queue_.refused_table());
    } else {
      failed.message += "; the transaction was rolled back";
    }
    Rollback();
    error_ = failed;
    return false;
  }
  ForgetQueue();
  CloseAllCursors();
  EndSnapshot();
  EndReads();
  const bool ok = Execute("COMMIT") >= 0;
  sqlite3_wal_autocheckpoint(db_, kAutoCheckpointPages);
  if (ok) checkpoint_owed_ = true;
  // A commit that failed and left no transaction open has ended it: what
  // the caller runs next is no part of it.
  if (ok || sqlite3_get_autocommit(db_)) {
    in_transaction_ = false;
    transaction_lost_ = false;
  }
  return ok;
}

bool SqliteDatabase::Rollback() {
  ForgetQueue();
  CloseAllCursors();
  EndSnapshot();
  EndReads();
  sqlite3_wal_autocheckpoint(db_, kAutoCheckpointPages);
  in_transaction_ = false;
  if (transaction_lost_) {
    transaction_lost_ = false;  // SQLite has rolled it back already
    return true;
  }
  if (sqlite3_get_autocommit(db_)) return true;
  return Execute("ROLLBACK") >= 0;
}

bool SqliteDatabase::SetError(int rc, int code, const std::string& message) {
  DescribeSqliteError(error_, rc, code, message, !Autocommit());
  if (error_.fatal && !fatal_.fatal) fatal_ = error_;
  if (in_transaction_ && Autocommit()) {
    // SQLite rolled the whole transaction back (it does so after an I/O
    // error, a full disk or a lack of memory).
    transaction_lost_ = true;
    error_.fatal = true;
    if (!fatal_.fatal) fatal_ = error_;
  }
  return false;
}

bool SqliteDatabase::Settle() {
  if (queue_.Settle() || queue_failed_) return true;
  queue_failed_ = true;
  SetError(queue_.failure_rc(), queue_.failure_code(), queue_.failure_message());
  // The row's work is lost, whatever the error: the transaction is not
  // what its caller built.
  error_.fatal = true;
  if (!fatal_.fatal) fatal_ = error_;
  queue_error_ = error_;
  return false;
}

void SqliteDatabase::ForgetQueue() {
  queue_.Discard();
  queue_failed_ = false;
  queue_error_ = DbError{};
}

bool SqliteDatabase::Refused() {
  if (!transaction_lost_) return false;
  error_ = fatal_;
  return true;
}

void SqliteDatabase::SetErrorText(const std::string& text, const std::string& message) {
  error_.code = SQLITE_ERROR;
  error_.text = text;
  error_.message = message;
}

Statement* SqliteDatabase::PrepareText(const std::string& text) {
  if (Statement* cached = statements_.Find(text)) return cached;
  if (!Settle()) return nullptr;
  PrepareFailure failure;
  Statement* st = statements_.Add(text, &failure);
  if (st != nullptr) return st;
  if (failure.why != nullptr) {
    SetErrorText("SQL logic error", failure.why);
  } else {
    SetError(failure.rc);
  }
  return nullptr;
}

const std::vector<int>& SqliteDatabase::TableColumnMap(const TableDef* def, sqlite3_stmt* stmt) {
  auto it = select_maps_.find(def);
  if (it != select_maps_.end()) return it->second;
  return select_maps_[def] = ColumnMapByName(*def, stmt);
}

void SqliteDatabase::CloseCursor(const TableDef* def) {
  auto it = cursors_.find(def);
  if (it == cursors_.end()) return;
  SqliteCursor& c = it->second;
  if (c.stmt) {
    if (!c.on_snap) queue_.Settle();  // a failure shows at the next Settle
    sqlite3_reset(c.stmt);
    sqlite3_clear_bindings(c.stmt);
  }
  if (c.owner) --c.owner->in_use;
  c = SqliteCursor{};
}

SqliteDatabase::Kept SqliteDatabase::KeepRows(const TableRef& table, sqlite3_stmt* stmt, const std::vector<int>& column_map,
              const TableDef* reads, std::string key) {
  auto rows = std::make_shared<CachedRows>();
  rows->column_map = column_map;
  std::size_t bytes = key.size();
  const int rc = ReadWhole(stmt, *table.def, *rows, &bytes);
  if (rc == SQLITE_ROW) {
    sqlite3_reset(stmt);
    return Kept::kTooLarge;
  }
  DbError failure;
  if (rc != SQLITE_DONE) {
    SetError(rc, stmt);
    failure = error_;
  }
  sqlite3_reset(stmt);
  sqlite3_clear_bindings(stmt);
  if (!failure.ok() && rows->images.empty()) return Kept::kFailed;
  if (failure.ok()) {
    reads_.KeepRows(reads, std::move(key), rows, bytes);
  }
  error_ = DbError{};
  SqliteCursor& c = cursors_[table.def];
  c.cached = std::move(rows);
  c.column_map = column_map;
  c.next = 0;
  c.done = false;
  c.failure = failure;
  return Kept::kKept;
}

void SqliteDatabase::CloseAllCursors() {
  std::vector<const TableDef*> defs;
  for (auto& [def, c] : cursors_) defs.push_back(def);
  for (const TableDef* d : defs) CloseCursor(d);
}

int SqliteDatabase::StepAll(sqlite3_stmt* stmt) {
  int rc;
  while ((rc = sqlite3_step(stmt)) == SQLITE_ROW) {
  }
  return rc;
}

const SqlDialect& SqliteDatabase::Dialect() const {
  static constexpr SqlDialect kDialect{
      "", "TEXT COLLATE NOCASE", "REAL", "TEXT", "INTEGER PRIMARY KEY AUTOINCREMENT", "BINARY",
      ""};
  return kDialect;
}

std::unique_ptr<Database> MakeSqliteDatabase(sqlite3* db, const OpenOptions& options,
                                             std::string snapshot_path) {
  return std::make_unique<SqliteDatabase>(db, options, std::move(snapshot_path));
}

}  // namespace ppto
