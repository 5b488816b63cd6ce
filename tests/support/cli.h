// Running the `ppto` command from tests: exit code and output, or a child to
// kill mid-run. Header-only: PPTO_CLI_PATH is defined per test program.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace ppto::testing {

struct CliResult {
  int exit_code = -1;  // -1 when killed by a signal
  std::string out;
  std::string err;
};

inline std::string Slurp(const std::string& path) {
  std::ifstream in(path);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// The program as user nobody can run it: the checkout (and the build in it)
// may lie in a folder only root may enter, so a copy goes to a folder of its
// own that anyone may read. Made once per test program.
inline std::string CliForNobody() {
  static const std::string path = [] {
    char pattern[] = "/tmp/ppto-cli-XXXXXX";
    const char* dir = mkdtemp(pattern);
    if (dir == nullptr) std::abort();
    chmod(dir, 0755);
    const std::string copy = std::string(dir) + "/ppto";
    std::ifstream from(PPTO_CLI_PATH, std::ios::binary);
    std::ofstream to(copy, std::ios::binary);
    to << from.rdbuf();
    to.close();
    chmod(copy.c_str(), 0755);
    return copy;
  }();
  return path;
}

// How a child `ppto` is started: its input and output files, its folder and
// its user.
struct Launch {
  std::string in = "/dev/null";
  std::string out = "/dev/null";
  std::string err = "/dev/null";
  std::string cwd;          // blank: this program's folder
  bool as_nobody = false;   // as user nobody when the tests run as root
};

// Output to `out` and `err`, in folder `cwd` (blank: this program's).
inline Launch ToFiles(std::string out, std::string err, std::string cwd = "") {
  Launch how;
  how.out = std::move(out);
  how.err = std::move(err);
  how.cwd = std::move(cwd);
  return how;
}

// Starts `ppto <args>` as `how` says, with no terminal; returns its pid.
inline pid_t Spawn(const std::vector<std::string>& args, const Launch& how) {
  const bool drop = how.as_nobody && geteuid() == 0;
  const std::string cli = drop ? CliForNobody() : std::string(PPTO_CLI_PATH);
  const pid_t pid = fork();
  if (pid != 0) return pid;
  if (!how.cwd.empty() && chdir(how.cwd.c_str()) != 0) _exit(126);
  const int i = open(how.in.c_str(), O_RDONLY);
  const int o = open(how.out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  const int e = open(how.err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (i < 0 || o < 0 || e < 0) _exit(126);
  dup2(i, 0);
  dup2(o, 1);
  dup2(e, 2);
  if (drop) {
    if (setgid(65534) != 0 || setuid(65534) != 0) _exit(126);
  }
  std::vector<char*> argv;
  std::string program = cli;
  argv.push_back(program.data());
  std::vector<std::string> copy = args;
  for (std::string& a : copy) argv.push_back(a.data());
  argv.push_back(nullptr);
  execv(program.c_str(), argv.data());
  _exit(127);
}

// Waits for `pid`; returns its exit code, or -1 when a signal ended it.
inline int WaitCli(pid_t pid) {
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// A fresh temporary folder that user nobody may enter, removed when the test
// program ends.
inline std::string TempFolder() {
  static struct Folders {
    std::vector<std::string> paths;
    ~Folders() {
      std::error_code ec;
      for (const std::string& p : paths) std::filesystem::remove_all(p, ec);
    }
  } folders;
  char pattern[] = "/tmp/ppto-test-XXXXXX";
  const char* dir = mkdtemp(pattern);
  if (dir == nullptr) std::abort();
  chmod(dir, 0755);  // user nobody must reach files inside
  folders.paths.emplace_back(dir);
  return dir;
}

inline CliResult RunCli(const std::vector<std::string>& args, bool as_nobody = false) {
  const std::string dir = TempFolder();
  Launch how = ToFiles(dir + "/out", dir + "/err");
  how.as_nobody = as_nobody;
  const pid_t pid = Spawn(args, how);
  CliResult r;
  r.exit_code = WaitCli(pid);
  r.out = Slurp(how.out);
  r.err = Slurp(how.err);
  return r;
}

// Starts `ppto` with `args` in the background (output discarded); returns its pid.
inline pid_t StartCli(const std::vector<std::string>& args) {
  return Spawn(args, Launch{});
}


}  // namespace ppto::testing
