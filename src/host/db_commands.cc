// `ppto init` and `ppto sample`, and opening a database for the other
// commands.
#include <cstdio>
#include <filesystem>
#include <system_error>

#include "data/state/session.h"
#include "host/commands.h"
#include "host/sample.h"

namespace ppto {


namespace {

// Opens the database and creates the schema before handing it over, so a caller that gets a
// non-null pointer can use the tables at once. On failure the reason is already printed here, and
// callers only turn the null into an exit status.
std::unique_ptr<Database> OpenAndCreate(const std::string& name, int busy_timeout_ms) {
  std::string error;
  OpenOptions options;
  options.busy_timeout_ms = busy_timeout_ms;
  std::unique_ptr<Database> db = OpenDatabase(name, options, &error);
  if (!db) {
    PrintReason(error);
    return nullptr;
  }
  if (!CreateSchema(*db, &error)) {
    PrintReason(ShownName(name) + ": " + error);
    return nullptr;
  }
  return db;
}

}  // namespace

// The returned database is a temporary: it is destroyed, and with it the connection, before the
// success line is printed.
int InitCommand(const std::string& db_name, int busy_timeout_ms) {
  if (!OpenAndCreate(db_name, busy_timeout_ms)) return kExitUsage;
  std::printf("every table is ready in %s\n", ShownName(db_name).c_str());
  return kExitOk;
}

int SampleCommand(const std::string& db_name, int busy_timeout_ms) {
  std::unique_ptr<Database> db = OpenAndCreate(db_name, busy_timeout_ms);
  if (!db) return kExitUsage;
  Session s(std::move(db));
  std::string error;
  bool already = false;
  // A false result covers two cases, told apart by `already`: a sample that is there from before
  // counts as success, so repeating the command gives kExitOk.
  if (!CreateSample(s, &error, &already)) {
    if (already) {
      std::printf("%s already holds the sample budget %s\n", ShownName(db_name).c_str(),
                  kSampleBudget);
      return kExitOk;
    }
    PrintReason(error);
    return kExitUsage;
  }
  std::printf("sample budget %s written to %s; run it with:\n  ppto run --db %s --budget %s\n",
              kSampleBudget, ShownName(db_name).c_str(), ShellWord(db_name).c_str(),
              kSampleBudget);
  return kExitOk;
}

}  // namespace ppto
