// The commands a payroll or finance analyst uses on a computed budget:
// import, export, report, compare and check. They run as callbacks while the
// command line is parsed and leave their status in the context.
#pragma once

#include <string>

#include "service/command_line.h"

namespace ppto {

struct CheckArgs;
struct CompareArgs;
struct ExportArgs;
struct ImportArgs;

// `ppto report`: the budget as a pivot with totals, in the format asked for.
struct ReportArgs {
  std::string db;
  std::string budget;
  std::string by = "concept";     // concept | month | employee | cost-center | office
  std::string measure = "value";  // value | hours
  std::string format = "table";   // table | csv | json | xlsx | html
  std::string output;             // blank: standard output (not for xlsx)
  int busy_timeout_ms = 5000;  // the wait for another writer
};

// Each prints its reason for a failure as "ppto: <reason>" on the context's
// error stream and returns the exit status.
int ReportCommand(const ReportArgs& args, UserCommandContext& ctx);
int CompareCommand(const CompareArgs& args, UserCommandContext& ctx);
// kExitWarnings when --strict and the check found warnings.
int CheckCommand(const CheckArgs& args, UserCommandContext& ctx);
int ExportCommand(const ExportArgs& args, UserCommandContext& ctx);
// Each file all or nothing; kExitUsage when any file could not be loaded.
int ImportCommand(const ImportArgs& args, UserCommandContext& ctx);

// Adds the subcommands import, export, report, compare and check.
void AddUserCommands(CLI::App& app, UserCommandContext& ctx);

}  // namespace ppto
