// A budget run as every host asks for it: the options of the request set on
// a session whose budget is loaded.
#pragma once

#include <string>

namespace ppto {

class Session;

// A run's default bound on a wait for a lock or for its turn: long enough
// for another run's commit, short enough that a run waiting on a writer
// that never ends gives up and says why.
inline constexpr int kRunBusyTimeoutMs = 60000;

struct RunArgs {
  std::string db;
  std::string budget;
  std::string employee;  // partial run for one employee
  std::string office;    // partial run for one office
  // Whether the options were given at all (an empty code is a mistake, not
  // a complete run).
  bool employee_given = false;
  bool office_given = false;
  std::string company;   // overrides the budget's company
  bool by_division = false;
  bool yes = false;
  bool no = false;
  bool web = false;
  bool trace = false;
  bool quiet = false;
  // Compute and report (a summary by concept and month) without storing:
  // the run's transaction is rolled back.
  bool dry_run = false;
  // How long a run waits for a lock another writer holds, or for the turn
  // of another run of its budget: bounded, so that a run left waiting on
  // a writer that never ends says so (0 on the command line, kept as -1
  // here: as long as it takes).
  int busy_timeout_ms = kRunBusyTimeoutMs;
  // Connections a complete run on PostgreSQL is computed on.
  int jobs = 1;
  // The host the run's record names ("cli", or "demo" for `ppto demo`).
  std::string host = "cli";
};

// Sets the globals of a partial run (one employee, one office) and the other
// switches of `a` on a session whose budget is loaded. False with a reason for
// a value that cannot be used.
bool ApplyRunOptions(Session& s, const RunArgs& a, std::string* error);

}  // namespace ppto
