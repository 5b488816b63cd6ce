// Waits for another writer, and their end at Ctrl-C.
//
// The connections of this process a run may write on, so that Ctrl-C can
// interrupt the statement one is running (a long deletion, a long read)
// instead of waiting for it to finish (InterruptSqliteStatements). Each is
// interrupted once: the statements after the interrupted one (the rollback
// above all) run as usual, but no longer wait for another writer.
#pragma once

#include <sqlite3.h>

#include <chrono>

#include "data/storage/database.h"

namespace ppto {

void AddInterruptible(sqlite3* conn);
void RemoveInterruptible(sqlite3* conn);
// Whether `conn` has been interrupted since it was added.
bool WasInterrupted(sqlite3* conn);

// The busy handler of a writing connection: waits for another writer as
// long as the options allow (calling their on_wait once when a wait starts),
// and not at all once the connection has been interrupted.
class BusyWait {
 public:
  BusyWait(sqlite3* conn, const OpenOptions& options) : conn_(conn), options_(options) {}
  // sqlite3_busy_handler's callback; `ctx` is a BusyWait.
  static int Handler(void* ctx, int attempt);

 private:
  sqlite3* conn_;
  const OpenOptions& options_;
  std::chrono::steady_clock::time_point started_;
};

}  // namespace ppto
