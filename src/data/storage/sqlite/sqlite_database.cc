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
#include <sqlite3.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <chrono>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <system_error>
#include <thread>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <unordered_map>
#include <unordered_set>

#include "data/storage/database.h"
#include "data/storage/lru_cache.h"
#include "data/storage/sql_text.h"
#include "data/schema/tables.h"
#include "data/values/text.h"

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
// The page size of a new database file (SQLite's own is 4 KiB; a file keeps
// the size it was made with). Every page a transaction writes to the log is
// first looked up in the log's index, one hash table for every 4,096 pages of
// the log, so inside one large transaction the cost of writing a page grows
// with the pages written before it: with pages four times as large, a run
// writes a quarter of the pages into a log index a quarter of the size. At
// 30,000 employees x 40 items a run took 13 % less time per row with 16 KiB
// pages than with 4 KiB pages, and the raw floor 12 % less.
constexpr int kNewFilePageSize = 16384;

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

// A result kept in memory: each row as the record image the result left in
// a buffer of the table it was read into (only the mapped columns count).
struct CachedRows {
  std::vector<int> column_map;
  std::vector<std::string> images;
  // The rows (by index into images) whose stored texts the images do not
  // hold as they stand, and how; few or none.
  std::vector<std::pair<std::size_t, AlteredText>> altered;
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
  // A result read through the snapshot reader (stmt is then owner's
  // snap_stmt): its bound values and the rows fetched so far, to carry it
  // over to the writer when the transaction first writes a table it reads.
  bool on_snap = false;
  std::vector<std::string> values;
  std::size_t delivered = 0;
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
  // Every table of the main database read, and whether the statement does
  // nothing but read tables of the main database (no other schema, none of
  // SQLite's own tables).
  std::vector<std::string> reads;
  bool main_reads_only = true;
  // Tables of the main database written, and whether it does anything
  // besides reading and writing rows.
  std::vector<std::string> writes;
  bool other = false;
};

void AddName(std::vector<std::string>& names, const char* name) {
  std::string n = UpperAscii(name);
  if (std::find(names.begin(), names.end(), n) == names.end()) names.push_back(std::move(n));
}

bool IsMain(const char* schema) { return schema != nullptr && std::strcmp(schema, "main") == 0; }

