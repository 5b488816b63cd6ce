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
// ledger, the snapshot and the log). The memory they take is bounded.
#include <sqlite3.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <chrono>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <thread>
#include <unordered_map>
#include <unordered_set>

#include "data/database.h"
#include "data/lru_cache.h"
#include "data/sql_text.h"
#include "data/tables.h"

namespace ppto {
namespace {

constexpr std::size_t kCacheCapacity = 256;
// Read results kept inside one transaction: at most this many bytes of rows
// and keys, counting what each kept result costs besides (then all are
// forgotten and kept anew), and results of at most this many rows.
constexpr std::size_t kMaxCachedBytes = std::size_t{4} << 20;
constexpr std::size_t kCachedEntryOverhead = 160;
constexpr std::size_t kMaxCachedRows = 500;
// SQLite's own number of WAL pages after which a commit checkpoints.
constexpr int kAutoCheckpointPages = 1000;

struct Statement {
  sqlite3_stmt* stmt = nullptr;
  int in_use = 0;  // cursors currently reading from it
  // The one engine table a read-only statement reads, when it reads one and
  // calls only functions whose result depends on their arguments alone;
  // nullptr otherwise. Only such reads are answered from memory.
  const TableDef* reads = nullptr;
};

// A result kept in memory: each row as the record image the result left in
// a buffer of the table it was read into (only the mapped columns count).
struct CachedRows {
  std::vector<int> column_map;
  std::vector<std::string> images;
};

// A keyed read kept in memory: whether a row was found and the record then.
struct CachedGet {
  bool found = false;
  std::string image;
};

class SqliteDatabase;

struct Cursor {
  sqlite3_stmt* stmt = nullptr;
  Statement* owner = nullptr;
  std::vector<int> column_map;  // result column -> table column (-1: none)
  bool has_row = false;         // a stepped row waits to be copied
  bool done = true;
  // Rows answered from memory instead of a statement (stmt is then null).
  std::shared_ptr<const CachedRows> cached;
  std::size_t next = 0;
  DbError failure;  // shown after the cached rows (a row that failed to read)
};

// Bytes a column takes in its record.
std::size_t ColumnBytes(const ColumnDesc& c) {
  switch (c.kind) {
    case ColumnKind::kText: return static_cast<std::size_t>(c.width);
    case ColumnKind::kWhole: return sizeof(int32_t);
    case ColumnKind::kByte: return sizeof(uint8_t);
    case ColumnKind::kSerial: return sizeof(int64_t);
    case ColumnKind::kReal: return sizeof(double);
    case ColumnKind::kDate: return sizeof(Day);
  }
  return 0;
}

// Copies the columns of `map` (result column -> table column) from a record
// image into the table's buffer.
void CopyMapped(const std::vector<int>& map, const std::string& image, const TableRef& table) {
  for (const int col : map) {
    if (col < 0) continue;
    const ColumnDesc& c = table.def->columns[static_cast<std::size_t>(col)];
    std::memcpy(ColumnPtr(table, c), image.data() + c.offset, ColumnBytes(c));
  }
}

// Functions of the SQL the engine builds whose result depends on their
// arguments alone, so that a read calling them may be answered from memory.
bool IsPlainFunction(const char* name) {
  static constexpr const char* kPlain[] = {
      "sum",    "count", "min",   "max",    "avg",  "total", "upper",  "lower", "substr",
      "substring", "trim", "ltrim", "rtrim", "length", "abs", "round", "coalesce", "ifnull",
      "nullif", "cast",  "like",  "replace", "instr", "iif"};
  if (name == nullptr) return false;
  for (const char* p : kPlain) {
    if (sqlite3_stricmp(p, name) == 0) return true;
  }
  return false;
}

// What the authorizer learns of a statement while it is prepared.
struct ReadScan {
  std::string table;  // the one table read (empty: none yet)
  bool plain = true;  // one table, plain functions, nothing but reads
};

int ScanAuthorizer(void* ctx, int action, const char* a, const char* b, const char*,
                   const char*) {
  auto* scan = static_cast<ReadScan*>(ctx);
  switch (action) {
    case SQLITE_SELECT: break;
    case SQLITE_READ:
      // A read of a second table, or of no named one, is not plain.
      if (a != nullptr && scan->table.empty()) {
        scan->table = a;
      } else if (a == nullptr || sqlite3_stricmp(scan->table.c_str(), a) != 0) {
        scan->plain = false;
      }
      break;
    case SQLITE_FUNCTION:  // `b` is the function's name
      if (!IsPlainFunction(b)) scan->plain = false;
      break;
    default: scan->plain = false;
  }
  return SQLITE_OK;
}

std::string ToDb(std::string_view cp1252) { return Cp1252ToUtf8(cp1252); }

// 'YYYY-MM-DD' into `out` (at least 11 bytes); returns its length. The
// common four-digit years are written by hand: dates are bound on every row.
int IsoDate(Day d, char* out) {
  const YearMonthDay ymd = YmdFromDay(d);
  if (ymd.year < 1000 || ymd.year > 9999) {
    const std::string iso = FormatIsoDate(d);
    std::memcpy(out, iso.data(), iso.size());
    return static_cast<int>(iso.size());
  }
  const int parts[3] = {ymd.year, ymd.month, ymd.day};
  std::snprintf(out, 11, "%04d-%02d-%02d", parts[0], parts[1], parts[2]);
  return 10;
}

// True when every byte is printable-or-control ASCII other than NUL: such a
// text is the same in Windows-1252 and UTF-8.
bool IsPlainAscii(std::string_view s) {
  for (char c : s) {
    if (c == '\0' || (static_cast<unsigned char>(c) & 0x80) != 0) return false;
  }
  return true;
}

// A stored text never holds a NUL byte (a server database cannot hold one,
// and statement literals drop them), so values compare the same whichever way
// they reach the database.
std::string ToDbText(std::string_view cp1252) {
  std::string out = Cp1252ToUtf8(cp1252);
  out.erase(std::remove(out.begin(), out.end(), '\0'), out.end());
  return out;
}

class SqliteDatabase final : public Database {
 public:
  SqliteDatabase(sqlite3* db, const OpenOptions& options) : db_(db), options_(options) {
    sqlite3_busy_handler(db_, &SqliteDatabase::BusyHandler, this);
  }

