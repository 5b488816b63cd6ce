// The subcommands of `ppto`. Each returns the process exit status and prints
// its reason for a failure as one line on stderr.
#pragma once

#include <memory>
#include <string>

#include "data/storage/database.h"
#include "data/state/session.h"
#include "host/exit_codes.h"

namespace ppto {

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

struct DemoArgs {
  std::string db = "ppto-demo.db";
  int employees = 200;
  // Also the wait of the demo's two runs.
  int busy_timeout_ms = 5000;
};

struct ExplainArgs {
  std::string db;
  std::string budget;
  std::string employee;
  std::string concept_code;  // blank: every concept
  int busy_timeout_ms = 5000;
};

struct LogArgs {
  std::string db;
  std::string budget;  // blank: every run
  // Only the lines of the run-th run, counted from the oldest among the runs
  // shown (0: every run).
  int run = 0;
  int tail = 0;  // 0: every line
  int busy_timeout_ms = 5000;
};

// Commands that create what is missing in database `db`.
int InitCommand(const std::string& db, int busy_timeout_ms);
int SampleCommand(const std::string& db, int busy_timeout_ms);
int RunCommand(const RunArgs& args);
int LogCommand(const LogArgs& args);
int DemoCommand(const DemoArgs& args);
int ExplainCommand(const ExplainArgs& args);

// Sets the globals of a partial run (one employee, one office) and the other
// switches of `a` on a session whose budget is loaded. False with a reason for
// a value that cannot be used.
bool ApplyRunOptions(Session& s, const RunArgs& a, std::string* error);

// Leaves in the run log how a run ended that stored nothing, under the run's
// own budget and start time, in a short transaction of its own: the engine's
// lines say what happened on the way, and without this one a declined run
// would leave no line at all. Written by the hosts only, so the engine's own
// log stays as every host gets it. A failure to write it is not reported: the
// host's own answer already says how the run ended.
void LogHowTheRunEnded(Session& s, const RruRecord& run, std::string_view text);

// How a run ended, as its record (PTOR.RESULTADO) and the web's answers name
// it: "stored", "declined", "no-period", "stopped" or "failed".
std::string_view OutcomeName(Session::RunOutcome outcome);

// What a run's record holds beyond its outcome.
struct RunRecordFields {
  std::string host;  // "cli", "demo", "web"
  std::string user;  // who asked for it (the web's user), or empty
  int64_t rows = -1;  // the budget's rows after the run, -1 unknown
  int jobs = 1;
  double seconds = 0;
  int warnings = 0;
};

// Stores the record of the run that `run` (the log buffer at its start)
// names, in a transaction of its own; a record that cannot be stored is
// reported in the run log, and the run is not changed by it.
void RecordRun(Session& s, const RruRecord& run, Session::RunOutcome outcome,
               const RunRecordFields& fields);

// The line LogHowTheRunEnded writes for `outcome` (empty for a stored run and
// for a failure, whose lines the engine writes itself).
std::string_view OutcomeLogText(Session::RunOutcome outcome);

// Prints "ppto: <reason>" on stderr.
void PrintReason(const std::string& reason);

}  // namespace ppto
