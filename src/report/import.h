// `ppto import`: CSV files named after their table, each loaded in one
// transaction.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace ppto {

class Session;

// What a file does to its table: add its rows, or put them in place of the
// table's rows.
enum class ImportMode { kAdd, kReplace };

struct ImportArgs {
  std::string db;
  std::vector<std::string> paths;  // .csv files and folders of them
  bool replace = false;
  int busy_timeout_ms = 5000;  // the wait for another writer
};

struct ImportResult {
  bool ok = false;
  std::string table;                 // the table loaded (upper case)
  int64_t rows = 0;                  // rows inserted (0 unless ok)
  int64_t replaced = 0;              // rows the file took the place of (kReplace)
  std::string error;                 // one line naming file, line, column and value
  std::vector<std::string> notices;  // things the user should know on success
};

// Loads `text`, the contents of the file called `file_name` (only its name is
// used: "EMP.csv" loads table EMP), into the session's database. The header
// row names the columns (any letter case, any order; columns left out are
// cleared: blank, 0, no date); texts are UTF-8, dates 'YYYY-MM-DD', numbers in
// plain decimal form. A row whose row key (TableDef::row_key) is already in
// the table or earlier in the file is a bad row, and so are amounts beyond
// 1e13 either way and negative salaries. Either every row is inserted (with kReplace,
// after the table's rows are deleted) or, at the first bad row, none and the
// table is as it was: the file is one transaction.
// The table a file name names: the name without its folder and extension.
std::string Stem(std::string_view file_name);

ImportResult ImportCsvText(Session& s, std::string_view file_name, std::string_view text,
                           ImportMode mode = ImportMode::kAdd);

// Reads the file at `path` and loads it as above.
ImportResult ImportCsvFile(Session& s, const std::string& path,
                           ImportMode mode = ImportMode::kAdd);


}  // namespace ppto