  ~SqliteDatabase() override {
    for (auto& [def, cursor] : cursors_) (void)cursor;
    cursors_.clear();
    cache_.ForEach([](Statement& st) { sqlite3_finalize(st.stmt); });
    for (auto& [k, st] : fixed_) sqlite3_finalize(st);
    sqlite3_close_v2(db_);
  }

  bool Send(const TableRef& table, std::string_view sql) override {
    CloseCursor(table.def);
    ClearError();
    if (Refused()) return false;
    ParameterizedSql p = LiftLiterals(sql);
    Statement* st = Prepare(p.text);
    if (st == nullptr) return false;
    sqlite3_stmt* stmt = st->stmt;
    // A read of one table this transaction has not written gives the same
    // rows as the last time.
    std::string cache_key;
    const bool cacheable = st->reads != nullptr && Caching(st->reads);
    if (cacheable) {
      cache_key = table.def->name;
      cache_key += '\x1f';
      cache_key += p.text;
      for (const std::string& v : p.values) {
        cache_key += '\x1f';
        cache_key += v;
      }
      auto& cache = select_cache_[st->reads];
      auto hit = cache.find(cache_key);
      if (hit != cache.end()) {
        Cursor& c = cursors_[table.def];
        c.cached = hit->second;
        c.column_map = c.cached->column_map;
        c.next = 0;
        c.done = false;
        return true;
      }
    }
    for (std::size_t i = 0; i < p.values.size(); ++i) {
      const std::string v = ToDb(p.values[i]);
      sqlite3_bind_text(stmt, static_cast<int>(i + 1), v.data(), static_cast<int>(v.size()),
                        SQLITE_TRANSIENT);
    }
    // A statement that writes may change what any kept read would return.
    if (!sqlite3_stmt_readonly(stmt)) ForgetReads();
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
    Cursor& c = cursors_[table.def];
    c.stmt = stmt;
    c.owner = st;
    ++st->in_use;
    c.column_map = std::move(column_map);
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
    SetError(rc);
    CloseCursor(table.def);
    return false;
  }

  bool Fetch(const TableRef& table) override {
    auto it = cursors_.find(table.def);
    if (it == cursors_.end() || it->second.done) return false;
    Cursor& c = it->second;
    if (c.cached) {
      if (c.next >= c.cached->images.size()) {
        if (!c.failure.ok()) error_ = c.failure;
        CloseCursor(table.def);
        return false;
      }
      CopyMapped(c.column_map, c.cached->images[c.next++], table);
      return true;
    }
    if (!c.has_row) {
      const int rc = sqlite3_step(c.stmt);
      if (rc != SQLITE_ROW) {
        if (rc != SQLITE_DONE) SetError(rc);
        CloseCursor(table.def);
        return false;
      }
    }
    c.has_row = false;
    CopyRow(c.stmt, c.column_map, table);
    return true;
  }

