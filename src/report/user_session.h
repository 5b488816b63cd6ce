// Opening a database for the user commands, and where their output goes.
#pragma once

#include <fstream>
#include <memory>
#include <ostream>
#include <string>

namespace ppto {

class Session;
struct UserCommandContext;

// A session on database `name` (a file that must exist, or ":memory:"), which
// must hold every table. Returns nullptr with a one-line reason.
std::unique_ptr<Session> OpenUserSession(const std::string& name, bool read_only,
                                         std::string* error);

// Prints "ppto: <reason>" on the context's error stream and returns the exit
// status of bad arguments and unusable databases.
int Refuse(UserCommandContext& ctx, const std::string& reason);

// The file named by -o (written in binary, replacing an existing file), or
// the context's output stream when no file is named.
class Output {
 public:
  Output(const std::string& path, std::ostream* fallback);
  // False with a reason when the file cannot be created.
  bool Open(std::string* error);
  std::ostream& stream() { return file_.is_open() ? file_ : *fallback_; }
  // Flushes; false with a reason when anything failed to be written.
  bool Close(std::string* error);
  // Closes and removes the file after a failure, so that no half-written
  // report is left behind.
  void Discard();

 private:
  std::string path_;
  std::ostream* fallback_;
  std::ofstream file_;
};

}  // namespace ppto
