// Values between a table's record buffer and SQLite: binding a buffer's
// columns as parameters, and copying a result row into a buffer.
//
// Texts are Windows-1252 in a buffer and UTF-8 in the database; a date is a
// day number in a buffer and 'YYYY-MM-DD' (NULL: no date) in the database.
#pragma once

#include <sqlite3.h>

#include <cstddef>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "data/schema/table.h"

namespace ppto {

// Bytes a column takes in its record.
std::size_t ColumnBytes(const ColumnDesc& c);

// Copies the columns of `map` (result column -> table column) from a record
// image into the table's buffer.
void CopyMapped(const std::vector<int>& map, const std::string& image, const TableRef& table);

// A statement's text, or a lifted literal, as the database holds it (UTF-8).
std::string ToDb(std::string_view cp1252);

// Binds column `c` of the buffer as parameter `index`. A text of plain ASCII
// is bound in place: the buffer must not change before the statement has run.
void Bind(sqlite3_stmt* stmt, int index, const TableRef& table, const ColumnDesc& c);

// Copies the current row of `stmt` into the buffer, result column i into
// table column map[i] (none when negative). `altered` (when given) tells
// the first stored text the buffer does not hold as it stands.
void CopyRow(sqlite3_stmt* stmt, const std::vector<int>& map, const TableRef& table,
             AlteredText* altered);

// The result columns of `stmt` matched to the columns of `def` by name.
std::vector<int> ColumnMapByName(const TableDef& def, sqlite3_stmt* stmt);

// The rows an insert statement steps, one after another. Each statement binds
// from a buffer of its own, which keeps the last row's bytes: a column whose
// bytes are those of the last row keeps its binding (a text bound in place
// points at the same bytes), so only what changed is bound again. Most of a
// ledger row is the employee's and the period's, the same for many rows in a
// row. Used by one thread at a time: the connection's own, or the one
// stepping queued rows while the connection waits for it.
class RowBinder {
 public:
  // Binds the row `image` of table `def` to `stmt` (a parameter for every
  // column but a serial one).
  void Bind(sqlite3_stmt* stmt, const TableDef& def, const char* image);
  // Everything is bound again for the next row of `stmt`.
  void Forget(sqlite3_stmt* stmt) { buffers_.erase(stmt); }

 private:
  std::unordered_map<sqlite3_stmt*, std::string> buffers_;
};

// A real as SQLite's own conversion writes it (15 significant digits). It
// runs on a connection of its own, to an empty in-memory database, so that it
// never waits for queued rows.
class RealText {
 public:
  RealText() = default;
  ~RealText() { Close(); }
  RealText(const RealText&) = delete;
  RealText& operator=(const RealText&) = delete;

  // Empty when the conversion's connection cannot be had.
  std::string Of(double v);
  void Close();

 private:
  sqlite3* conn_ = nullptr;
  sqlite3_stmt* stmt_ = nullptr;
};

}  // namespace ppto
