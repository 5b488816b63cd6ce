// The database interface: the table operations the engine needs and no more.
//
// Statements arrive as text built by the engine. A select sent "on a table"
// leaves its rows ready to be fetched into that table's record buffer, the
// result columns matched to the buffer's columns by name. Each table has at
// most one pending result: sending a new statement on it drops the old one.
//
// The backends convert Windows-1252 to UTF-8 and strip trailing blanks on the
// way in, and convert back on the way out, so the engine never sees the
// storage's encoding.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "data/schema/table.h"
#include "data/storage/read_status.h"

namespace ppto {

// Which kind of wait or conflict with another transaction ended a statement,
// so that a message can name the cause instead of one word for all.
enum class DbConflict : uint8_t {
  kNone,
  kBusy,           // SQLite: another writer held the database past the wait allowed
  kLockTimeout,    // a lock was not granted within the wait allowed (55P03)
  kDeadlock,       // the server broke a cycle of lock waits by ending this one (40P01)
  kSerialization,  // another transaction changed what this one read (40001)
  kTurnHeld,       // another run of the budget kept its turn past the wait allowed
};

// Error information of the last operation. All empty/zero after a success.
struct DbError {
  std::string text;     // short error text; empty on success
  int code = 0;         // numeric error code; 0 on success
  std::string message;  // the database's own message
  // The database can no longer be trusted to have done what it was asked
  // (disk full, I/O error, corruption, out of memory, read-only): a run must
  // roll back rather than store a partial budget.
  bool fatal = false;
  // The failure was a lock held by another writer for longer than the wait
  // allowed, or a conflict with one (serialization failure, deadlock).
  bool locked = false;
  DbConflict conflict = DbConflict::kNone;  // which one, when `locked`
  // What the statement waited on when a wait or a conflict ended it, when
  // the database or the run knows: "table PTOM", "the turn "ppto budget X"",
  // "the database file ...". Empty when unknown.
  std::string waited_on;
  // The statement the failure belongs to when it is not the one that
  // reported it: rows sent with COPY are stored while the run goes on, and
  // their failure is read only as the next statement starts. Empty when the
  // failure is the reporting statement's own.
  std::string statement;
  bool ok() const { return code == 0 && text.empty(); }
};

// How a backend spells what the engine's schema and statements need, where
// backends differ.
struct SqlDialect {
  // Statements the schema runs before its tables (empty: none).
  std::string_view schema_preamble;
  // Column types: a text that compares without regard to letter case, a
  // real, a 'YYYY-MM-DD' date ordered by its bytes (NULL: no date), and a
  // serial number that is the table's primary key.
  std::string_view text_column;
  std::string_view real_column;
  std::string_view date_column;
  std::string_view serial_column;
  // The collation that compares texts by their bytes, as written after
  // COLLATE: reading codes as stored, where the columns' own collation
  // would fold letter case.
  std::string_view binary_collation;
  // How a table split in one part per value of a column is declared, the
  // column's name following in parentheses ("PARTITION BY LIST"); empty
  // where tables are kept whole. See TableDef::split_column.
  std::string_view split_clause;
};

class Database {
 public:
  virtual ~Database() = default;
  Database() = default;
  Database(const Database&) = delete;
  Database& operator=(const Database&) = delete;

  // Sends a statement on `table`. A select leaves its rows ready for Fetch;
  // other statements (delete, insert ... select) run at once. Returns false on
  // failure (LastError says why); fetching then yields no row.
  [[nodiscard]] virtual bool Send(const TableRef& table, std::string_view sql) = 0;

  // Copies the next row of the table's pending result into its buffer.
  // Returns false when no row is left (also after a failed statement).
  virtual bool Fetch(const TableRef& table) = 0;

  // The first text column of the row the last Fetch (of any table) copied
  // whose stored text its buffer does not hold as it stands (see
  // StoredTextFault); none after a row that is held exactly.
  virtual const AlteredText& LastFetchAltered() const = 0;

