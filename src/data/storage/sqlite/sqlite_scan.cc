#include "data/storage/sqlite/sqlite_scan.h"

#include <algorithm>
#include <cstring>

#include "data/values/text.h"

namespace ppto {
namespace {

// Functions of the SQL the engine builds whose result depends on their
// arguments alone, so that a read calling them may be answered from memory.
bool IsPlainFunction(const char* name) {
  static constexpr const char* kPlain[] = {
      "sum",    "count", "min",   "max",    "avg",  "total", "upper",  "lower", "substr",
      "substring", "trim", "ltrim", "rtrim", "length", "abs", "round", "coalesce", "ifnull",
      "nullif", "cast",  "like",  "replace", "instr", "iif"};
  if (name == nullptr) return false;
  for (const char* p : kPlain) {
    if (sqlite3_stricmp(p, name) == 0) return true;
  }
  return false;
}

void AddName(std::vector<std::string>& names, const char* name) {
  std::string n = UpperAscii(name);
  if (std::find(names.begin(), names.end(), n) == names.end()) names.push_back(std::move(n));
}

bool IsMain(const char* schema) { return schema != nullptr && std::strcmp(schema, "main") == 0; }

int ScanAuthorizer(void* ctx, int action, const char* a, const char* b, const char* schema,
                   const char*) {
  auto* scan = static_cast<ReadScan*>(ctx);
  switch (action) {
    case SQLITE_SELECT: break;
    case SQLITE_READ:
      // A read of a second table, or of no named one, is not plain.
      if (a != nullptr && scan->table.empty()) {
        scan->table = a;
      } else if (a == nullptr || sqlite3_stricmp(scan->table.c_str(), a) != 0) {
        scan->plain = false;
      }
      if (a == nullptr || !IsMain(schema) || sqlite3_strnicmp(a, "sqlite_", 7) == 0) {
        scan->main_reads_only = false;
      } else {
        AddName(scan->reads, a);
      }
      break;
    case SQLITE_FUNCTION:  // `b` is the function's name
      if (!IsPlainFunction(b)) scan->plain = false;
      break;
    case SQLITE_RECURSIVE: scan->plain = false; break;
    case SQLITE_INSERT:
    case SQLITE_UPDATE:
    case SQLITE_DELETE:
      scan->plain = false;
      scan->main_reads_only = false;
      // A temporary table is the connection's own: no other connection
      // reads it.
      if (a != nullptr && IsMain(schema)) {
        AddName(scan->writes, a);
      } else if (a == nullptr || schema == nullptr || std::strcmp(schema, "temp") != 0) {
        scan->other = true;
      }
      break;
    default:
      scan->plain = false;
      scan->main_reads_only = false;
      scan->other = true;
  }
  return SQLITE_OK;
}

}  // namespace

int PrepareScanned(sqlite3* conn, const char* sql, int bytes, sqlite3_stmt** stmt,
                   const char** tail, ReadScan* scan) {
  sqlite3_set_authorizer(conn, &ScanAuthorizer, scan);
  const int rc = sqlite3_prepare_v2(conn, sql, bytes, stmt, tail);
  sqlite3_set_authorizer(conn, nullptr, nullptr);
  return rc;
}

}  // namespace ppto
