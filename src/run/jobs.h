// A complete run split over several connections (PostgreSQL): the session
// that owns the run shares its employees out to helper sessions, one
// connection and one thread each, that all read the snapshot the owner's
// transaction exported and commit their rows into the run's load
// (run/ledger_load.h), which no reader sees; the owner computes the offices
// and the structure snapshot after them and switches the load in with its
// own commit.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "data/storage/database.h"
#include "data/state/run_state.h"

namespace ppto {

class Session;

// How a run is split. jobs 1 is the run on its own connection alone.
struct RunJobs {
  int jobs = 1;
  // Opens one more connection to the run's database; nullptr with `error`
  // set when it cannot.
  std::function<std::unique_ptr<Database>(std::string* error)> open;
  // Set by the host when the user interrupts the run: it ends and is rolled
  // back.
  const std::atomic<bool>* stop = nullptr;

  // For tests only, to show what a failure at these points leaves behind:
  // the share `fail_share` (counted from 0) fails once its employees are
  // computed, before it stores them; `exit_at` ends the process at once
  // when every row is in the run's load (kLoaded, before its indexes are
  // built), or when the load is switched in but not yet committed
  // (kSwitched). Any run that loads its rows beside the earlier ones obeys
  // `exit_at`, on one connection too.
  int fail_share = -1;
  enum class Exit { kNone, kLoaded, kSwitched };
  Exit exit_at = Exit::kNone;
};

// Cuts `employees` (codes in the order the employee pass evaluates them)
// into runs of neighbours for `shares` connections to take in turn as each
// comes free: about kChunksPerShare runs per share, none shorter than
// kMinChunkEmployees unless there are fewer employees than that, and sizes
// that differ by one at most; no run is empty.
inline constexpr int kChunksPerShare = 16;
inline constexpr std::size_t kMinChunkEmployees = 4;
std::vector<std::vector<std::string>> ChunkEmployees(const std::vector<std::string>& employees,
                                                     int shares);

// Resolves the prepared shares that a run of the session's budget by an
// earlier release (which committed runs over several connections in two
// phases) left behind when it ended between preparing and committing them: commits
// them when that run's decision row (PTOJ) is there, else rolls them back.
// Called outside a transaction, by a run that holds the budget's turn. Does
// nothing on a backend that cannot prepare transactions. Returns a line for
// the run log saying what it did (empty when there was nothing).
// Also removes the budget's decision rows whose parts are all resolved (a
// run whose deletion of its own row failed).
std::string ResolveLeftoverShares(Session& s);

// What earlier runs over several connections left for the next run of their
// budget to resolve: a line for each (prepared parts, decided or not, and
// decision rows left over), saying what the next run will do. `budget` as
// stored (empty: every budget). Reads only; nothing on a backend that cannot
// prepare transactions, or when the server's list cannot be read.
std::vector<std::string> LeftoverSharesState(Database& db, std::string_view budget);

class JobsRun {
 public:
  // Opens a connection for each share. nullptr with `error` set when the
  // database cannot split a run or a connection cannot be opened; nothing is
  // changed in the database either way.
  static std::unique_ptr<JobsRun> Open(Session& owner, const RunJobs& options, std::string* error);
  ~JobsRun();
  JobsRun(const JobsRun&) = delete;
  JobsRun& operator=(const JobsRun&) = delete;

  // Right after the owner's transaction began: exports its snapshot. False
  // (the owner's LastError says why) when it cannot.
  bool Start();

  // The employee pass of a complete run, shared out: `conditions` select
  // the run's employees in EMP (rs.filtrado is the whole statement).
  // Computes every share into the run's load, writes their log lines in the
  // order of a run on one connection and leaves the owner's session as the
  // employee pass leaves it. Throws RunFailed (or RunAborted) when a share
  // failed or the run was interrupted; the load is then dropped with the
  // rows the shares stored.
  void EmployeePass(Session& s, RunState& rs, const std::string& conditions);

  // Before the load is switched in: the check for an interruption.
  void Decide(Session& s);

  // One connection's share of the run (jobs.cc).
  struct Share;

 private:
  JobsRun(Session& owner, RunJobs options);

  Session& owner_;
  RunJobs options_;
  std::string snapshot_;
  std::vector<std::unique_ptr<Share>> shares_;
};

}  // namespace ppto
