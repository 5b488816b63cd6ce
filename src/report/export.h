// `ppto export`: every column of a table, as CSV or JSON in UTF-8.
#pragma once

#include <cstdint>
#include <ostream>
#include <string>
#include <string_view>

namespace ppto {

class Session;

struct ExportArgs {
  std::string db;
  std::string table;
  std::string budget;          // blank: every row
  std::string format = "csv";  // csv | json
  std::string output;          // blank: standard output
  int busy_timeout_ms = 5000;  // the wait for another writer
};

// Writes every row of table `table` (only budget `budget`'s when it is not
// blank; the table must then have a PRESUPUESTO column) in key order to
// `out`, as JSON or CSV. CSV: a header of column names, then one line per row, read back by
// `ppto import` as it stands. JSON: an array of objects keyed by column name;
// numbers as numbers, dates 'YYYY-MM-DD' or null. Returns false with a reason.
bool ExportTable(Session& s, std::string_view table, std::string_view budget, bool json,
                 std::ostream& out, int64_t* rows, std::string* error);


}  // namespace ppto