  // Reads by key: the first `ncols` columns of the key (all when -1) are taken
  // from the buffer; on success the first matching row, in key order, is in the
  // buffer (kFound). kNotFound when no row matches (LastError is then ok),
  // kFailed when the read failed (LastError says why); the buffer is
  // unchanged either way.
  virtual ReadStatus Get(const TableRef& table, const KeyDesc& key, int ncols = -1) = 0;

  // Adds a row from the buffer's columns. A backend may only queue the row
  // (PostgreSQL sends rows in batches, before the next read of the table and
  // at commit): a true result then means "accepted", and a row that breaks a
  // unique key makes Commit fail and roll the transaction back instead.
  [[nodiscard]] virtual bool Insert(const TableRef& table) = 0;

  // Deletes the row last fetched on `table` (identified by the values of the
  // table's first key, or of all its columns when it has none).
  [[nodiscard]] virtual bool DeleteCurrent(const TableRef& table) = 0;

  // Number of rows of the table.
  virtual int64_t Count(const TableDef& table) = 0;

  // Runs a statement that returns no rows (schema, administration, bulk
  // deletes). Returns the number of rows changed, or -1 on failure.
  [[nodiscard]] virtual int64_t Execute(std::string_view sql) = 0;

  // Column names of table `table` as the database has it; empty when the table
  // does not exist.
  virtual std::vector<std::string> ColumnNames(std::string_view table) = 0;

  virtual const DbError& LastError() const = 0;
  // True when the last failure was a unique-key violation.
  virtual bool LastErrorIsDuplicate() const = 0;

  // The first fatal error since the last Begin (nullptr when none), so that
  // a caller can refuse to commit work some of whose statements were lost.
  virtual const DbError* FatalError() const { return nullptr; }

  // Transactions. A run is one transaction. Begin drops every pending result.
  [[nodiscard]] virtual bool Begin() = 0;
  [[nodiscard]] virtual bool Commit() = 0;
  virtual bool Rollback() = 0;
  virtual bool InTransaction() const = 0;

  // "sqlite" or "postgresql", for messages and display only: what differs
  // between backends is asked of the operations below, never decided by the
  // name, so that a new backend is added by implementing this interface.
  virtual std::string_view Backend() const = 0;

  // How this backend spells the schema and the collation statements need.
  virtual const SqlDialect& Dialect() const = 0;

  // Whether reads a run makes once per employee are better made once for a
  // block of employees (data/library/employee_block.h): true where every
  // statement costs a round trip to a server, false where a read is a call
  // into the process. The block's statements are PostgreSQL's (unnest,
  // LATERAL); a block that cannot be read falls back to one employee at a
  // time.
  virtual bool ReadsAheadInBlocks() const { return false; }

  // Whether one run may be split by employee over several connections that
  // read one snapshot (ExportSnapshot, BeginAt below) and write one load
  // (MakeLoad): false where the database lets one connection write at a
  // time, and a run is then one job.
  virtual bool SplitsRunsOverConnections() const { return false; }

  // Whether a DELETE without a condition empties a table much faster than
  // one that selects every row of it: true where the database then drops
  // the table's pages whole instead of removing each row from the table
  // and its indexes, so that emptying is worth checking for.
  virtual bool EmptiesTablesWhole() const { return false; }

  // The text a real result column (a statement's SUM, say) reads as when it
  // is fetched into a text column of a buffer. A value worked out in memory
  // in place of such a statement goes through it, so that both read alike.
  virtual std::string RealAsText(double v) = 0;

  // Writers of one budget take turns across connections: waits until no
  // other connection holds the turn called `name` and keeps it until
  // ReleaseTurn, calling `on_wait` (when given) once if it has to wait. Called
  // outside a transaction, so that the run's snapshot is taken after the
  // wait. False (LastError says why) when the wait was given up. Backends
  // whose writing transactions exclude each other need nothing here.
  virtual bool TakeTurn(std::string_view /*name*/) { return true; }
  virtual void ReleaseTurn(std::string_view /*name*/) {}

  // A number that differs between connections writing at the same time, or
  // 0 when writers cannot overlap (SQLite runs one writing transaction at a
  // time). Row keys that must be unique across processes use it.
  virtual uint32_t ConcurrentWriterTag() const { return 0; }

