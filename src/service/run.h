// A budget run as every host asks for it: a request in, a typed result out.
// The command line, `ppto demo`, `ppto scenario --run` and the web workspace
// all run a budget through RunBudget; what each shows of it (a progress line,
// a summary, a job's page) is the host's own.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "data/state/session.h"
#include "run/jobs.h"
#include "service/errors.h"

namespace ppto {

// A run's default bound on a wait for a lock or for its turn: long enough
// for another run's commit, short enough that a run waiting on a writer
// that never ends gives up and says why.
inline constexpr int kRunBusyTimeoutMs = 60000;

// A stored complete run with fewer than 1/kFewerRowsFactor of the rows it is
// compared with is suspect (a mistyped raise, a filter that left most
// employees out) and says so.
inline constexpr int64_t kFewerRowsFactor = 2;

struct RunResult;

struct RunRequest {
  std::string budget;    // UTF-8
  std::string employee;  // partial run for one employee
  std::string office;    // partial run for one office
  // Whether the options were given at all (an empty code is a mistake, not
  // a complete run).
  bool employee_given = false;
  bool office_given = false;
  std::string company;   // overrides the budget's company
  bool by_division = false;
  // Run as the web host does: every question is logged instead of asked.
  bool web = false;
  bool trace = false;
  // Compute without storing: the run's transaction is rolled back once
  // `computed` has seen it, and no record is kept.
  bool dry_run = false;
  // Connections a complete run on PostgreSQL is computed on (jobs.jobs), how
  // the others are opened and what stops them.
  RunJobs jobs;
  // Who ran it, as the run's record names it: the host ("cli", "demo",
  // "web") and the user who asked (the web's), or empty.
  std::string host = "cli";
  std::string user;
  // The budget whose stored rows a complete run is compared with for the
  // far-fewer-rows warning: the budget itself (empty), or a new scenario's
  // source.
  std::string compare_with;
  // Called once the run has computed, with its transaction still open on a
  // dry run, before its record is written: where a host shows what it
  // computed.
  std::function<void(Session&, const RunResult&)> computed;
  // Called once the record of a run that stores is opened, before the run
  // starts, with the log buffer that names the run (its id in `ejecucion`, 0
  // when the record could not be opened): where a host that shows the run
  // beyond its own process learns the run's id.
  std::function<void(const RruRecord&)> opened;
};

struct RunResult {
  Refusal refused = Refusal::kNone;
  // How the run ended (kFailed also when it was refused).
  Session::RunOutcome outcome = Session::RunOutcome::kFailed;
  // Why it was refused or failed, one line (UTF-8).
  std::string error;
  // The budget's rows after a stored run, -1 otherwise or when unknown.
  int64_t rows = -1;
  double seconds = 0;
  // What a stored run found suspect, also in its log (UTF-8).
  std::vector<std::string> warnings;
  // The log buffer at the run's start: its budget and start time.
  RruRecord run;
};

// Loads budget `r.budget` on `s`, sets the request's options, runs it and
// keeps its record. Every host runs a budget through here.
RunResult RunBudget(Session& s, const RunRequest& r);

// Sets the globals of a partial run (one employee, one office) and the other
// switches of `r` on a session whose budget is loaded. Returns kNone, or the
// refusal with a one-line reason.
Refusal ApplyRunOptions(Session& s, const RunRequest& r, std::string* error);

// The count a COUNT(*) statement gives, or -1 when it cannot be read.
int64_t CountOf(Session& s, const std::string& sql);

// The budget's rows in PTOM (GLO:CONVENIO's budget), -1 when they cannot be
// counted.
int64_t BudgetRows(Session& s);

}  // namespace ppto
