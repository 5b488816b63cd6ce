// `ppto init` and `ppto sample`, and opening a database for the other
// commands.
#include <cstdio>
#include <filesystem>
#include <system_error>

#include "data/session.h"
#include "host/commands.h"
#include "host/sample.h"

namespace ppto {

void PrintReason(const std::string& reason) { std::fprintf(stderr, "ppto: %s\n", reason.c_str()); }

std::unique_ptr<Database> OpenWithTables(const std::string& name, const OpenOptions& options,
                                         std::string* error) {
  // Opening creates a missing file; a command that needs the tables must not
  // leave an empty database behind for a mistyped name.
  std::error_code ec;
  if (name != ":memory:" && !std::filesystem::exists(name, ec)) {
    *error = "database " + name + " does not exist: run `ppto init --db " + name + "` first";
    return nullptr;
  }
  std::unique_ptr<Database> db = OpenDatabase(name, options, error);
  if (!db) return nullptr;
  std::string why;
  if (!CheckSchema(*db, &why)) {
    *error = name + ": " + why;
    return nullptr;
  }
  return db;
}

namespace {

std::unique_ptr<Database> OpenAndCreate(const std::string& name) {
  std::string error;
  std::unique_ptr<Database> db = OpenDatabase(name, OpenOptions{}, &error);
  if (!db) {
    PrintReason(error);
    return nullptr;
  }
  if (!CreateSchema(*db, &error)) {
    PrintReason(name + ": " + error);
    return nullptr;
  }
  return db;
}

}  // namespace

int InitCommand(const std::string& db_name) {
  if (!OpenAndCreate(db_name)) return kExitUsage;
  std::printf("every table is ready in %s\n", db_name.c_str());
  return kExitOk;
}

int SampleCommand(const std::string& db_name) {
  std::unique_ptr<Database> db = OpenAndCreate(db_name);
  if (!db) return kExitUsage;
  Session s(std::move(db));
  std::string error;
  bool already = false;
  if (!CreateSample(s, &error, &already)) {
    if (already) {
      std::printf("%s already holds the sample budget %s\n", db_name.c_str(), kSampleBudget);
      return kExitOk;
    }
    PrintReason(error);
    return kExitUsage;
  }
  std::printf("sample budget %s written to %s; run it with:\n  ppto run --db %s --budget %s\n",
              kSampleBudget, db_name.c_str(), db_name.c_str(), kSampleBudget);
  return kExitOk;
}

}  // namespace ppto
