// The command line of `ppto`: parses the arguments and runs a subcommand.
#pragma once

namespace ppto {

// Returns the process exit status.
int PptoMain(int argc, char** argv);

}  // namespace ppto
