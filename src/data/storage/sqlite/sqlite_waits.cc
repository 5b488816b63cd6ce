#include "data/storage/sqlite/sqlite_waits.h"

#include <mutex>
#include <thread>
#include <unordered_map>

#include "data/storage/database.h"

namespace ppto {
namespace {

std::mutex interrupt_mutex;
// An object, not a pointer left to the process's end: a host that unloads the
// library (dlclose) must not keep a block nothing points to any more.
std::unordered_map<sqlite3*, bool>& InterruptibleConnections() {
  static std::unordered_map<sqlite3*, bool> connections;
  return connections;
}

}  // namespace

void AddInterruptible(sqlite3* conn) {
  const std::lock_guard<std::mutex> lock(interrupt_mutex);
  InterruptibleConnections()[conn] = false;
}

void RemoveInterruptible(sqlite3* conn) {
  const std::lock_guard<std::mutex> lock(interrupt_mutex);
  InterruptibleConnections().erase(conn);
}

bool WasInterrupted(sqlite3* conn) {
  const std::lock_guard<std::mutex> lock(interrupt_mutex);
  const auto it = InterruptibleConnections().find(conn);
  return it != InterruptibleConnections().end() && it->second;
}

void InterruptSqliteStatements() {
  const std::lock_guard<std::mutex> lock(interrupt_mutex);
  for (auto& [conn, interrupted] : InterruptibleConnections()) {
    if (interrupted) continue;
    interrupted = true;
    sqlite3_interrupt(conn);
  }
}

int BusyWait::Handler(void* ctx, int attempt) {
  auto* self = static_cast<BusyWait*>(ctx);
  // A wait for another writer is no statement running: Ctrl-C ends it
  // here (the statement then fails as locked).
  if (WasInterrupted(self->conn_)) return 0;
  if (attempt == 0) {
    self->started_ = std::chrono::steady_clock::now();
    if (self->options_.on_wait) self->options_.on_wait(self->options_.on_wait_ctx);
  }
  const auto waited = std::chrono::steady_clock::now() - self->started_;
  if (self->options_.busy_timeout_ms >= 0 &&
      waited >= std::chrono::milliseconds(self->options_.busy_timeout_ms)) {
    return 0;
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(attempt < 10 ? 2 : 20));
  return 1;
}

}  // namespace ppto
