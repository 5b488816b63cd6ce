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
