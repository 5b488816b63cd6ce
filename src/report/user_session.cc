/*
 * Opens a session for a user command, reports a refusal, and gives a report one stream to write
 * to, be it a file or the caller's. An Output is opened first, written through stream() and then
 * closed; Discard takes the place of Close when the report fails.
 */
#include "report/user_session.h"

#include <filesystem>
#include <system_error>

#include "data/database.h"
#include "data/session.h"
#include "report/commands.h"

namespace ppto {

std::unique_ptr<Session> OpenUserSession(const std::string& name, bool read_only,
                                         std::string* error) {
  OpenOptions options;
  options.read_only = read_only;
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

bool Output::Open(std::string* error) {
  // Without a path no file is opened, so stream() stays on the fallback.
  if (path_.empty()) return true;
  file_.open(path_, std::ios::binary | std::ios::trunc);
  if (!file_.is_open()) {
    *error = "cannot create " + path_;
    return false;
  }
  return true;
}

bool Output::Close(std::string* error) {
  std::ostream& s = stream();
  s.flush();
  // Tested after the flush; a stream keeps its error state, so earlier failed writes count too.
  const bool ok = static_cast<bool>(s);
  if (file_.is_open()) file_.close();
  if (!ok) *error = path_.empty() ? "cannot write the output" : "cannot write " + path_;
  return ok;
}

void Output::Discard() {
  if (!file_.is_open()) return;
  file_.close();
  std::error_code ec;
  std::filesystem::remove(path_, ec);
}

}  // namespace ppto
