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
    : ConnectionPool(std::move(db), Options{busy_timeout_ms}) {}

ConnectionPool::ConnectionPool(std::string db, const Options& options)
    : db_(std::move(db)), options_(options) {}

std::unique_ptr<Database> ConnectionPool::Take(std::string* error) {
  OpenOptions open;
  open.busy_timeout_ms = options_.busy_timeout_ms;
  {
    const std::lock_guard<std::mutex> lock(mu_);
    if (!idle_.empty()) {
      std::unique_ptr<Database> conn = std::move(idle_.back());
      idle_.pop_back();
      return conn;
    }
    if (options_.read_only && !anchor_tried_) {
      // A database that cannot be written is read without one.
      anchor_tried_ = true;
      std::string ignored;
      anchor_ = OpenExistingDatabase(db_, open, &ignored);
    }
  }
  open.read_only = options_.read_only;
  std::unique_ptr<Database> conn = options_.check_schema
                                       ? OpenExistingDatabase(db_, open, error)
                                       : OpenDatabase(db_, open, error);
  if (!conn) *error = WithoutSecret(*error, db_);
  return conn;
}

void ConnectionPool::Give(std::unique_ptr<Database> db) {
  if (!db) return;
  // A connection whose last statement failed may be one the server has
  // ended: a lost connection does not always say so (a statement sent in a
  // pipeline is only reported as not run), and one kept would fail every
  // request after. A new one costs less than finding out.
  const bool failed = !db->LastError().ok() || db->FatalError() != nullptr;
  // Rollback also ends what a read left open outside a transaction: a
  // result half read (which on SQLite holds its snapshot) and the caches.
  const bool ended = db->Rollback() && !db->InTransaction();
  if (failed || !ended) return;  // closed
  const std::lock_guard<std::mutex> lock(mu_);
  if (idle_.size() < options_.kept) idle_.push_back(std::move(db));
}

std::size_t ConnectionPool::idle() const {
  const std::lock_guard<std::mutex> lock(mu_);
  return idle_.size();
}

bool ConnectionPool::Use(const std::function<bool(Database&)>& use) {
  std::string error;
  std::unique_ptr<Database> conn = Take(&error);
  if (!conn) {
    std::fprintf(stderr, "ppto serve: the shared sessions and runs cannot be reached: %s\n",
                 error.c_str());
    return false;
  }
  if (!use(*conn)) {
    if (!conn->LastError().ok()) {
      std::fprintf(stderr, "ppto serve: the shared sessions and runs cannot be used: %s\n",
                   WithoutSecret(conn->LastError().message, db_).c_str());
    }
    if (conn->InTransaction()) conn->Rollback();
    return false;  // closed: it may be broken
  }
  Give(std::move(conn));
  return true;
}

}  // namespace ppto
