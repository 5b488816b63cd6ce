// SQLite's result codes as the database interface reports them.
#pragma once

#include <string>

#include "data/storage/database.h"

namespace ppto {

// Fills `error` from a failure: `rc` the result code, `code` the extended
// code (0: none), `message` the connection's message (UTF-8).
// `transaction_open`: the connection has a transaction open, whose work a
// lock failure loses. Which failures leave the database untrustworthy
// (fatal) and which were a wait for another writer (locked) is decided here.
void DescribeSqliteError(DbError& error, int rc, int code, const std::string& message,
                         bool transaction_open);

}  // namespace ppto
