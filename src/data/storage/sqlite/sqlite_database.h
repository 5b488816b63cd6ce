// What the SQLite backend's opening (sqlite_open.cc) needs of the
// connection class (sqlite_database.cc).
#pragma once

#include <sqlite3.h>

#include <memory>
#include <string>

#include "data/storage/database.h"

namespace ppto {

// The backend on the open connection `db`, which it owns from then on.
// `snapshot_path`: the file a second, read-only connection may open for the
// snapshot reader; empty when there is none to open.
std::unique_ptr<Database> MakeSqliteDatabase(sqlite3* db, const OpenOptions& options,
                                             std::string snapshot_path);

}  // namespace ppto
