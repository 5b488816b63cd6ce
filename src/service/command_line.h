// Pieces of the command line that every host's subcommands share (the
// command line's own and the web workspace's): checks of whole numbers that
// say what is wrong in plain words, the --db and --busy-timeout options, the
// exit statuses at the end of each command's help, and the registry every
// subcommand is added to.
//
// Depends on CLI11 and nothing of any host, so that each host registers its
// commands without including another.
#pragma once

#include <cstdint>
#include <functional>
#include <iostream>
#include <ostream>
#include <string>
#include <vector>

#include "data/storage/codes.h"
#include "service/exit_codes.h"

namespace CLI {
class App;
class Option;
class Validator;
}  // namespace CLI

namespace ppto {

// Accepts a whole number of at least `min` (and at most `max`). Otherwise
// the option fails with "<value> is not a whole number of at least 1" (or
// "from 1 to 1000000"), which CLI11 prefixes with the option's name. The
// check adds nothing to the option's type in the help.
CLI::Validator WholeNumber(int64_t min, int64_t max = INT32_MAX);

// Accepts a code of `kind` that the engine can hold exactly (see
// CodeFromUtf8): otherwise the option fails with "budget code 'B\u4e2d' holds
// ...", which CLI11 prefixes with the option's name.
CLI::Validator CodeArgument(CodeKind kind);

// --db NAME on `sub`: `what` describes it ("SQLite file or PostgreSQL URI").
CLI::Option* AddDbOption(CLI::App* sub, std::string* db, const std::string& what,
                         bool required = true);

// --busy-timeout MS on `sub`, whose database wait `*ms` holds its default
// (-1: as long as it takes).
// With `zero_waits_forever`, the help says that 0 waits as long as it takes
// (the caller turns 0 into -1).
CLI::Option* AddBusyTimeout(CLI::App* sub, int* ms, bool zero_waits_forever = false);

// The end of a command's help: what each exit status means, `two` saying
// what status 2 stands for with this command. `runs` for the commands that
// run a budget (run, demo), which also end early or at a stop message.
std::string ExitStatusHelp(const std::string& two, bool runs);

// Where a subcommand's output goes and the status it leaves. Every
// subcommand runs as its callback while the command line is parsed.
struct UserCommandContext {
  // Reports and exports written without -o, and the import's notices.
  std::ostream* out = &std::cout;
  // One line "ppto: <reason>" per failure.
  std::ostream* err = &std::cerr;
  // Set when a subcommand ran; exit_code is then its status.
  bool ran = false;
  int exit_code = kExitOk;
};

// Runs `command` as the subcommand's callback and keeps its status in `ctx`.
void OnRun(CLI::App* sub, UserCommandContext& ctx, std::function<int()> command);

// Adds a group of subcommands to the command line; each runs as its callback
// and leaves its status in the context, which outlives the parse.
using AddCommands = void (*)(CLI::App& app, UserCommandContext& ctx);

// The subcommands of `ppto`, in the order the help lists them: each host adds
// its groups, and the program's entry point composes them, so that no host
// includes another to offer its commands.
class CommandRegistry {
 public:
  void Add(AddCommands group) { groups_.push_back(group); }
  void AddTo(CLI::App& app, UserCommandContext& ctx) const {
    for (AddCommands group : groups_) group(app, ctx);
  }

 private:
  std::vector<AddCommands> groups_;
};

// --raise-range MIN:MAX on `command`: the plausible general raise of a
// scenario (`ppto scenario` and `ppto serve` take the same).
void AddRaiseRange(CLI::App* command, std::string* range);

// Prints "ppto: <reason>" on stderr.
void PrintReason(const std::string& reason);

}  // namespace ppto
