// Opening an SQLite database: the checks a file must pass before the engine
// writes to it, and the connection's settings (write-ahead log, page size).
#include <sqlite3.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <filesystem>
#include <string>
#include <system_error>

#include "data/storage/database.h"
#include "data/storage/sqlite/sqlite_database.h"

namespace ppto {
namespace {

// The page size of a new database file (SQLite's own is 4 KiB; a file keeps
// the size it was made with). Every page a transaction writes to the log is
// first looked up in the log's index, one hash table for every 4,096 pages of
// the log, so inside one large transaction the cost of writing a page grows
// with the pages written before it: with pages four times as large, a run
// writes a quarter of the pages into a log index a quarter of the size. At
// 30,000 employees x 40 items a run took 13 % less time per row with 16 KiB
// pages than with 4 KiB pages, and the raw floor 12 % less.
constexpr int kNewFilePageSize = 16384;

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
  return MakeSqliteDatabase(db, options, std::move(snapshot_path));
}

}  // namespace ppto
