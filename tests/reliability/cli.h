// Running the `ppto` command from tests: exit code and output, or a child to
// kill mid-run.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace ppto::testing {

struct CliResult {
  int exit_code = -1;   // -1 when killed by a signal
  std::string out;
  std::string err;
};

// Runs `ppto` with `args`, waits for it, returns its exit code and output.
// `as_nobody` drops to user nobody first when the test runs as root.
CliResult RunCli(const std::vector<std::string>& args, bool as_nobody = false);

// Starts `ppto` with `args` in the background (output discarded); returns its pid.
pid_t StartCli(const std::vector<std::string>& args);

// Waits for `pid`; returns its exit code, or -1 when a signal ended it.
int WaitCli(pid_t pid);

// A fresh temporary folder for one test.
std::string TempDir();

}  // namespace ppto::testing