int ScanAuthorizer(void* ctx, int action, const char* a, const char* b, const char* schema,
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
      if (a == nullptr || !IsMain(schema) || sqlite3_strnicmp(a, "sqlite_", 7) == 0) {
        scan->main_reads_only = false;
      } else {
        AddName(scan->reads, a);
      }
      break;
    case SQLITE_FUNCTION:  // `b` is the function's name
      if (!IsPlainFunction(b)) scan->plain = false;
      break;
    case SQLITE_RECURSIVE: scan->plain = false; break;
    case SQLITE_INSERT:
    case SQLITE_UPDATE:
    case SQLITE_DELETE:
      scan->plain = false;
      scan->main_reads_only = false;
      // A temporary table is the connection's own: no other connection
      // reads it.
      if (a != nullptr && IsMain(schema)) {
        AddName(scan->writes, a);
      } else if (a == nullptr || schema == nullptr || std::strcmp(schema, "temp") != 0) {
        scan->other = true;
      }
      break;
    default:
      scan->plain = false;
      scan->main_reads_only = false;
      scan->other = true;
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

// Binds column `c` of the buffer as parameter `index`. A text of plain ASCII
// is bound in place: the buffer must not change before the statement has run.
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

// The rows an insert statement steps, one after another. Each statement binds
// from a buffer of its own, which keeps the last row's bytes: a column whose
// bytes are those of the last row keeps its binding (a text bound in place
// points at the same bytes), so only what changed is bound again. Most of a
// ledger row is the employee's and the period's, the same for many rows in a
// row. Used by one thread at a time: the connection's own, or the one
// stepping queued rows while the connection waits for it.
class RowBinder {
 public:
  // Binds the row `image` of table `def` to `stmt` (a parameter for every
  // column but a serial one).
  void Bind(sqlite3_stmt* stmt, const TableDef& def, const char* image) {
    std::string& buffer = buffers_[stmt];
    const bool same_table = buffer.size() == def.record_size;
    if (!same_table) buffer.assign(def.record_size, '\0');
    const TableRef ref{&def, buffer.data()};
    int i = 0;
    for (const ColumnDesc& c : def.columns) {
      if (c.kind == ColumnKind::kSerial) continue;
      ++i;
      char* at = buffer.data() + c.offset;
      const std::size_t n = ColumnBytes(c);
      if (same_table && std::memcmp(at, image + c.offset, n) == 0) continue;
      std::memcpy(at, image + c.offset, n);
      ppto::Bind(stmt, i, ref, c);
    }
  }
  // Everything is bound again for the next row of `stmt`.
  void Forget(sqlite3_stmt* stmt) { buffers_.erase(stmt); }

 private:
  std::unordered_map<sqlite3_stmt*, std::string> buffers_;
};

// Rows inserted inside a run's transaction, stepped on a thread of their own.
// Computing a ledger row and storing it take about as long as each other, so
// a run overlaps them: the connection's own thread goes on computing (its
// reads go through the snapshot reader or are answered from memory) while
// this thread steps the inserts on the writing connection. Before the
// connection runs anything else, every row queued so far has been stepped
// (Settle), so the connection sees the same statements in the same order as
// without the queue.
class InsertQueue {
 public:
  // `binder`: the connection's, which the queue uses while rows are queued.
  explicit InsertQueue(RowBinder& binder) : binder_(binder) {}
  ~InsertQueue() { Stop(); }
  InsertQueue(const InsertQueue&) = delete;
  InsertQueue& operator=(const InsertQueue&) = delete;

  // Queues a copy of the buffer's row, to be inserted by `stmt` (prepared on
  // the writing connection, a parameter for every column but a serial one).
  void Add(sqlite3_stmt* stmt, const TableRef& table) {
    if (filling_.rows.size() >= kBlockRows || filling_.bytes.size() >= kBlockBytes) Submit();
    filling_.rows.push_back(QueuedRow{stmt, table.def, filling_.bytes.size()});
    filling_.bytes.append(static_cast<const char*>(table.record), table.def->record_size);
  }

  // Waits until every row queued has been stepped. False when one failed:
  // `failure` then holds its error (`rc`, and the connection's code and
  // message at the time), and the rows queued after it were dropped. A row
  // whose unique key is taken is no failure here: it is refused (counted).
  bool Settle() {
    if (!filling_.rows.empty()) Submit();
    if (busy_.load(std::memory_order_acquire)) {
      std::unique_lock lock(mu_);
      done_cv_.wait(lock, [&] { return queue_.empty() && !stepping_; });
    }
    return !failed_;
  }

  // Drops what is queued and not stepped yet, and forgets a failure: the
  // transaction it belonged to is over.
  void Discard() {
    filling_.rows.clear();
    filling_.bytes.clear();
    if (busy_.load(std::memory_order_acquire)) {
      std::unique_lock lock(mu_);
      dropping_ = true;
      done_cv_.wait(lock, [&] { return queue_.empty() && !stepping_; });
      dropping_ = false;
    }
    failed_ = false;
    failure_rc_ = SQLITE_OK;
    refused_rows_ = 0;
  }

  // True while the thread may be using the writing connection.
  bool Busy() const { return busy_.load(std::memory_order_acquire); }
  bool failed() const { return failed_; }
  int failure_rc() const { return failure_rc_; }
  int failure_code() const { return failure_code_; }
  const std::string& failure_message() const { return failure_message_; }
  // Rows left out because their unique key was taken, and the table of the
  // last of them.
  std::size_t refused_rows() const { return refused_rows_; }
  const std::string& refused_table() const { return refused_table_; }

  // Drops what is queued and ends the thread.
  void Stop() {
    Discard();
    {
      std::lock_guard lock(mu_);
      stop_ = true;
    }
    work_cv_.notify_one();
    if (thread_.joinable()) thread_.join();
  }

 private:
  static constexpr std::size_t kBlockRows = 512;
  static constexpr std::size_t kBlockBytes = std::size_t{256} << 10;
  static constexpr std::size_t kMaxBlocks = 4;  // handed over and not stepped yet

  struct QueuedRow {
    sqlite3_stmt* stmt;
    const TableDef* def;
    std::size_t offset;  // of its record image in the block's bytes
  };
  struct Block {
    std::vector<QueuedRow> rows;
    std::string bytes;
  };

  void Submit() {
    Block block;
    std::swap(block, filling_);
    std::unique_lock lock(mu_);
    if (!thread_.joinable()) {
      try {
        thread_ = std::thread([this] { Loop(); });
      } catch (const std::system_error&) {
        // No thread to be had: the rows are stepped here and now.
        lock.unlock();
        Step(block);
        return;
      }
    }
    done_cv_.wait(lock, [&] { return queue_.size() < kMaxBlocks; });
    queue_.push_back(std::move(block));
    busy_.store(true, std::memory_order_release);
    if (!spare_.empty()) {
      filling_ = std::move(spare_.back());
      spare_.pop_back();
    }
    lock.unlock();
    work_cv_.notify_one();
  }

  void Loop() {
    std::unique_lock lock(mu_);
    for (;;) {
      work_cv_.wait(lock, [&] { return stop_ || !queue_.empty(); });
      if (queue_.empty()) return;
      Block block = std::move(queue_.front());
      queue_.pop_front();
      stepping_ = true;
      const bool skip = dropping_ || failed_;
      lock.unlock();
      done_cv_.notify_all();  // room for one more block
      if (!skip) Step(block);
      block.rows.clear();
      block.bytes.clear();
      lock.lock();
      spare_.push_back(std::move(block));
      stepping_ = false;
      if (queue_.empty()) busy_.store(false, std::memory_order_release);
      done_cv_.notify_all();
    }
  }

  // Steps a block's rows in order, up to the first that fails.
  void Step(const Block& block) {
    for (const QueuedRow& row : block.rows) {
      binder_.Bind(row.stmt, *row.def, block.bytes.data() + row.offset);
      const int rc = sqlite3_step(row.stmt);
      sqlite3_reset(row.stmt);
      if (rc == SQLITE_DONE) continue;
      sqlite3* conn = sqlite3_db_handle(row.stmt);
      const int code = sqlite3_extended_errcode(conn);
      // After a failed step, everything is bound again for the next row.
      binder_.Forget(row.stmt);
      if (code == SQLITE_CONSTRAINT_UNIQUE || code == SQLITE_CONSTRAINT_PRIMARYKEY) {
        // Too late to hand the key back to its caller: the row is left out
        // and counted, and the commit refuses the transaction.
        ++refused_rows_;
        refused_table_ = row.def->name;
        continue;
      }
      failure_rc_ = rc;
      failure_code_ = code;
      failure_message_ = sqlite3_errmsg(conn);
      failed_ = true;
      return;
    }
  }

  Block filling_;  // the connection's thread only
  std::mutex mu_;
  std::condition_variable work_cv_;  // blocks to step, or stop
  std::condition_variable done_cv_;  // a block taken or stepped
  std::deque<Block> queue_;
  std::vector<Block> spare_;
  bool stepping_ = false;
  bool dropping_ = false;
  bool stop_ = false;
  std::atomic<bool> busy_{false};
  std::thread thread_;
  // Written by the stepping thread, read by the connection's once settled.
  bool failed_ = false;
  int failure_rc_ = SQLITE_OK;
  int failure_code_ = 0;
  std::string failure_message_;
  std::size_t refused_rows_ = 0;
  std::string refused_table_;
  RowBinder& binder_;
};
// The connections of this process a run may write on, so that Ctrl-C can
// interrupt the statement one is running (a long deletion, a long read)
// instead of waiting for it to finish. Each is interrupted once: the
// statements after the interrupted one (the rollback above all) run as usual,
// but no longer wait for another writer.
std::mutex interrupt_mutex;
// An object, not a pointer left to the process's end: a host that unloads the
// library (dlclose) must not keep a block nothing points to any more.
std::unordered_map<sqlite3*, bool>& InterruptibleConnections() {
  static std::unordered_map<sqlite3*, bool> connections;
  return connections;
}

class SqliteDatabase final : public Database {
 public:
  // `snapshot_path`: the file a second, read-only connection may open for the
  // snapshot reader; empty when there is none to open.
  SqliteDatabase(sqlite3* db, const OpenOptions& options, std::string snapshot_path)
      : db_(db), options_(options), snap_path_(std::move(snapshot_path)) {
    sqlite3_busy_handler(db_, &SqliteDatabase::BusyHandler, this);
    const std::lock_guard<std::mutex> lock(interrupt_mutex);
    InterruptibleConnections()[db_] = false;
  }

  ~SqliteDatabase() override {
    {
      const std::lock_guard<std::mutex> lock(interrupt_mutex);
      InterruptibleConnections().erase(db_);
    }
    queue_.Stop();
    cursors_.clear();
    cache_.ForEach([](Statement& st) { FinalizeBoth(st); });
    for (auto& [k, st] : fixed_) sqlite3_finalize(st);
    for (auto& [k, st] : snap_fixed_) sqlite3_finalize(st);
    // The reader goes first: the last connection to close checkpoints the
    // log into the file and removes it.
    if (snap_ != nullptr) sqlite3_close_v2(snap_);
    if (conv_stmt_ != nullptr) sqlite3_finalize(conv_stmt_);
    if (conv_ != nullptr) sqlite3_close_v2(conv_);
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
    const bool on_snap = OnSnapshot(st->snap_reads) && SnapStatement(*st, p.text);
    if (on_snap) stmt = st->snap_stmt;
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
    if (!readonly) ForgetReads();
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
    Cursor& c = cursors_[table.def];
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

  const AlteredText& LastFetchAltered() const override { return fetch_altered_; }

  bool Get(const TableRef& table, const KeyDesc& key, int ncols) override {
    ClearError();
    if (Refused()) return false;
    const int n = ncols < 0 || ncols > static_cast<int>(key.columns.size())
                      ? static_cast<int>(key.columns.size())
                      : ncols;
    const std::string id = "get:" + table.def->name + ":" + key.name + ":" + std::to_string(n);
    const auto build = [&] {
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
    };
    sqlite3_stmt* stmt =
        OnSnapshot(table.def->name) ? FixedOn(snap_, snap_fixed_, id, build) : nullptr;
    if (stmt == nullptr) {
      if (!Settle()) return false;
      stmt = Fixed(id, build);
    }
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
      CopyRow(stmt, TableColumnMap(table.def, stmt), table, nullptr);
      found = true;
    } else if (rc != SQLITE_DONE) {
      SetError(rc, stmt);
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
    const bool first =
        by_table == nullptr || (table.def != last_written_ && written_.count(table.def) == 0);
    if ((first || !queued) && !Settle()) return false;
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

  bool DeleteCurrent(const TableRef& table) override {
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

  int64_t Execute(std::string_view sql) override {
    ClearError();
    if (Refused() || !Settle()) return -1;
    ForgetReads();
    const std::string text = ToDb(sql);
    if (snap_active_) NoteWritesOf(text);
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

  const DbError& LastError() const override { return error_; }
  bool LastErrorIsDuplicate() const override {
    return error_.code == SQLITE_CONSTRAINT_UNIQUE || error_.code == SQLITE_CONSTRAINT_PRIMARYKEY;
  }

  const DbError* FatalError() const override { return fatal_.fatal ? &fatal_ : nullptr; }

  bool Begin() override {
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
  bool Commit() override {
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
  bool Rollback() override {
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
  // A transaction SQLite ended by itself is still the caller's until the
  // caller rolls it back.
  bool InTransaction() const override {
    return transaction_lost_ || !Autocommit();
  }
  std::string_view Backend() const override { return "sqlite"; }

  // SQLite's own conversion, which keeps 15 significant digits.
  // It runs on a connection of its own, to an empty in-memory database, so
  // that it never waits for queued rows.
  std::string RealAsText(double v) override {
    std::string text;
    if (conv_stmt_ == nullptr) {
      if (conv_ == nullptr &&
          sqlite3_open_v2(":memory:", &conv_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX,
                          nullptr) != SQLITE_OK) {
        sqlite3_close_v2(conv_);
        conv_ = nullptr;
        return text;
      }
      if (sqlite3_prepare_v2(conv_, "SELECT ?1", -1, &conv_stmt_, nullptr) != SQLITE_OK) {
        return text;
      }
    }
    sqlite3_stmt* stmt = conv_stmt_;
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
    {
      // A wait for another writer is no statement running: Ctrl-C ends it
      // here (the statement then fails as locked).
      const std::lock_guard<std::mutex> lock(interrupt_mutex);
      const auto it = InterruptibleConnections().find(self->db_);
      if (it != InterruptibleConnections().end() && it->second) return 0;
    }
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
  bool SetError(int rc) { return SetError(rc, db_); }
  // The error of a statement, on whichever connection it runs.
  bool SetError(int rc, sqlite3_stmt* stmt) { return SetError(rc, sqlite3_db_handle(stmt)); }
  bool SetError(int rc, sqlite3* conn) {
    return SetError(rc, sqlite3_extended_errcode(conn), sqlite3_errmsg(conn));
  }
  // `code`: the extended code, `message` the connection's message (UTF-8).
  bool SetError(int rc, int code, const std::string& message) {
    error_.code = code != 0 ? code : rc;
    error_.text = sqlite3_errstr(rc);
    error_.message = Utf8ToCp1252(message);
    switch (error_.code & 0xFF) {
      case SQLITE_FULL:
      case SQLITE_IOERR:
      case SQLITE_CORRUPT:
      case SQLITE_NOTADB:
      case SQLITE_NOMEM:
      case SQLITE_READONLY:
      case SQLITE_CANTOPEN:
      // Ctrl-C or a stop signal (InterruptSqliteStatements): the statement
      // did not do its work.
      case SQLITE_INTERRUPT:
        error_.fatal = true;
        if (!fatal_.fatal) fatal_ = error_;
        break;
      case SQLITE_BUSY:
      case SQLITE_LOCKED:
        // Another writer held the database longer than the wait allowed.
        error_.locked = true;
        error_.conflict = DbConflict::kBusy;
        error_.waited_on = "the database file (SQLite has one writer at a time)";
        // Inside a transaction the statement's work is lost: fatal.
        if (!Autocommit()) {
          error_.fatal = true;
          if (!fatal_.fatal) fatal_ = error_;
        }
        break;
      default: break;
    }
    if (in_transaction_ && Autocommit()) {
      // SQLite rolled the whole transaction back (it does so after an I/O
      // error, a full disk or a lack of memory).
      transaction_lost_ = true;
      error_.fatal = true;
      if (!fatal_.fatal) fatal_ = error_;
    }
    return false;
  }

  // ---- rows queued for the stepping thread ----------------------------------

  // Whether an insert may be queued: inside a transaction whose reads of
  // tables it has not written go through the snapshot reader (without one,
  // nearly every read would wait for the queue).
  bool Queueing() const { return in_transaction_ && snap_active_ && !transaction_lost_; }

  // Before this connection runs anything itself: every queued row stepped.
  // False, with the error of the row that failed, the first time one did
  // (the transaction cannot then be committed).
  bool Settle() {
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

  // At the end (and start) of a transaction: what is still queued is no part
  // of the next.
  void ForgetQueue() {
    queue_.Discard();
    queue_failed_ = false;
    queue_error_ = DbError{};
  }

  // SQLite's autocommit flag, read only while the stepping thread is not
  // using the connection. It queues only inside a transaction, so while it
  // is busy the transaction is open (or ended by a failure the next Settle
  // reports).
  bool Autocommit() const { return !queue_.Busy() && sqlite3_get_autocommit(db_) != 0; }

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
    if (!Settle()) return nullptr;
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
    const bool readonly = sqlite3_stmt_readonly(stmt) != 0;
    Statement st;
    st.stmt = stmt;
    if (scan.plain && !scan.table.empty() && readonly) st.reads = FindTable(scan.table);
    if (readonly && scan.main_reads_only) st.snap_reads = std::move(scan.reads);
    st.writes = std::move(scan.writes);
    st.writes_unknown = scan.other;
    return cache_.Add(text, std::move(st));
  }

  void Evict() {
    // Drop the least recently used half that no cursor is reading from.
    cache_.DropHalf([](const Statement& st) { return st.in_use != 0; },
                    [](Statement& st) { FinalizeBoth(st); });
  }

  template <class Build>
  sqlite3_stmt* Fixed(const std::string& id, Build build) {
    return FixedOn(db_, fixed_, id, build);
  }

  // The same on `conn` with its own statements `fixed`. A statement the
  // reader cannot prepare stays null there (the read then runs on this
  // connection); one this connection cannot prepare is an error, and tried
  // again the next time.
  template <class Build>
  sqlite3_stmt* FixedOn(sqlite3* conn, std::unordered_map<std::string, sqlite3_stmt*>& fixed,
                        const std::string& id, Build build) {
    auto it = fixed.find(id);
    if (it != fixed.end()) return it->second;
    const std::string sql = build();
    sqlite3_stmt* stmt = nullptr;
    const int rc = sqlite3_prepare_v2(conn, sql.c_str(), -1, &stmt, nullptr);
    if (rc != SQLITE_OK) {
      sqlite3_finalize(stmt);
      stmt = nullptr;
      if (conn == db_) {
        SetError(rc);
        return nullptr;
      }
    }
    return fixed[id] = stmt;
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
      if (!c.on_snap) queue_.Settle();  // a failure shows at the next Settle
      sqlite3_reset(c.stmt);
      sqlite3_clear_bindings(c.stmt);
    }
    if (c.owner) --c.owner->in_use;
    c = Cursor{};
  }

  // ---- the snapshot reader ----------------------------------------------------

  static void FinalizeBoth(Statement& st) {
    sqlite3_finalize(st.stmt);
    sqlite3_finalize(st.snap_stmt);
  }

  // Starts the reader's read transaction, right after this connection's
  // writing transaction began: this connection holds the write lock and a
  // reader never sees frames of an open transaction, so the reader sees
  // exactly what this transaction started from. Without a reader (none can
  // be opened, no write-ahead log, triggers or foreign keys that write
  // tables no statement names) every read stays on this connection.
  void StartSnapshot() {
    if (snap_path_.empty() || snap_unavailable_ || HiddenWrites()) return;
    if (snap_ == nullptr) {
      const int rc = sqlite3_open_v2(snap_path_.c_str(), &snap_,
                                     SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX, options_.vfs);
      if (rc != SQLITE_OK) {
        sqlite3_close_v2(snap_);
        snap_ = nullptr;
        snap_unavailable_ = true;
        return;
      }
      sqlite3_extended_result_codes(snap_, 1);
    }
    // The reader does not wait (this connection holds the write lock
    // meanwhile): when its read cannot start at once, this transaction
    // reads on the one connection.
    if (sqlite3_exec(snap_, "BEGIN", nullptr, nullptr, nullptr) != SQLITE_OK) return;
    if (sqlite3_exec(snap_, "SELECT count(*) FROM sqlite_master", nullptr, nullptr, nullptr) !=
        SQLITE_OK) {
      sqlite3_exec(snap_, "ROLLBACK", nullptr, nullptr, nullptr);
      return;
    }
    snap_active_ = true;
  }

  // Ends the reader's read transaction. Its cursors are closed or carried
  // over to this connection before.
  void EndSnapshot() {
    if (!snap_active_) return;
    snap_active_ = false;
    if (sqlite3_exec(snap_, "COMMIT", nullptr, nullptr, nullptr) != SQLITE_OK) {
      sqlite3_exec(snap_, "ROLLBACK", nullptr, nullptr, nullptr);
    }
  }

  // Whether writing a table may write others that no statement names.
  bool HiddenWrites() {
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

  // Whether a read of `tables` may run on the reader: none of them has been
  // written in this transaction.
  bool OnSnapshot(const std::vector<std::string>& tables) const {
    if (!SnapshotUsable() || tables.empty()) return false;
    for (const std::string& t : tables) {
      if (written_names_.count(t) != 0) return false;
    }
    return true;
  }
  bool OnSnapshot(const std::string& table) const {
    return SnapshotUsable() && written_names_.count(table) == 0;
  }
  bool SnapshotUsable() const {
    return snap_active_ && !transaction_lost_ && !Autocommit();
  }

  // The statement prepared on the reader too; false when it cannot be (it
  // then runs on this connection).
  bool SnapStatement(Statement& st, const std::string& text) {
    if (st.snap_stmt != nullptr) return true;
    if (st.snap_failed) return false;
    const std::string utf8 = ToDb(text);
    if (sqlite3_prepare_v2(snap_, utf8.c_str(), static_cast<int>(utf8.size()), &st.snap_stmt,
                           nullptr) != SQLITE_OK) {
      sqlite3_finalize(st.snap_stmt);
      st.snap_stmt = nullptr;
    }
    st.snap_failed = st.snap_stmt == nullptr;
    return !st.snap_failed;
  }

  // A statement about to run writes `tables` (or, when `unknown`, possibly
  // anything).
  void NoteWrites(const std::vector<std::string>& tables, bool unknown) {
    if (!snap_active_) return;
    if (unknown) {
      LeaveSnapshot();
      return;
    }
    for (const std::string& t : tables) MarkWritten(t);
  }

  // The same for every statement of `utf8`, before it runs. A statement that
  // cannot be prepared alone (it may need one before it) counts as writing
  // anything.
  void NoteWritesOf(const std::string& utf8) {
    const char* next = utf8.c_str();
    while (snap_active_ && next != nullptr && *next != '\0') {
      ReadScan scan;
      sqlite3_stmt* stmt = nullptr;
      const char* tail = nullptr;
      sqlite3_set_authorizer(db_, &ScanAuthorizer, &scan);
      const int rc = sqlite3_prepare_v2(db_, next, -1, &stmt, &tail);
      sqlite3_set_authorizer(db_, nullptr, nullptr);
      sqlite3_finalize(stmt);
      if (rc != SQLITE_OK) {
        LeaveSnapshot();
        return;
      }
      NoteWrites(scan.writes, scan.other);
      next = tail;
    }
  }

  // The transaction writes `table` (upper case). A result still being read
  // from it through the reader goes on from this connection, before the
  // write: until then both see the same rows.
  void MarkWritten(const std::string& table) {
    if (!written_names_.insert(table).second || !snap_active_) return;
    for (auto& [def, c] : cursors_) {
      if (c.on_snap && !c.done && c.owner != nullptr &&
          std::find(c.owner->snap_reads.begin(), c.owner->snap_reads.end(), table) !=
              c.owner->snap_reads.end()) {
        CarryOver(def, c);
      }
    }
  }

  // No more reads through the reader in this transaction.
  void LeaveSnapshot() {
    for (auto& [def, c] : cursors_) {
      if (c.on_snap && !c.done) CarryOver(def, c);
    }
    EndSnapshot();
  }

  // Moves a result being read through the reader to the same statement on
  // this connection, at the same row: the statement runs again with the
  // same values and steps past the rows already stepped there.
  void CarryOver(const TableDef* def, Cursor& c) {
    sqlite3_reset(c.stmt);
    sqlite3_clear_bindings(c.stmt);
    sqlite3_stmt* stmt = c.owner->stmt;
    for (std::size_t i = 0; i < c.values.size(); ++i) {
      sqlite3_bind_text(stmt, static_cast<int>(i + 1), c.values[i].data(),
                        static_cast<int>(c.values[i].size()), SQLITE_TRANSIENT);
    }
    c.stmt = stmt;
    c.on_snap = false;
    c.values.clear();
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
    CloseCursor(def);
    if (!failure.ok()) {
      c.cached = std::make_shared<const CachedRows>();
      c.failure = failure;
      c.done = false;
    }
  }

  // ---- reads answered from memory -------------------------------------------

  // Whether reads of `def` may be kept: inside a transaction that has not
  // written the table.
  bool Caching(const TableDef* def) const {
    return in_transaction_ && !transaction_lost_ && !Autocommit() &&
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
    MarkWritten(def->name);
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
    written_names_.clear();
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
    AlteredText altered;
    while ((rc = sqlite3_step(stmt)) == SQLITE_ROW && rows->images.size() < kMaxCachedRows) {
      CopyRow(stmt, column_map, image, &altered);
      if (altered.any()) rows->altered.emplace_back(rows->images.size(), altered);
      rows->images.push_back(scratch);
      bytes += scratch.size();
    }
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

  static void CopyRow(sqlite3_stmt* stmt, const std::vector<int>& map, const TableRef& table,
                      AlteredText* altered) {
    if (altered != nullptr) *altered = AlteredText{};
    for (std::size_t i = 0; i < map.size(); ++i) {
      if (map[i] < 0) continue;
      const ColumnDesc& c = table.def->columns[static_cast<std::size_t>(map[i])];
      char* p = ColumnPtr(table, c);
      const int col = static_cast<int>(i);
      const int type = sqlite3_column_type(stmt, col);
      switch (c.kind) {
        case ColumnKind::kText: {
          std::string_view v;
          if (type != SQLITE_NULL) {
            const auto* t = reinterpret_cast<const char*>(sqlite3_column_text(stmt, col));
            v = std::string_view(t, static_cast<std::size_t>(sqlite3_column_bytes(stmt, col)));
          }
          // Numbers read into a text column are not stored texts.
          PutStoredText(table, map[i], v, type == SQLITE_TEXT ? altered : nullptr);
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
  AlteredText fetch_altered_;
  DbError fatal_;
  bool in_transaction_ = false;   // between Begin and its Commit or Rollback
  bool transaction_lost_ = false;  // ... and SQLite has rolled it back already
  std::chrono::steady_clock::time_point wait_started_;
  LruCache<Statement> cache_{kCacheCapacity};
  std::unordered_map<std::string, sqlite3_stmt*> fixed_;
  std::unordered_map<const TableDef*, Cursor> cursors_;
  std::unordered_map<const TableDef*, std::vector<int>> select_maps_;
  std::unordered_map<const TableDef*, sqlite3_stmt*> inserts_;  // in fixed_ too
  // What each fixed insert statement last had bound, whichever thread
  // stepped it.
  RowBinder binder_;
  // Reads kept in this transaction, by the table read.
  std::unordered_map<const TableDef*, std::unordered_map<std::string, CachedGet>> get_cache_;
  std::unordered_map<const TableDef*,
                     std::unordered_map<std::string, std::shared_ptr<const CachedRows>>>
      select_cache_;
  std::size_t cached_bytes_ = 0;
  bool checkpoint_owed_ = false;  // a commit left its checkpoint to later
  std::unordered_set<const TableDef*> written_;  // tables this transaction wrote
  std::unordered_set<std::string> written_names_;  // the same and more, by name
  // The snapshot reader: a second, read-only connection to the same file.
  std::string snap_path_;
  sqlite3* snap_ = nullptr;
  bool snap_unavailable_ = false;  // it could not be opened: not tried again
  bool snap_active_ = false;       // its read transaction is this transaction's start
  std::unordered_map<std::string, sqlite3_stmt*> snap_fixed_;  // null: not preparable there
  const TableDef* last_written_ = nullptr;
  // Inserts stepped on a thread of their own, and the first of them that
  // failed, once reported.
  InsertQueue queue_{binder_};
  bool queue_failed_ = false;
  DbError queue_error_;
  // A connection to an empty in-memory database, for RealAsText.
  sqlite3* conv_ = nullptr;
  sqlite3_stmt* conv_stmt_ = nullptr;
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

// Whether nothing has been written to the connection's database yet (a new
// file), so that its page size can still be chosen.
bool IsEmptyDatabase(sqlite3* db) {
  sqlite3_stmt* stmt = nullptr;
  bool empty = false;
  if (sqlite3_prepare_v2(db, "PRAGMA page_count", -1, &stmt, nullptr) == SQLITE_OK &&
      sqlite3_step(stmt) == SQLITE_ROW) {
    empty = sqlite3_column_int64(stmt, 0) == 0;
  }
  sqlite3_finalize(stmt);
  return empty;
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

void InterruptSqliteStatements() {
  const std::lock_guard<std::mutex> lock(interrupt_mutex);
  for (auto& [conn, interrupted] : InterruptibleConnections()) {
    if (interrupted) continue;
    interrupted = true;
    sqlite3_interrupt(conn);
  }
}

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
  // SQLite counts every allocation under one process-wide lock unless told
  // not to before it starts, and a run allocates on two threads at once (its
  // own and the one storing its rows). Nothing here reads the counts. Where
  // SQLite has started already (the host uses it too), the call changes
  // nothing.
  static const bool uncounted = sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0) == SQLITE_OK;
  (void)uncounted;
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
  if (path != ":memory:" && !options.read_only && IsEmptyDatabase(db)) {
    sqlite3_exec(db, ("PRAGMA page_size=" + std::to_string(kNewFilePageSize)).c_str(), nullptr,
                 nullptr, nullptr);
  }
  std::string snapshot_path;
  if (path != ":memory:" && !options.read_only) {
    // WAL keeps readers going during a run; a killed process leaves the last
    // committed state, which the next open recovers.
    std::string mode;
    sqlite3_exec(
        db, "PRAGMA journal_mode=WAL",
        [](void* out, int n, char** values, char**) {
          if (n > 0 && values[0] != nullptr) *static_cast<std::string*>(out) = values[0];
          return 0;
        },
        &mode, nullptr);
    sqlite3_exec(db, "PRAGMA synchronous=NORMAL", nullptr, nullptr, nullptr);
    // Only with a write-ahead log does a reader not hold up the writer.
    const char* file = sqlite3_db_filename(db, "main");
    if (sqlite3_stricmp(mode.c_str(), "wal") == 0 && file != nullptr && *file != '\0') {
      snapshot_path = file;
    }
  }
  return std::make_unique<SqliteDatabase>(db, options, std::move(snapshot_path));
}

}  // namespace ppto