  bool Get(const TableRef& table, const KeyDesc& key, int ncols) override {
    ClearError();
    if (Refused()) return false;
    const int n = ncols < 0 || ncols > static_cast<int>(key.columns.size())
                      ? static_cast<int>(key.columns.size())
                      : ncols;
    const std::string id = "get:" + table.def->name + ":" + key.name + ":" + std::to_string(n);
    sqlite3_stmt* stmt = Fixed(id, [&] {
      std::string sql = "SELECT * FROM " + table.def->name + " WHERE ";
      for (int i = 0; i < n; ++i) {
        if (i) sql += " AND ";
        sql += table.def->columns[static_cast<std::size_t>(key.columns[static_cast<std::size_t>(i)])]
                   .name +
               " = ?";
      }
      sql += " ORDER BY ";
      for (std::size_t i = 0; i < key.columns.size(); ++i) {
        if (i) sql += ",";
        sql += table.def->columns[static_cast<std::size_t>(key.columns[i])].name;
      }
      sql += " LIMIT 1";
      return sql;
    });
    if (stmt == nullptr) return false;
    // The same keyed read in this transaction, of a table it has not
    // written, finds the same row.
    std::string cache_key;
    std::unordered_map<std::string, CachedGet>* cache = nullptr;
    if (Caching(table.def)) {
      cache_key = id;
      for (int i = 0; i < n; ++i) {
        const ColumnDesc& c =
            table.def->columns[static_cast<std::size_t>(key.columns[static_cast<std::size_t>(i)])];
        cache_key += '\x1f';
        cache_key.append(ColumnPtr(table, c), ColumnBytes(c));
      }
      cache = &get_cache_[table.def];
      auto hit = cache->find(cache_key);
      if (hit != cache->end()) {
        if (!hit->second.found) return false;
        CopyMapped(select_maps_.at(table.def), hit->second.image, table);
        return true;
      }
    }
    for (int i = 0; i < n; ++i) {
      Bind(stmt, i + 1, table,
           table.def->columns[static_cast<std::size_t>(key.columns[static_cast<std::size_t>(i)])]);
    }
    const int rc = sqlite3_step(stmt);
    bool found = false;
    if (rc == SQLITE_ROW) {
      CopyRow(stmt, TableColumnMap(table.def, stmt), table);
      found = true;
    } else if (rc != SQLITE_DONE) {
      SetError(rc);
      cache = nullptr;
    }
    sqlite3_reset(stmt);
    if (cache != nullptr) {
      CachedGet kept{found, found ? std::string(static_cast<const char*>(table.record),
                                                table.def->record_size)
                                  : std::string()};
      if (!Account(cache_key.size() + kept.image.size())) cache = &get_cache_[table.def];
      cache->emplace(std::move(cache_key), std::move(kept));
    }
    return found;
  }

  bool Insert(const TableRef& table) override {
    ClearError();
    if (Refused()) return false;
    // Found by the table rather than by its name: this runs for every row.
    sqlite3_stmt*& by_table = inserts_[table.def];
    if (by_table == nullptr) by_table = Fixed("ins:" + table.def->name, [&] {
      std::string cols, marks;
      for (const ColumnDesc& c : table.def->columns) {
        if (c.kind == ColumnKind::kSerial) continue;
        if (!cols.empty()) {
          cols += ",";
          marks += ",";
        }
        cols += c.name;
        marks += "?";
      }
      return "INSERT INTO " + table.def->name + " (" + cols + ") VALUES (" + marks + ")";
    });
    sqlite3_stmt* stmt = by_table;
    if (stmt == nullptr) return false;
    Wrote(table.def);
    // Bindings survive a reset: a column whose bytes in the same buffer are
    // those of the last row inserted keeps its binding (a text bound in
    // place still points at the same bytes). Most of a ledger row is the
    // employee's and the period's, the same for many rows in a row.
    BoundRow& last = bound_[stmt];
    const bool same_buffer =
        last.record == table.record && last.image.size() == table.def->record_size;
    const char* before = last.image.data();
    int i = 0;
    for (const ColumnDesc& c : table.def->columns) {
      if (c.kind == ColumnKind::kSerial) continue;
      ++i;
      if (same_buffer &&
          std::memcmp(ColumnPtr(table, c), before + c.offset, ColumnBytes(c)) == 0) {
        continue;
      }
      Bind(stmt, i, table, c);
    }
    last.record = table.record;
    last.image.assign(static_cast<const char*>(table.record), table.def->record_size);
    const int rc = sqlite3_step(stmt);
    // Every parameter is bound again, or still holds the same value, before
    // the next step, so the bindings need no clearing.
    sqlite3_reset(stmt);
    return rc == SQLITE_DONE || SetError(rc);
  }

