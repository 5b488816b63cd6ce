#include "service/user_session.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "data/storage/database.h"
#include "data/state/session.h"
#include "service/command_line.h"

namespace ppto {

std::unique_ptr<Session> OpenUserSession(const std::string& name, bool read_only,
                                         int busy_timeout_ms, std::string* error) {
  OpenOptions options;
  options.read_only = read_only;
  options.busy_timeout_ms = busy_timeout_ms;
  std::unique_ptr<Database> db = OpenExistingDatabase(name, options, error);
  if (!db) return nullptr;
  return std::make_unique<Session>(std::move(db));
}

int Refuse(UserCommandContext& ctx, const std::string& reason) {
  *ctx.err << "ppto: " << reason << '\n';
  ctx.err->flush();
  return kExitUsage;
}

Output::Output(const std::string& path, std::ostream* fallback)
    : path_(path), fallback_(fallback) {}

Output::~Output() { Discard(); }

bool Output::MakeFile(std::string* error) {
  struct stat st {};
  const bool exists = ::lstat(path_.c_str(), &st) == 0;
  // A link is written through, as the user named it: renaming onto it would
  // put a file in the place of the link (of /dev/stdout, say).
  if (exists && !S_ISREG(st.st_mode)) {
    direct_ = true;
    written_ = path_;
    return true;
  }
  // Created with the mode a new file gets (the umask applies), or the mode
  // of the file it will take the place of.
  const mode_t mode = exists ? (st.st_mode & 07777) : 0666;
  for (int attempt = 0; attempt < 100; ++attempt) {
    const std::string name = path_ + ".part-" + std::to_string(::getpid()) + "-" +
                             std::to_string(attempt);
    const int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    if (fd >= 0) {
      if (exists) ::fchmod(fd, mode);
      ::close(fd);
      written_ = name;
      return true;
    }
    if (errno != EEXIST) break;
  }
  *error = "cannot create " + path_ + ": " + std::strerror(errno);
  return false;
}

bool Output::Open(std::string* error) {
  if (path_.empty()) return true;
  if (!MakeFile(error)) return false;
  file_.open(written_, std::ios::binary | std::ios::trunc);
  if (!file_.is_open()) {
    *error = "cannot create " + path_;
    Discard();
    return false;
  }
  return true;
}

std::string Output::Reserve(std::string* error) {
  if (path_.empty() || !MakeFile(error)) return "";
  return written_;
}

bool Output::Close(std::string* error) {
  bool ok = true;
  if (file_.is_open()) {
    file_.flush();
    ok = static_cast<bool>(file_);
    file_.close();
    ok = ok && !file_.fail();
  } else if (path_.empty()) {
    fallback_->flush();
    ok = static_cast<bool>(*fallback_);
  }  // else written by name (Reserve): the writer has closed the file
  if (!ok) {
    *error = path_.empty() ? "cannot write the output" : "cannot write " + path_;
    Discard();
    return false;
  }
  if (!written_.empty() && !direct_ && std::rename(written_.c_str(), path_.c_str()) != 0) {
    *error = "cannot write " + path_ + ": " + std::strerror(errno);
    Discard();
    return false;
  }
  done_ = true;
  return true;
}

void Output::Discard() {
  if (file_.is_open()) file_.close();
  if (done_ || direct_ || written_.empty()) return;
  std::error_code ec;
  std::filesystem::remove(written_, ec);
  written_.clear();
}

}  // namespace ppto
