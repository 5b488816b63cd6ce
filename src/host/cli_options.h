// Pieces of the command line that every subcommand shares: checks of whole
// numbers that say what is wrong in plain words, the --db and --busy-timeout
// options, and the exit statuses at the end of each command's help.
//
// Depends on CLI11 and nothing else of the host, so that the report commands
// (which live outside the host) use the same pieces.
#pragma once

#include <cstdint>
#include <string>

#include "data/values/codes.h"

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

}  // namespace ppto
