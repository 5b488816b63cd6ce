// What a statement reads and writes, learnt from SQLite's authorizer while
// the statement is prepared.
//
// The backend decides three things from it: whether a read may be answered
// from memory (it reads one table and calls only functions whose result
// depends on their arguments alone), whether it may run on the snapshot
// reader (it reads nothing but tables of the main database), and which
// tables a statement is about to write (so that reads of them leave the
// reader and the memory).
#pragma once

#include <sqlite3.h>

#include <string>
#include <vector>

namespace ppto {

// What the authorizer learns of a statement while it is prepared.
struct ReadScan {
  std::string table;  // the one table read (empty: none yet)
  bool plain = true;  // one table, plain functions, nothing but reads
  // Every table of the main database read (upper case), and whether the
  // statement does nothing but read tables of the main database (no other
  // schema, none of SQLite's own tables).
  std::vector<std::string> reads;
  bool main_reads_only = true;
  // Tables of the main database written (upper case), and whether it does
  // anything besides reading and writing rows.
  std::vector<std::string> writes;
  bool other = false;
};

// sqlite3_prepare_v2 of `sql` (`bytes` long, or up to its NUL when
// negative) on `conn`, filling `scan` as it goes.
int PrepareScanned(sqlite3* conn, const char* sql, int bytes, sqlite3_stmt** stmt,
                   const char** tail, ReadScan* scan);

}  // namespace ppto
