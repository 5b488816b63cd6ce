#include "data/storage/sqlite/sqlite_errors.h"

#include <sqlite3.h>

#include "data/values/text.h"

namespace ppto {

void DescribeSqliteError(DbError& error, int rc, int code, const std::string& message,
                         bool transaction_open) {
  error.code = code != 0 ? code : rc;
  error.text = sqlite3_errstr(rc);
  error.message = Utf8ToCp1252(message);
  switch (error.code & 0xFF) {
    case SQLITE_FULL:
    case SQLITE_IOERR:
    case SQLITE_CORRUPT:
    case SQLITE_NOTADB:
    case SQLITE_NOMEM:
    case SQLITE_READONLY:
    case SQLITE_CANTOPEN:
    // Ctrl-C or a stop signal (InterruptSqliteStatements): the statement
    // did not do its work.
    case SQLITE_INTERRUPT: error.fatal = true; break;
    case SQLITE_BUSY:
    case SQLITE_LOCKED:
      // Another writer held the database longer than the wait allowed.
      error.locked = true;
      error.conflict = DbConflict::kBusy;
      error.waited_on = "the database file (SQLite has one writer at a time)";
      // Inside a transaction the statement's work is lost: fatal.
      if (transaction_open) error.fatal = true;
      break;
    default: break;
  }
}

}  // namespace ppto
