// The command line of `ppto`: parses the arguments and runs a subcommand.
#pragma once

#include <cstddef>

#include "service/command_line.h"

namespace ppto {

// How wide the column of option names is in every help text; the manual
// pages are made from that text and need to know where a name ends.
constexpr std::size_t kHelpColumn = 30;

// Adds the command line's own subcommands: init, sample, run, demo, explain
// and log.
void AddHostCommands(CLI::App& app, UserCommandContext& ctx);

// Adds `ppto scenario`.
void AddScenarioCommand(CLI::App& app, UserCommandContext& ctx);

// Parses the arguments and runs the subcommand chosen among `commands` (or
// `ppto help`). Returns the process exit status.
int PptoMain(int argc, char** argv, const CommandRegistry& commands);

}  // namespace ppto
