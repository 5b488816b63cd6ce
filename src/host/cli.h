// The command line of `ppto`: parses the arguments and runs a subcommand.
#pragma once

#include <cstddef>

namespace ppto {

// How wide the column of option names is in every help text; the manual
// pages are made from that text and need to know where a name ends.
constexpr std::size_t kHelpColumn = 30;

// Returns the process exit status.
int PptoMain(int argc, char** argv);

}  // namespace ppto
