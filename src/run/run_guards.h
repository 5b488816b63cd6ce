// What a run holds while it lasts, each released on every way out of it: the
// budget's turn on the database, and the session's run-wide caches.
#pragma once

#include <string>
#include <utility>

#include "data/state/session.h"
#include "data/storage/database.h"

namespace ppto {

// The run's turn at its budget (Database::TakeTurn). Held from a Take that
// succeeds until the guard goes, and released once, after whatever the run
// does last on the connection (its commit or rollback, the log written
// again), since the guard outlives it all.
class RunTurn {
 public:
  RunTurn() = default;
  ~RunTurn() {
    if (db_ != nullptr) db_->ReleaseTurn(name_);
  }
  RunTurn(const RunTurn&) = delete;
  RunTurn& operator=(const RunTurn&) = delete;

  // Waits for the turn called `name` on `db`. False (db.LastError says why,
  // and nothing is held) when the wait was given up.
  // REQUIRES: nothing held yet.
  bool Take(Database& db, std::string name) {
    if (!db.TakeTurn(name)) return false;
    db_ = &db;
    name_ = std::move(name);
    return true;
  }

 private:
  Database* db_ = nullptr;
  std::string name_;
};

// Marks the session's run as going on, with the caches a run keeps
// (Session::ClearRunCaches) empty at its start and again at its end: a
// statement outside a run never reads rows a run kept. End says where the
// run ends; a run left by an exception ends when the guard goes.
class ActiveRun {
 public:
  explicit ActiveRun(Session& s) : s_(s) {}
  ~ActiveRun() {
    if (s_.run_active) End();
  }
  ActiveRun(const ActiveRun&) = delete;
  ActiveRun& operator=(const ActiveRun&) = delete;

  void Start() {
    s_.ClearRunCaches();
    s_.run_active = true;
  }
  void End() {
    s_.run_active = false;
    s_.ClearRunCaches();
  }

 private:
  Session& s_;
};

}  // namespace ppto
