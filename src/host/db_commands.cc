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
  std::printf("every table is ready in %s\n", ShownName(db_name).c_str());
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
      std::printf("%s already holds the sample budget %s\n", ShownName(db_name).c_str(),
                  kSampleBudget);
      return kExitOk;
    }
    PrintReason(error);
    return kExitUsage;
  }
  // A server URI carries characters the shell would take for its own.
  const std::string shown = IsFilePath(db_name) ? db_name : "'" + ShownName(db_name) + "'";
  std::printf("sample budget %s written to %s; run it with:\n  ppto run --db %s --budget %s\n",
              kSampleBudget, ShownName(db_name).c_str(), shown.c_str(), kSampleBudget);
  return kExitOk;
}

}  // namespace ppto