  // One run over several connections that read one snapshot. Backends that
  // cannot share a snapshot (SQLite) keep these defaults, which do nothing
  // and fail.
  // The snapshot of the open transaction, for other connections to begin at
  // (it stays valid while this transaction is open); empty on failure.
  virtual std::string ExportSnapshot() { return {}; }
  // Begin, seeing exactly the snapshot another connection exported.
  [[nodiscard]] virtual bool BeginAt(std::string_view /*snapshot*/) { return false; }

  // Budget loads: where the database splits a table by the value of its
  // split column (TableDef::split_column; PostgreSQL partitions), a complete
  // run writes its rows into a load table of their own, which no reader
  // sees, from all its connections, and switches it in for the earlier rows
  // in its own transaction; a run that ends any other way leaves the earlier
  // rows whole and only a load that the next run of the value removes.
  virtual bool LoadsBeside() const { return false; }
  // This connection is one of `parts` that one run uses at once in this
  // process: what it keeps in memory for speed (reads it may be asked
  // again) is bounded to that part of what one connection alone keeps.
  virtual void ShareMemory(int /*parts*/) {}
  // Outside a transaction, before a complete run reads the company: brings
  // the server's planner statistics of the tables the run reads up to date
  // where they are missing or stale. Does nothing where the database plans
  // without them. False (LastError says why) when it failed; the run goes on.
  virtual bool RefreshStatistics() { return true; }
  // Inside a transaction: gives every split table the split layout where the
  // database still has it whole (made by an earlier release), every row
  // kept. True when there is nothing to do; false (LastError says why) when
  // it failed.
  virtual bool SplitWholeTables() { return true; }
  // Outside a transaction, by a run that holds the value's turn: makes the
  // split layout where the database still has the table whole (in one
  // transaction, rows kept), removes a load an earlier run of `value` left,
  // and makes an empty load, committed so that every connection of the run
  // can write into it. Returns the load's name; empty on failure (LastError
  // says why). `had_rows` receives whether `value` has rows stored now.
  // `parts` > 1 spreads the load over that many parts (by the table's
  // spread column), for as many connections to index side by side.
  virtual std::string MakeLoad(const TableDef& /*table*/, std::string_view /*value*/,
                               int /*parts*/, bool* /*had_rows*/) {
    return {};
  }
  // Until called again, this connection's statements on `table` read and
  // write the load `load` instead (empty: the table again).
  virtual void UseLoad(const TableDef& /*table*/, std::string_view /*load*/) {}
  // Outside a transaction, on a connection that holds no lock on the load:
  // builds the indexes of part `part` of a load made of several. Several
  // connections may each build a part's at the same time. False (LastError
  // says why) when it failed.
  [[nodiscard]] virtual bool IndexLoadPart(const TableDef& /*table*/, std::string_view /*load*/,
                                           int /*part*/) {
    return false;
  }
  // In the run's transaction, every row written: builds the load's indexes
  // (those of its parts that IndexLoadPart built are taken as they are) and
  // statistics, and puts it in the place of the rows stored for `value`.
  // `times` receives the seconds the indexes (with the statistics) and the
  // switch took.
  struct LoadTimes {
    double index_seconds = 0;
    double switch_seconds = 0;
  };
  [[nodiscard]] virtual bool SwitchInLoad(const TableDef& /*table*/, std::string_view /*value*/,
                                          std::string_view /*load*/, LoadTimes* /*times*/) {
    return false;
  }
  // Outside a transaction: drops a load that was not switched in.
  virtual bool DropLoad(std::string_view /*load*/) { return false; }

