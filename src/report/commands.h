// The commands a payroll or finance analyst uses on a computed budget:
// import, export, report and compare.
//
// The host's main() registers them on its command line and, after parsing,
// returns the exit status they left in the context:
//
//   ppto::UserCommandContext user_commands;
//   ppto::AddUserCommands(app, user_commands);
//   ... app.parse(argc, argv) ...
//   if (user_commands.ran) return user_commands.exit_code;
#pragma once

#include <functional>
#include <iostream>
#include <ostream>

#include "host/exit_codes.h"

namespace CLI {
class App;
}

namespace ppto {

struct UserCommandContext {
  // Reports and exports written without -o, and the import's notices.
  std::ostream* out = &std::cout;
  // One line "ppto: <reason>" per failure.
  std::ostream* err = &std::cerr;
  // Set when one of these commands ran; exit_code is then its status: kExitOk,
  // or kExitUsage for bad arguments, an unusable database or a file that could
  // not be loaded.
  bool ran = false;
  int exit_code = kExitOk;
};

// Adds the subcommands import, export, report and compare to `app`. They run
// while `app` parses (as its callbacks) and leave their status in `ctx`, which
// must outlive the parse.
void AddUserCommands(CLI::App& app, UserCommandContext& ctx);

// Runs `command` as the subcommand's callback and keeps its status in `ctx`.
void OnRun(CLI::App* sub, UserCommandContext& ctx, std::function<int()> command);

}  // namespace ppto
