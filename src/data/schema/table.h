// The machinery behind the table declarations in tables.h.
//
// A table is declared once, as a list of columns (member name, kind, width).
// From that list come the record buffer struct with typed members, the column
// descriptors that the database layer uses to copy fetched rows into the
// buffer by name, the keys, and the CREATE TABLE statements.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "data/values/day.h"
#include "data/values/text.h"

namespace ppto {

enum class ColumnKind : uint8_t {
  kText,    // fixed text of `width` Windows-1252 characters
  kWhole,   // 32-bit signed whole number
  kByte,    // unsigned 8-bit
  kReal,    // 64-bit floating point
  kDate,    // day number, stored as 'YYYY-MM-DD' (NULL = no date)
  kSerial,  // 64-bit whole number the database assigns on insert
};

template <ColumnKind K, int W>
struct ColumnType;
template <int W>
struct ColumnType<ColumnKind::kText, W> { using type = Text<W>; };
template <int W>
struct ColumnType<ColumnKind::kWhole, W> { using type = int32_t; };
template <int W>
struct ColumnType<ColumnKind::kByte, W> { using type = uint8_t; };
template <int W>
struct ColumnType<ColumnKind::kReal, W> { using type = double; };
template <int W>
struct ColumnType<ColumnKind::kDate, W> { using type = Day; };
template <int W>
struct ColumnType<ColumnKind::kSerial, W> { using type = int64_t; };

template <ColumnKind K, int W>
using ColumnT = typename ColumnType<K, W>::type;

struct ColumnDesc {
  std::string name;  // upper-case column name in the database
  ColumnKind kind;
  int width;           // characters, for texts
  std::size_t offset;  // of the member inside the record struct
};

struct KeyDesc {
  std::string name;           // e.g. "EMPLLAVE"
  std::vector<int> columns;   // indexes into TableDef::columns
  bool unique = false;
};

// What makes two rows of a table the same row in payroll practice: two
// salaries of one employee from the same day, a concept twice in one grouping.
// `ppto import` refuses the second such row. It is not an index: several
// tables' indexes are not unique on these columns and must stay so (a unique
// index would fail on a database that already holds doubled rows, and would
// change the order PostgreSQL reads unordered statements in).
struct RowKeyDesc {
  enum class Kind : uint8_t {
    kColumns,    // the values of `columns`
    kWholeRow,   // no natural key: `columns` is every column but a serial one
    kSingleRow,  // the table holds at most one row; `columns` is empty
  };
  Kind kind = Kind::kWholeRow;
  std::vector<int> columns;  // indexes into TableDef::columns
};

struct TableDef {
  std::string name;  // e.g. "EMP"
  std::vector<ColumnDesc> columns;
  std::vector<KeyDesc> keys;
  RowKeyDesc row_key;
  std::size_t record_size = 0;
  // WDUM receives the result columns of a free statement by position, not by
  // name (the columns of "SELECT SUM(...), SUM(...)" have no useful names).
  bool positional = false;
  // The column a complete run replaces the table's rows by (PTOM: the
  // budget), index into `columns`; -1 for tables that are not replaced
  // wholesale. Where the database can, such a table is split in one part per
  // value of the column, so that a run loads its rows beside the live ones
  // and switches them in at once.
  int split_column = -1;
  // The column a load written over several connections is spread by (hash
  // parts, indexed side by side): a column of the table's unique key, so
  // that each part's unique index holds it. -1 when not split.
  int spread_column = -1;

  // Index of the column named `name` (case-insensitive), or -1.
  int ColumnIndex(std::string_view name) const;
  // The key named `name` (case-insensitive), or nullptr.
  const KeyDesc* Key(std::string_view name) const;
};

// A table together with one record buffer of it.
struct TableRef {
  const TableDef* def;
  void* record;
};

// Generic member access for the database layer and the host.
inline char* ColumnPtr(const TableRef& t, const ColumnDesc& c) {
  return static_cast<char*>(t.record) + c.offset;
}

// How a stored text differs from what its buffer column received. Rows the
// engine writes never differ; rows written with SQL (the documented way to
// feed a server database) may, and a row whose code differs answers for
// another code, or for none.
enum class StoredTextFault : uint8_t {
  kNone,
  kUnheldCharacter,  // a character outside Windows-1252: the buffer has '?'
  kTooLong,          // more characters than the column holds: the buffer has it cut
  kTrailingBlanks,   // stored with trailing blanks, which the buffer drops
};

// The first text column of a fetched row whose stored text the buffer does
// not hold as it stands.
struct AlteredText {
  int column = -1;  // index into the table's columns; -1 when none differs
  StoredTextFault fault = StoredTextFault::kNone;
  std::string stored;  // the text as stored, in UTF-8

  bool any() const { return column >= 0; }
};

// What `fault` means, for a message ("holds a character outside Windows-1252").
std::string_view FaultText(StoredTextFault fault);

// Puts a fetched text (UTF-8, as stored) into the text column `column` of the
// buffer. When the buffer cannot hold it as it stands and `altered` holds no
// column yet, records in `altered` how it differs.
void PutStoredText(const TableRef& t, int column, std::string_view utf8, AlteredText* altered);

// Clears the record (blank texts, zero numbers, no dates).
void ClearRecord(const TableRef& t);

// Sets a column from text as a user or a file gives it (numbers in plain
// decimal form, dates 'YYYY-MM-DD' or empty). Returns false with a reason when
// the text does not fit the column's kind.
bool SetColumnFromText(const TableRef& t, const ColumnDesc& c, std::string_view text,
                       std::string* why);
// The column as text: texts trimmed, numbers in plain decimal form, dates
// 'YYYY-MM-DD' (empty when no date).
std::string ColumnAsText(const TableRef& t, const ColumnDesc& c);

// Specialised once per table by PPTO_DEFINE_TABLE (tables.cc).
template <class Record>
const TableDef& TableDefOf();

template <class Record>
TableRef Ref(Record& r) {
  return TableRef{&TableDefOf<Record>(), &r};
}

}  // namespace ppto

// Declares a record struct from a column list macro. Each entry of the list is
// C(member, Kind, width) with Kind one of kText, kWhole, kByte, kReal, kDate,
// kSerial.
#define PPTO_RECORD_MEMBER(member, kind, width) \
  ::ppto::ColumnT<::ppto::ColumnKind::kind, width> member{};
#define PPTO_DECLARE_RECORD(Type, COLUMNS)      \
  struct Type {                                 \
    COLUMNS(PPTO_RECORD_MEMBER)                 \
    void Clear() { *this = Type{}; }            \
  };                                            \
  static_assert(std::is_standard_layout_v<Type>)
