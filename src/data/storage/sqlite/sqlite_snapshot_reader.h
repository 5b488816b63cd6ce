// The snapshot reader: a second, read-only connection to the database file
// whose read transaction starts right after the writing connection's
// transaction begins (see sqlite_database.cc for why reads go through it).
//
// This connection holds the write lock meanwhile and a reader never sees
// frames of an open transaction, so the reader sees exactly what the writing
// transaction started from, for as long as the transaction has not written
// the tables read. It keeps the tables the transaction wrote, by name, so
// that reads of them stay on the writing connection.
#pragma once

#include <sqlite3.h>

#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace ppto {

class SnapshotReader {
 public:
  // `path`: the file to open (empty: there is none, and every read stays on
  // the writing connection); `vfs`: the VFS to open it through.
  SnapshotReader(std::string path, const char* vfs) : path_(std::move(path)), vfs_(vfs) {}
  ~SnapshotReader() { Close(); }
  SnapshotReader(const SnapshotReader&) = delete;
  SnapshotReader& operator=(const SnapshotReader&) = delete;

  // Whether there may be a reader to start: a file to open, which did not
  // fail to open before.
  bool Startable() const { return !path_.empty() && !unavailable_; }
  // Starts the reader's read transaction; false (and every read stays on the
  // writing connection) when there is no reader to be had.
  bool Start();
  // Ends the reader's read transaction. Its results are closed or carried
  // over to the writing connection before.
  void End();
  // Between Start and End.
  bool active() const { return active_; }

  // Whether none of `tables` (upper case) has been written in this
  // transaction.
  bool Unwritten(const std::vector<std::string>& tables) const {
    for (const std::string& t : tables) {
      if (written_.count(t) != 0) return false;
    }
    return true;
  }
  bool Unwritten(const std::string& table) const { return written_.count(table) == 0; }
  // The transaction writes `table`; true the first time.
  bool MarkWritten(const std::string& table) { return written_.insert(table).second; }
  // At the end (and start) of a transaction.
  void ForgetWritten() { written_.clear(); }

  // `utf8` prepared on the reader; nullptr when it cannot be (the statement
  // then runs on the writing connection).
  sqlite3_stmt* Prepare(const std::string& utf8);

  // A statement the backend builds itself, prepared once under `id`; nullptr
  // when the reader cannot prepare it (not tried again).
  template <class Build>
  sqlite3_stmt* Fixed(const std::string& id, Build build) {
    auto it = fixed_.find(id);
    if (it != fixed_.end()) return it->second;
    return fixed_[id] = Prepare(build());
  }

  // Finalizes the reader's own statements and closes it. The reader goes
  // before the writing connection: the last connection to close checkpoints
  // the log into the file and removes it.
  void Close();

 private:
  std::string path_;
  const char* vfs_;
  sqlite3* conn_ = nullptr;
  bool unavailable_ = false;  // it could not be opened: not tried again
  bool active_ = false;       // its read transaction is this transaction's start
  std::unordered_map<std::string, sqlite3_stmt*> fixed_;  // null: not preparable there
  std::unordered_set<std::string> written_;  // tables the transaction wrote, by name
};

}  // namespace ppto