  bool DeleteCurrent(const TableRef& table) override {
    ClearError();
    if (Refused()) return false;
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
    sqlite3_stmt* stmt = Fixed("del:" + table.def->name, [&] {
      std::string sql = "DELETE FROM " + table.def->name + " WHERE ";
      if (unique == nullptr) sql += "rowid IN (SELECT rowid FROM " + table.def->name + " WHERE ";
      for (std::size_t i = 0; i < cols.size(); ++i) {
        if (i) sql += " AND ";
        sql += table.def->columns[static_cast<std::size_t>(cols[i])].name + " IS ?";
      }
      if (unique == nullptr) sql += " LIMIT 1)";
      return sql;
    });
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

  int64_t Count(const TableDef& table) override {
    ClearError();
    if (Refused()) return 0;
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

  int64_t Execute(std::string_view sql) override {
    ClearError();
    if (Refused()) return -1;
    ForgetReads();
    const std::string text = ToDb(sql);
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

  std::vector<std::string> ColumnNames(std::string_view table) override {
    std::vector<std::string> names;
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

  const DbError& LastError() const override { return error_; }
  bool LastErrorIsDuplicate() const override {
    return error_.code == SQLITE_CONSTRAINT_UNIQUE || error_.code == SQLITE_CONSTRAINT_PRIMARYKEY;
  }

  const DbError* FatalError() const override { return fatal_.fatal ? &fatal_ : nullptr; }

  bool Begin() override {
    fatal_ = DbError{};
    transaction_lost_ = false;
    // A result left half read keeps an old read snapshot open, and a writer
    // cannot then wait for another to finish: it would fail at once.
    CloseAllCursors();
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
    return in_transaction_;
  }
  bool Commit() override {
    CloseAllCursors();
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
  bool Rollback() override {
    CloseAllCursors();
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
  // A transaction SQLite ended by itself is still the caller's until the
  // caller rolls it back.
  bool InTransaction() const override {
    return transaction_lost_ || sqlite3_get_autocommit(db_) == 0;
  }
  std::string_view Backend() const override { return "sqlite"; }

  // SQLite's own conversion, which keeps 15 significant digits.
  std::string RealAsText(double v) override {
    sqlite3_stmt* stmt = Fixed("real-as-text", [] { return std::string("SELECT ?1"); });
    std::string text;
    if (stmt == nullptr) return text;
    sqlite3_bind_double(stmt, 1, v);
    if (sqlite3_step(stmt) == SQLITE_ROW) {
      const auto* t = reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0));
      if (t != nullptr) text.assign(t, static_cast<std::size_t>(sqlite3_column_bytes(stmt, 0)));
    }
    sqlite3_reset(stmt);
    return text;
  }

 private:
  static int BusyHandler(void* ctx, int attempt) {
    auto* self = static_cast<SqliteDatabase*>(ctx);
    if (attempt == 0) {
      self->wait_started_ = std::chrono::steady_clock::now();
      if (self->options_.on_wait) self->options_.on_wait(self->options_.on_wait_ctx);
    }
    const auto waited = std::chrono::steady_clock::now() - self->wait_started_;
    if (self->options_.busy_timeout_ms >= 0 &&
        waited >= std::chrono::milliseconds(self->options_.busy_timeout_ms)) {
      return 0;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(attempt < 10 ? 2 : 20));
    return 1;
  }

  void ClearError() { error_ = DbError{}; }

  // Always returns false, so that `return ok || SetError(rc)` reads well.
  bool SetError(int rc) {
    error_.code = sqlite3_extended_errcode(db_);
    if (error_.code == 0) error_.code = rc;
    error_.text = sqlite3_errstr(rc);
    error_.message = Utf8ToCp1252(sqlite3_errmsg(db_));
    switch (error_.code & 0xFF) {
      case SQLITE_FULL:
      case SQLITE_IOERR:
      case SQLITE_CORRUPT:
      case SQLITE_NOTADB:
      case SQLITE_NOMEM:
      case SQLITE_READONLY:
      case SQLITE_CANTOPEN:
        error_.fatal = true;
        if (!fatal_.fatal) fatal_ = error_;
        break;
      case SQLITE_BUSY:
      case SQLITE_LOCKED:
        // Another writer held the database longer than the wait allowed.
        error_.locked = true;
        // Inside a transaction the statement's work is lost: fatal.
        if (!sqlite3_get_autocommit(db_)) {
          error_.fatal = true;
          if (!fatal_.fatal) fatal_ = error_;
        }
        break;
      default: break;
    }
    if (in_transaction_ && sqlite3_get_autocommit(db_)) {
      // SQLite rolled the whole transaction back (it does so after an I/O
      // error, a full disk or a lack of memory).
      transaction_lost_ = true;
      error_.fatal = true;
      if (!fatal_.fatal) fatal_ = error_;
    }
    return false;
  }

  // True, with the error that ended it, while the caller's transaction is
  // lost: a statement run then would be committed on its own, beside the
  // earlier rows the rollback brought back, and the caller's later rollback
  // could not take it away.
  bool Refused() {
    if (!transaction_lost_) return false;
    error_ = fatal_;
    return true;
  }

  void SetErrorText(const std::string& text, const std::string& message) {
    error_.code = SQLITE_ERROR;
    error_.text = text;
    error_.message = message;
  }

  Statement* Prepare(const std::string& text) {
    if (Statement* cached = cache_.Find(text)) return cached;
    if (cache_.Full()) Evict();
    const std::string utf8 = ToDb(text);
    sqlite3_stmt* stmt = nullptr;
    const char* tail = nullptr;
    ReadScan scan;
    sqlite3_set_authorizer(db_, &ScanAuthorizer, &scan);
    const int rc = sqlite3_prepare_v2(db_, utf8.c_str(), static_cast<int>(utf8.size()), &stmt, &tail);
    sqlite3_set_authorizer(db_, nullptr, nullptr);
    if (rc != SQLITE_OK) {
      SetError(rc);
      return nullptr;
    }
    if (stmt == nullptr) {
      SetErrorText("SQL logic error", "empty statement");
      return nullptr;
    }
    // One statement per send: anything after it would run unseen.
    for (const char* p = tail; p && *p; ++p) {
      if (*p != ' ' && *p != '\n' && *p != '\t' && *p != '\r' && *p != ';') {
        sqlite3_finalize(stmt);
        SetErrorText("SQL logic error", "more than one statement in one send");
        return nullptr;
      }
    }
    const TableDef* reads = scan.plain && !scan.table.empty() && sqlite3_stmt_readonly(stmt)
                                ? FindTable(scan.table)
                                : nullptr;
    return cache_.Add(text, Statement{stmt, 0, reads});
  }

  void Evict() {
    // Drop the least recently used half that no cursor is reading from.
    cache_.DropHalf([](const Statement& st) { return st.in_use != 0; },
                    [](Statement& st) { sqlite3_finalize(st.stmt); });
  }

  template <class Build>
  sqlite3_stmt* Fixed(const std::string& id, Build build) {
    auto it = fixed_.find(id);
    if (it != fixed_.end()) return it->second;
    const std::string sql = build();
    sqlite3_stmt* stmt = nullptr;
    const int rc = sqlite3_prepare_v2(db_, sql.c_str(), -1, &stmt, nullptr);
    if (rc != SQLITE_OK) {
      SetError(rc);
      return nullptr;
    }
    fixed_[id] = stmt;
    return stmt;
  }

  const std::vector<int>& TableColumnMap(const TableDef* def, sqlite3_stmt* stmt) {
    auto it = select_maps_.find(def);
    if (it != select_maps_.end()) return it->second;
    const int ncols = sqlite3_column_count(stmt);
    std::vector<int> map(static_cast<std::size_t>(ncols), -1);
    for (int i = 0; i < ncols; ++i) {
      const char* name = sqlite3_column_name(stmt, i);
      map[static_cast<std::size_t>(i)] = name ? def->ColumnIndex(name) : -1;
    }
    return select_maps_[def] = std::move(map);
  }

  void CloseCursor(const TableDef* def) {
    auto it = cursors_.find(def);
    if (it == cursors_.end()) return;
    Cursor& c = it->second;
    if (c.stmt) {
      sqlite3_reset(c.stmt);
      sqlite3_clear_bindings(c.stmt);
    }
    if (c.owner) --c.owner->in_use;
    c = Cursor{};
  }

  // ---- reads answered from memory -------------------------------------------

  // Whether reads of `def` may be kept: inside a transaction that has not
  // written the table.
  bool Caching(const TableDef* def) const {
    return in_transaction_ && !transaction_lost_ && sqlite3_get_autocommit(db_) == 0 &&
           written_.count(def) == 0;
  }

  // The connection writes to `def`: what was kept of it is stale, and nothing
  // more of it is kept until the transaction ends.
  void Wrote(const TableDef* def) {
    if (def == last_written_) return;
    last_written_ = def;
    if (!written_.insert(def).second) return;
    get_cache_.erase(def);
    select_cache_.erase(def);
  }

  void ForgetReads() {
    get_cache_.clear();
    select_cache_.clear();
    cached_bytes_ = 0;
  }

  // At the end (and start) of a transaction.
  void EndReads() {
    ForgetReads();
    written_.clear();
    last_written_ = nullptr;
  }

  // Counts `bytes` more kept; false when that went over the bound and
  // everything kept so far was forgotten first.
  bool Account(std::size_t bytes) {
    bytes += kCachedEntryOverhead;
    cached_bytes_ += bytes;
    if (cached_bytes_ <= kMaxCachedBytes) return true;
    ForgetReads();
    cached_bytes_ = bytes;
    return false;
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
                const TableDef* reads, std::string key) {
    auto rows = std::make_shared<CachedRows>();
    rows->column_map = column_map;
    std::string scratch(table.def->record_size, '\0');
    const TableRef image{table.def, scratch.data()};
    std::size_t bytes = key.size();
    int rc;
    while ((rc = sqlite3_step(stmt)) == SQLITE_ROW && rows->images.size() < kMaxCachedRows) {
      CopyRow(stmt, column_map, image);
      rows->images.push_back(scratch);
      bytes += scratch.size();
    }
    if (rc == SQLITE_ROW) {
      sqlite3_reset(stmt);
      return Kept::kTooLarge;
    }
    DbError failure;
    if (rc != SQLITE_DONE) {
      SetError(rc);
      failure = error_;
    }
    sqlite3_reset(stmt);
    sqlite3_clear_bindings(stmt);
    if (!failure.ok() && rows->images.empty()) return Kept::kFailed;
    if (failure.ok()) {
      Account(bytes);
      select_cache_[reads].emplace(std::move(key), rows);
    }
    error_ = DbError{};
    Cursor& c = cursors_[table.def];
    c.cached = std::move(rows);
    c.column_map = column_map;
    c.next = 0;
    c.done = false;
    c.failure = failure;
    return Kept::kKept;
  }

  void CloseAllCursors() {
    std::vector<const TableDef*> defs;
    for (auto& [def, c] : cursors_) defs.push_back(def);
    for (const TableDef* d : defs) CloseCursor(d);
  }

  void Bind(sqlite3_stmt* stmt, int index, const TableRef& table, const ColumnDesc& c) {
    const char* p = ColumnPtr(table, c);
    switch (c.kind) {
      case ColumnKind::kText: {
        const std::string_view text =
            TrimRight(std::string_view(p, static_cast<std::size_t>(c.width)));
        if (IsPlainAscii(text)) {
          // Most codes and names: the bytes are their own UTF-8, bound in
          // place. The buffer does not change before the statement has run
          // (every caller steps right after binding).
          sqlite3_bind_text(stmt, index, text.data(), static_cast<int>(text.size()),
                            SQLITE_STATIC);
        } else {
          const std::string v = ToDbText(text);
          sqlite3_bind_text(stmt, index, v.data(), static_cast<int>(v.size()), SQLITE_TRANSIENT);
        }
        break;
      }
      case ColumnKind::kWhole:
        sqlite3_bind_int64(stmt, index, *reinterpret_cast<const int32_t*>(p));
        break;
      case ColumnKind::kByte:
        sqlite3_bind_int64(stmt, index, *reinterpret_cast<const uint8_t*>(p));
        break;
      case ColumnKind::kSerial:
        sqlite3_bind_int64(stmt, index, *reinterpret_cast<const int64_t*>(p));
        break;
      case ColumnKind::kReal:
        sqlite3_bind_double(stmt, index, *reinterpret_cast<const double*>(p));
        break;
      case ColumnKind::kDate: {
        const Day d = *reinterpret_cast<const Day*>(p);
        if (d.IsSet()) {
          char iso[16];
          const int n = IsoDate(d, iso);
          sqlite3_bind_text(stmt, index, iso, n, SQLITE_TRANSIENT);
        } else {
          sqlite3_bind_null(stmt, index);
        }
        break;
      }
    }
  }

  static void CopyRow(sqlite3_stmt* stmt, const std::vector<int>& map, const TableRef& table) {
    for (std::size_t i = 0; i < map.size(); ++i) {
      if (map[i] < 0) continue;
      const ColumnDesc& c = table.def->columns[static_cast<std::size_t>(map[i])];
      char* p = ColumnPtr(table, c);
      const int col = static_cast<int>(i);
      const int type = sqlite3_column_type(stmt, col);
      switch (c.kind) {
        case ColumnKind::kText: {
          std::string converted;
          std::string_view v;
          if (type != SQLITE_NULL) {
            const auto* t = reinterpret_cast<const char*>(sqlite3_column_text(stmt, col));
            v = std::string_view(t, static_cast<std::size_t>(sqlite3_column_bytes(stmt, col)));
            if (!IsPlainAscii(v)) {
              converted = Utf8ToCp1252(v);
              v = converted;
            }
          }
          const std::size_t w = static_cast<std::size_t>(c.width);
          const std::size_t n = v.size() < w ? v.size() : w;
          if (n > 0) std::memcpy(p, v.data(), n);
          std::memset(p + n, ' ', w - n);
          break;
        }
        case ColumnKind::kWhole: {
          const int64_t v = sqlite3_column_int64(stmt, col);
          *reinterpret_cast<int32_t*>(p) =
              v < INT32_MIN ? INT32_MIN : v > INT32_MAX ? INT32_MAX : static_cast<int32_t>(v);
          break;
        }
        case ColumnKind::kByte: {
          const int64_t v = sqlite3_column_int64(stmt, col);
          *reinterpret_cast<uint8_t*>(p) = static_cast<uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v);
          break;
        }
        case ColumnKind::kSerial:
          *reinterpret_cast<int64_t*>(p) = sqlite3_column_int64(stmt, col);
          break;
        case ColumnKind::kReal: {
          const double v = sqlite3_column_double(stmt, col);
          *reinterpret_cast<double*>(p) = std::isfinite(v) ? v : 0;
          break;
        }
        case ColumnKind::kDate: {
          Day d;
          if (type == SQLITE_TEXT) {
            const auto* t = reinterpret_cast<const char*>(sqlite3_column_text(stmt, col));
            const auto parsed = ParseIsoDate(t ? std::string_view(t) : std::string_view());
            if (parsed) d = *parsed;
          }
          *reinterpret_cast<Day*>(p) = d;
          break;
        }
      }
    }
  }

  static int StepAll(sqlite3_stmt* stmt) {
    int rc;
    while ((rc = sqlite3_step(stmt)) == SQLITE_ROW) {
    }
    return rc;
  }

  sqlite3* db_;
  OpenOptions options_;
  DbError error_;
  DbError fatal_;
  bool in_transaction_ = false;   // between Begin and its Commit or Rollback
  bool transaction_lost_ = false;  // ... and SQLite has rolled it back already
  std::chrono::steady_clock::time_point wait_started_;
  LruCache<Statement> cache_{kCacheCapacity};
  std::unordered_map<std::string, sqlite3_stmt*> fixed_;
  std::unordered_map<const TableDef*, Cursor> cursors_;
  std::unordered_map<const TableDef*, std::vector<int>> select_maps_;
  std::unordered_map<const TableDef*, sqlite3_stmt*> inserts_;  // in fixed_ too
  // What each fixed insert statement last had bound.
  struct BoundRow {
    const void* record = nullptr;
    std::string image;
  };
  std::unordered_map<sqlite3_stmt*, BoundRow> bound_;
  // Reads kept in this transaction, by the table read.
  std::unordered_map<const TableDef*, std::unordered_map<std::string, CachedGet>> get_cache_;
  std::unordered_map<const TableDef*,
                     std::unordered_map<std::string, std::shared_ptr<const CachedRows>>>
      select_cache_;
  std::size_t cached_bytes_ = 0;
  bool checkpoint_owed_ = false;  // a commit left its checkpoint to later
  std::unordered_set<const TableDef*> written_;  // tables this transaction wrote
  const TableDef* last_written_ = nullptr;
};

}  // namespace

namespace {

// Whether a read-only open failed only because the WAL index cannot be made
// (and no write-ahead log is waiting to be read).
bool ReadOnlyWalCannotStart(int rc, const std::string& path) {
  const int primary = rc & 0xFF;
  if (primary != SQLITE_READONLY && primary != SQLITE_CANTOPEN) return false;
  std::error_code ec;
  return path != ":memory:" && !std::filesystem::exists(path + "-wal", ec);
}

// `path` for a file: URI, with the characters a URI gives a meaning escaped.
std::string UriPath(const std::string& path) {
  std::string out;
  for (const char c : path) {
    if (c == '%' || c == '?' || c == '#') {
      char buf[4];
      std::snprintf(buf, sizeof buf, "%%%02X", static_cast<unsigned char>(c));
      out += buf;
    } else {
      out.push_back(c);
    }
  }
  return out;
}

}  // namespace

std::unique_ptr<Database> OpenSqliteDatabase(const std::string& path, const OpenOptions& options,
                                             std::string* error) {
  if (!options.read_only && path != ":memory:" && access(path.c_str(), F_OK) == 0) {
    if (access(path.c_str(), W_OK) != 0) {
      if (error) *error = path + " is read-only: the engine needs to write to it";
      return nullptr;
    }
    // The journal is a file beside the database: a folder the user may not
    // write would only show at the run's first write, after its questions.
    const std::string folder = std::filesystem::path(path).parent_path().string();
    if (access(folder.empty() ? "." : folder.c_str(), W_OK) != 0) {
      if (error) {
        *error = path + " cannot be written: the engine needs to create its journal in " +
                 (folder.empty() ? std::string(".") : folder);
      }
      return nullptr;
    }
  }
  sqlite3* db = nullptr;
  const int flags = options.read_only ? SQLITE_OPEN_READONLY
                                      : SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE;
  int rc = sqlite3_open_v2(path.c_str(), &db, flags | SQLITE_OPEN_NOMUTEX, options.vfs);
  if (rc != SQLITE_OK) {
    if (error) *error = "cannot open database " + path + ": " + (db ? sqlite3_errmsg(db) : sqlite3_errstr(rc));
    sqlite3_close_v2(db);
    return nullptr;
  }
  sqlite3_extended_result_codes(db, 1);
  // Opening reads the file, which another connection may hold for a moment;
  // the engine's own wait (with its notice) takes over once the connection is
  // set up.
  sqlite3_busy_timeout(db, options.busy_timeout_ms >= 0 ? options.busy_timeout_ms : INT_MAX);
  // A file that is not a database shows only when it is first read.
  rc = sqlite3_exec(db, "SELECT count(*) FROM sqlite_master", nullptr, nullptr, nullptr);
  if (rc != SQLITE_OK && options.read_only && ReadOnlyWalCannotStart(rc, path)) {
    // A database in WAL mode is read through an index file beside it, which
    // a user who may only read cannot create. With no write-ahead log beside
    // the file its content is all in the file itself, so it is read as it
    // stands instead.
    sqlite3_close_v2(db);
    db = nullptr;
    rc = sqlite3_open_v2(("file:" + UriPath(path) + "?immutable=1").c_str(), &db,
                         SQLITE_OPEN_READONLY | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX, nullptr);
    if (rc == SQLITE_OK) {
      sqlite3_extended_result_codes(db, 1);
      rc = sqlite3_exec(db, "SELECT count(*) FROM sqlite_master", nullptr, nullptr, nullptr);
    }
  }
  if (rc != SQLITE_OK) {
    if (error) *error = path + " is not a usable database: " + sqlite3_errmsg(db);
    sqlite3_close_v2(db);
    return nullptr;
  }
  if (!options.read_only && sqlite3_db_readonly(db, "main") == 1) {
    // SQLite falls back to reading a file it may not write; a run would only
    // find out at its first write.
    if (error) *error = path + " is read-only: the engine needs to write to it";
    sqlite3_close_v2(db);
    return nullptr;
  }
  if (path != ":memory:" && !options.read_only) {
    // WAL keeps readers going during a run; a killed process leaves the last
    // committed state, which the next open recovers.
    sqlite3_exec(db, "PRAGMA journal_mode=WAL", nullptr, nullptr, nullptr);
    sqlite3_exec(db, "PRAGMA synchronous=NORMAL", nullptr, nullptr, nullptr);
  }
  return std::make_unique<SqliteDatabase>(db, options);
}

}  // namespace ppto
