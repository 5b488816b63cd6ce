/*
 * Runs read transactions on a second connection, which the first Start opens and later ones reuse.
 * active_ is set only once the snapshot is held, and End does nothing without it. Close finalizes
 * just the statements in fixed_; others obtained from Prepare are their holders' to finalize.
 */
#include "data/storage/sqlite/sqlite_snapshot_reader.h"

namespace ppto {

bool SnapshotReader::Start() {
  if (!Startable()) return false;
  if (conn_ == nullptr) {
    const int rc = sqlite3_open_v2(path_.c_str(), &conn_,
                                   SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX, vfs_);
    if (rc != SQLITE_OK) {
      sqlite3_close_v2(conn_);
      conn_ = nullptr;
      unavailable_ = true;
      return false;
    }
    sqlite3_extended_result_codes(conn_, 1);
  }
  // The reader does not wait (the writing connection holds the write lock
  // meanwhile): when its read cannot start at once, the transaction reads
  // on the one connection.
  if (sqlite3_exec(conn_, "BEGIN", nullptr, nullptr, nullptr) != SQLITE_OK) return false;
  // BEGIN is deferred and takes no snapshot by itself; this first read fixes it here instead of at
  // some later query.
  if (sqlite3_exec(conn_, "SELECT count(*) FROM sqlite_master", nullptr, nullptr, nullptr) !=
      SQLITE_OK) {
    sqlite3_exec(conn_, "ROLLBACK", nullptr, nullptr, nullptr);
    return false;
  }
  active_ = true;
  return true;
}

void SnapshotReader::End() {
  if (!active_) return;
  active_ = false;
  // A failed COMMIT can leave the transaction open, and the next Start's BEGIN would then fail,
  // hence the rollback.
  if (sqlite3_exec(conn_, "COMMIT", nullptr, nullptr, nullptr) != SQLITE_OK) {
    sqlite3_exec(conn_, "ROLLBACK", nullptr, nullptr, nullptr);
  }
}

sqlite3_stmt* SnapshotReader::Prepare(const std::string& utf8) {
  sqlite3_stmt* stmt = nullptr;
  if (sqlite3_prepare_v2(conn_, utf8.c_str(), static_cast<int>(utf8.size()), &stmt, nullptr) !=
      SQLITE_OK) {
    sqlite3_finalize(stmt);
    stmt = nullptr;
  }
  return stmt;
}

void SnapshotReader::Close() {
  for (auto& [id, stmt] : fixed_) sqlite3_finalize(stmt);
  fixed_.clear();
  if (conn_ != nullptr) sqlite3_close_v2(conn_);
  conn_ = nullptr;
  active_ = false;
}

}  // namespace ppto
