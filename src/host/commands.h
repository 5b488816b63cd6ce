// The subcommands of `ppto`. Each returns the process exit status and prints
// its reason for a failure as one line on stderr.
#pragma once

#include <memory>
#include <string>

#include "data/storage/database.h"
#include "data/state/session.h"
#include "service/command_line.h"
#include "service/exit_codes.h"
#include "service/run.h"

namespace ppto {

// What `ppto run` was asked for on its command line: the run itself, and
// what only a terminal has (the database's name, how questions are answered,
// the progress line, the wait).
struct RunArgs {
  std::string db;
  RunRequest request;
  bool yes = false;
  bool no = false;
  bool quiet = false;
  // How long a run waits for a lock another writer holds, or for the turn
  // of another run of its budget: bounded, so that a run left waiting on
  // a writer that never ends says so (0 on the command line, kept as -1
  // here: as long as it takes).
  int busy_timeout_ms = kRunBusyTimeoutMs;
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

}  // namespace ppto