  // Two-phase commit, which runs of an earlier release used for runs over
  // several connections: a run killed between preparing and committing left
  // prepared transactions that the next run of the budget decides.
  // Commits (or rolls back) the prepared transaction `gid`. Outside a
  // transaction, from any connection to the same database.
  virtual bool EndPrepared(std::string_view /*gid*/, bool /*commit*/) { return false; }
  // The names of the prepared transactions of this database that start with
  // `prefix`.
  virtual std::vector<std::string> PreparedTransactions(std::string_view /*prefix*/) { return {}; }
};

struct OpenOptions {
  // How long a statement waits for a lock held by another writer; negative
  // waits as long as it takes.
  int busy_timeout_ms = 5000;
  // Called once when a statement starts waiting for such a lock.
  void (*on_wait)(void* ctx) = nullptr;
  void* on_wait_ctx = nullptr;
  bool read_only = false;
  // SQLite only: the registered VFS to open the file through (nullptr: the
  // default), so that tests can make the file system fail on purpose.
  const char* vfs = nullptr;
};

// `name` as it may be shown to a person or written to a log: a URI's
// password replaced by "***" (postgresql://alice:***@host/db, password=***).
std::string ShownName(std::string_view name);
// `name` (a database, a budget code) as one word of a command the user is
// told to run, in the text ShownName gives it: quoted for the shell when it
// is a server URI (whose '?', '&' and '*' the shell would take for its own)
// or holds anything but letters, digits and . / _ - + , : = @ %.
std::string ShellWord(std::string_view name);
// `text` with `name` shown as ShownName gives it and every other occurrence of
// its password (as written or percent-decoded) replaced by "***".
std::string WithoutSecret(std::string_view text, std::string_view name);

// Why a read of `what` ("budget X from PTO") failed, with the database's
// message, for a caller whose read by key came back ReadStatus::kFailed: a
// read that failed is not a row that is missing.
std::string CannotRead(const Database& db, std::string_view what);

// Why a commit failed when rows queued for a table were left out because
// their unique key was already taken (the transaction is rolled back).
std::string RefusedRowsMessage(std::size_t rows, std::string_view table);

// Asks the server of every open PostgreSQL connection of this process to
// cancel the statement it is running, if any (a wait for a lock, a long
// read); the statement then fails as fatal, and a run rolls back. Safe from
// any thread, but not from a signal handler. SQLite connections are
// interrupted (InterruptSqliteStatements).
void CancelRunningStatements();
// The part of CancelRunningStatements for SQLite: interrupts the statement
// each open SQLite connection runs, once per connection.
void InterruptSqliteStatements();

// Opens the database named by `name`: a file path (or ":memory:") for the
// embedded SQLite backend. Returns nullptr with `error` set on failure (never
// holding the name's password).
std::unique_ptr<Database> OpenDatabase(const std::string& name, const OpenOptions& options,
                                       std::string* error);

// CREATE TABLE / CREATE INDEX statements of every table in `dialect`, IF NOT
// EXISTS so that they can run again.
std::string SchemaSql(const SqlDialect& dialect);
// The statements of SchemaSql that make `table` (IF NOT EXISTS), its
// indexes included; a split table (in a dialect that splits) comes with the
// part that holds the rows of values no part of their own holds
// (RestPartName).
std::string TableSql(const TableDef& table, const SqlDialect& dialect);
// The columns of the index of `key` (indexes into table.columns) as
// `dialect` makes it: where tables are split, a non-unique index leaves out
// a leading split column, which every part holds one value of.
std::vector<int> IndexColumns(const TableDef& table, const KeyDesc& key,
                              const SqlDialect& dialect);
// The part of a split table that holds the rows of every value without a
// part of its own: "PTOM_RESTO".
std::string RestPartName(const TableDef& table);

// Creates every table that is missing and adds to an older table every
// column declared since it was made. Returns false with `error` set.
bool CreateSchema(Database& db, std::string* error);

// Checks that every table exists with every declared column. Returns false
// with a one-line reason ("table EMP is missing: run `ppto init` on this
// database", or with `name`, the database's, "run `ppto init --db NAME`").
bool CheckSchema(Database& db, std::string* error, std::string_view name = "");

// True when `name` names a database file (not ":memory:", not a server URI
// such as postgresql://...).
bool IsFilePath(std::string_view name);

// Opens database `name` for a caller that needs the engine's tables: a file
// must exist (opening would otherwise create an empty one for a mistyped
// name) and hold every table with every column. Returns nullptr with a
// one-line reason that never holds a password. The command line, the report
// commands and the C interface all open their databases here.
std::unique_ptr<Database> OpenExistingDatabase(const std::string& name,
                                               const OpenOptions& options, std::string* error);

}  // namespace ppto
