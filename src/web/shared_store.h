// What the shared state of several `ppto serve` on one database stands on: a
// clock every instance agrees on, a few kept connections for short
// statements, and the hashes that stand in for secrets at rest.
//
// Several instances behind one reverse proxy share sessions, login failures
// and the progress of runs through the database only where its writers
// overlap (PostgreSQL). On SQLite one writer holds the whole file for the
// length of a run, so a login would wait for the run: there each instance
// keeps that state in its own memory, as a single instance does.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "data/storage/database.h"
#include "web/access.h"

namespace ppto {

// True when connections to `db` may write at the same time, so that state
// kept in it serves every instance without waiting on a run.
bool WritersOverlap(const Database& db);

// Seconds since 1970: the times other instances compare with. The wall clock
// as it was when the object was made, moved on by `now` (the server's steady
// clock, which the tests move) rather than read again, so that a test's move
// reaches every time stored. Instances on different machines must have their
// clocks set alike (NTP): a session outlives its expiry, and a run is taken
// for lost, by as much as the clocks differ.
class WallClock {
 public:
  explicit WallClock(SteadyNow now);
  double Seconds() const;
  // The steady time point of `seconds` on this clock.
  std::chrono::steady_clock::time_point SteadyAt(double seconds) const;
  double SecondsAt(std::chrono::steady_clock::time_point at) const;

 private:
  SteadyNow now_;
  std::chrono::steady_clock::time_point steady_base_;
  double wall_base_;
};

// A BLAKE2b-256 hash of `text` under `purpose`, as 64 hexadecimal digits:
// what is stored in place of a token, and what is derived from one (two
// purposes give unrelated hashes of the same token).
std::string Fingerprint(std::string_view purpose, std::string_view text);

// A time in seconds as a literal of a statement, exact as a double.
std::string SecondsSql(double seconds);

// Reads the one row `sql` selects into `rec` (and drops any further row);
// false when there is none or the read failed (the database's LastError
// tells which).
template <class Record>
bool ReadOne(Database& db, Record& rec, const std::string& sql) {
  ClearRecord(Ref(rec));
  if (!db.Send(Ref(rec), sql) || !db.Fetch(Ref(rec))) return false;
  Record rest;
  while (db.Fetch(Ref(rest))) {
  }
  return true;
}

// Connections to one database kept for the next use, so that a request or a
// short statement does not pay for opening one (on PostgreSQL a new server
// process and the schema check, on SQLite reading the schema again). A
// connection is used by one thread at a time: Take hands it over, Give takes
// it back. Thread-safe.
class ConnectionPool {
 public:
  struct Options {
    int busy_timeout_ms = 5000;
    bool read_only = false;
    // A connection opened by the pool must hold every table (the check runs
    // once per connection, not once per use).
    bool check_schema = false;
    // Idle connections kept at most; one given back beyond that is closed.
    std::size_t kept = 4;
  };
  ConnectionPool(std::string db, int busy_timeout_ms);
  ConnectionPool(std::string db, const Options& options);

  // An idle connection, or a new one; nullptr with a reason (without any
  // secret) when none can be opened.
  std::unique_ptr<Database> Take(std::string* error);
  // Takes back a connection from Take. Its pending results, read caches and
  // any transaction left open are dropped, so that the next user starts
  // from a clean connection that holds no snapshot; a connection whose last
  // statement failed, that failed beyond repair or whose transaction will
  // not end is closed instead of kept.
  void Give(std::unique_ptr<Database> db);

  // Runs `use` on a connection; false (with the reason logged, without any
  // secret) when none can be opened or `use` returns false. A connection
  // whose use failed is closed rather than kept.
  bool Use(const std::function<bool(Database&)>& use);
  const std::string& db() const { return db_; }
  std::size_t idle() const;

 private:
  std::string db_;
  Options options_;
  mutable std::mutex mu_;
  std::vector<std::unique_ptr<Database>> idle_;
  // Of a read-only pool: a connection that may write, open while the pool
  // is. On a database file it keeps the write-ahead log and its index
  // beside the file, so that the read-only connections read through them:
  // one opened while they are missing reads the file as if no one ever
  // wrote it, which a connection kept for later requests must not.
  std::unique_ptr<Database> anchor_;
  bool anchor_tried_ = false;
};

}  // namespace ppto
