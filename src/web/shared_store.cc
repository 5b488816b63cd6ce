#include "web/shared_store.h"

#include <fmt/format.h>
#include <sodium.h>

#include <cstdio>

namespace ppto {

bool WritersOverlap(const Database& db) {
  // The tag that keeps row keys apart is given exactly where writing
  // transactions can run side by side.
  return db.ConcurrentWriterTag() != 0;
}

WallClock::WallClock(SteadyNow now)
    : now_(std::move(now)),
      steady_base_(now_()),
      wall_base_(std::chrono::duration<double>(
                     std::chrono::system_clock::now().time_since_epoch())
                     .count()) {}

double WallClock::Seconds() const { return SecondsAt(now_()); }

double WallClock::SecondsAt(std::chrono::steady_clock::time_point at) const {
  return wall_base_ + std::chrono::duration<double>(at - steady_base_).count();
}

std::chrono::steady_clock::time_point WallClock::SteadyAt(double seconds) const {
  return steady_base_ + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                            std::chrono::duration<double>(seconds - wall_base_));
}

std::string SecondsSql(double seconds) { return fmt::format("{}", seconds); }

std::string Fingerprint(std::string_view purpose, std::string_view text) {
  unsigned char hash[32];
  crypto_generichash_state state;
  crypto_generichash_init(&state, nullptr, 0, sizeof hash);
  const unsigned char zero = 0;
  crypto_generichash_update(&state, reinterpret_cast<const unsigned char*>(purpose.data()),
                            purpose.size());
  crypto_generichash_update(&state, &zero, 1);
  crypto_generichash_update(&state, reinterpret_cast<const unsigned char*>(text.data()),
                            text.size());
  crypto_generichash_final(&state, hash, sizeof hash);
  char hex[sizeof hash * 2 + 1];
  sodium_bin2hex(hex, sizeof hex, hash, sizeof hash);
  return std::string(hex, sizeof hash * 2);
}

ConnectionPool::ConnectionPool(std::string db, int busy_timeout_ms)
    : db_(std::move(db)), busy_timeout_ms_(busy_timeout_ms) {}

bool ConnectionPool::Use(const std::function<bool(Database&)>& use) {
  std::unique_ptr<Database> conn;
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (!idle_.empty()) {
      conn = std::move(idle_.back());
      idle_.pop_back();
    }
  }
  if (!conn) {
    OpenOptions open;
    open.busy_timeout_ms = busy_timeout_ms_;
    std::string error;
    conn = OpenDatabase(db_, open, &error);
    if (!conn) {
      std::fprintf(stderr, "ppto serve: the shared sessions and runs cannot be reached: %s\n",
                   WithoutSecret(error, db_).c_str());
      return false;
    }
  }
  if (!use(*conn)) {
    if (!conn->LastError().ok()) {
      std::fprintf(stderr, "ppto serve: the shared sessions and runs cannot be used: %s\n",
                   WithoutSecret(conn->LastError().message, db_).c_str());
    }
    if (conn->InTransaction()) conn->Rollback();
    return false;  // closed: it may be broken
  }
  if (conn->InTransaction()) conn->Rollback();
  std::lock_guard<std::mutex> lock(mu_);
  if (idle_.size() < kKept) idle_.push_back(std::move(conn));
  return true;
}

}  // namespace ppto
