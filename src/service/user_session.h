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
// must hold every table; its statements wait `busy_timeout_ms` for another
// writer. Returns nullptr with a one-line reason.
std::unique_ptr<Session> OpenUserSession(const std::string& name, bool read_only,
                                         int busy_timeout_ms, std::string* error);

// Prints "ppto: <reason>" on the context's error stream and returns the exit
// status of bad arguments and unusable databases.
int Refuse(UserCommandContext& ctx, const std::string& reason);

// The file named by -o (written in binary), or the context's output stream
// when no file is named. The file is written under a name of its own beside
// the one asked for and takes that name only when Close succeeds, so that a
// command that fails, at any point, leaves no file behind and an earlier file
// of that name as it was. A name that is not a plain file (a link such as
// /dev/stdout, a pipe, a device) is written directly.
class Output {
 public:
  Output(const std::string& path, std::ostream* fallback);
  ~Output();  // as Discard, unless Close succeeded
  Output(const Output&) = delete;
  Output& operator=(const Output&) = delete;

  // False with a reason when the file cannot be created.
  bool Open(std::string* error);
  std::ostream& stream() { return file_.is_open() ? file_ : *fallback_; }
  // Creates the file for a writer that writes it by name (Open must not have
  // been called): the name to write, or empty with a reason.
  std::string Reserve(std::string* error);
  // Flushes and gives the file its name; false with a reason when anything
  // failed to be written (the file is then discarded).
  bool Close(std::string* error);
  // Drops what was written after a failure.
  void Discard();

 private:
  bool MakeFile(std::string* error);

  std::string path_;
  std::ostream* fallback_;
  std::string written_;  // the name written to (path_ when written directly)
  bool direct_ = false;
  bool done_ = false;
  std::ofstream file_;
};

}  // namespace ppto
