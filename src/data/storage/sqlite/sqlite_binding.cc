/*
 * Converts column values between fixed-layout records and SQLite statements. Bind turns one column
 * into a parameter, and RowBinder::Bind calls it just for columns whose bytes differ from the
 * statement's previous row. CopyRow goes the other way, placing result columns by a map such as
 * ColumnMapByName builds; CopyMapped uses the same kind of map on a record already in memory.
 * Plain texts are bound without a copy, so a buffer has to outlive the step that reads it.
 * RealText stands apart, with a private connection used to format doubles.
 */
#include "data/storage/sqlite/sqlite_binding.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "data/values/text.h"

namespace ppto {
namespace {

// 'YYYY-MM-DD' into `out` (at least 11 bytes); returns its length. The
// common four-digit years are written by hand: dates are bound on every row.
int IsoDate(Day d, char* out) {
  const YearMonthDay ymd = YmdFromDay(d);
  // This path copies no terminating NUL, so callers must go by the returned length.
  if (ymd.year < 1000 || ymd.year > 9999) {
    const std::string iso = FormatIsoDate(d);
    std::memcpy(out, iso.data(), iso.size());
    return static_cast<int>(iso.size());
  }
  const int parts[3] = {ymd.year, ymd.month, ymd.day};
  // The limit of 11 is ten characters and the NUL: 2024, 3, 5 gives 2024-03-05.
  std::snprintf(out, 11, "%04d-%02d-%02d", parts[0], parts[1], parts[2]);
  return 10;
}

// True when every byte is printable-or-control ASCII other than NUL: such a
// text is the same in Windows-1252 and UTF-8.
bool IsPlainAscii(std::string_view s) {
  for (char c : s) {
    // A NUL sends the text down the converting path, where ToDbText removes it; bound in place it
    // would reach the database.
    if (c == '\0' || (static_cast<unsigned char>(c) & 0x80) != 0) return false;
  }
  return true;
}

// A stored text never holds a NUL byte (a server database cannot hold one,
// and statement literals drop them), so values compare the same whichever way
// they reach the database.
std::string ToDbText(std::string_view cp1252) {
  std::string out = Cp1252ToUtf8(cp1252);
  out.erase(std::remove(out.begin(), out.end(), '\0'), out.end());
  return out;
}


}  // namespace

// Bytes a column takes in its record.
std::size_t ColumnBytes(const ColumnDesc& c) {
  switch (c.kind) {
    case ColumnKind::kText: return static_cast<std::size_t>(c.width);
    case ColumnKind::kWhole: return sizeof(int32_t);
    case ColumnKind::kByte: return sizeof(uint8_t);
    case ColumnKind::kSerial: return sizeof(int64_t);
    case ColumnKind::kReal: return sizeof(double);
    case ColumnKind::kDate: return sizeof(Day);
  }
  return 0;
}

// Copies the columns of `map` (result column -> table column) from a record
// image into the table's buffer.
void CopyMapped(const std::vector<int>& map, const std::string& image, const TableRef& table) {
  for (const int col : map) {
    if (col < 0) continue;
    const ColumnDesc& c = table.def->columns[static_cast<std::size_t>(col)];
    // The image has the buffer's own layout, so one offset serves both sides.
    std::memcpy(ColumnPtr(table, c), image.data() + c.offset, ColumnBytes(c));
  }
}

std::string ToDb(std::string_view cp1252) { return Cp1252ToUtf8(cp1252); }

void Bind(sqlite3_stmt* stmt, int index, const TableRef& table, const ColumnDesc& c) {
  const char* p = ColumnPtr(table, c);
  switch (c.kind) {
    case ColumnKind::kText: {
      const std::string_view text =
          TrimRight(std::string_view(p, static_cast<std::size_t>(c.width)));
      if (IsPlainAscii(text)) {
        // Most codes and names: the bytes are their own UTF-8, bound in
        // place. The buffer does not change before the statement has run
        // (every caller steps right after binding).
        sqlite3_bind_text(stmt, index, text.data(), static_cast<int>(text.size()),
                          SQLITE_STATIC);
      } else {
        // The converted string dies with this block, so SQLITE_TRANSIENT makes SQLite take its own
        // copy.
        const std::string v = ToDbText(text);
        sqlite3_bind_text(stmt, index, v.data(), static_cast<int>(v.size()), SQLITE_TRANSIENT);
      }
      break;
    }
    case ColumnKind::kWhole:
      sqlite3_bind_int64(stmt, index, *reinterpret_cast<const int32_t*>(p));
      break;
    case ColumnKind::kByte:
      sqlite3_bind_int64(stmt, index, *reinterpret_cast<const uint8_t*>(p));
      break;
    case ColumnKind::kSerial:
      sqlite3_bind_int64(stmt, index, *reinterpret_cast<const int64_t*>(p));
      break;
    case ColumnKind::kReal:
      sqlite3_bind_double(stmt, index, *reinterpret_cast<const double*>(p));
      break;
    case ColumnKind::kDate: {
      const Day d = *reinterpret_cast<const Day*>(p);
      if (d.IsSet()) {
        // A stack array, hence bound with a copy as well.
        char iso[16];
        const int n = IsoDate(d, iso);
        sqlite3_bind_text(stmt, index, iso, n, SQLITE_TRANSIENT);
      } else {
        sqlite3_bind_null(stmt, index);
      }
      break;
    }
  }
}

void CopyRow(sqlite3_stmt* stmt, const std::vector<int>& map, const TableRef& table,
             AlteredText* altered) {
  // Cleared first, so that a report from an earlier row cannot be taken for this one's.
  if (altered != nullptr) *altered = AlteredText{};
  for (std::size_t i = 0; i < map.size(); ++i) {
    // A result column without a table column is skipped; table columns missing from the map keep
    // what the buffer held.
    if (map[i] < 0) continue;
    const ColumnDesc& c = table.def->columns[static_cast<std::size_t>(map[i])];
    char* p = ColumnPtr(table, c);
    const int col = static_cast<int>(i);
    // Asked before any sqlite3_column_text call, since the type is no longer defined once SQLite
    // has converted the value.
    const int type = sqlite3_column_type(stmt, col);
    switch (c.kind) {
      case ColumnKind::kText: {
        std::string_view v;
        if (type != SQLITE_NULL) {
          const auto* t = reinterpret_cast<const char*>(sqlite3_column_text(stmt, col));
          // The length is read after the text, so it counts the bytes of the UTF-8 form. A NULL
          // leaves the view empty.
          v = std::string_view(t, static_cast<std::size_t>(sqlite3_column_bytes(stmt, col)));
        }
        // Numbers read into a text column are not stored texts.
        PutStoredText(table, map[i], v, type == SQLITE_TEXT ? altered : nullptr);
        break;
      }
      case ColumnKind::kWhole: {
        // Values out of range are clamped, not wrapped: 3000000000 is stored as 2147483647.
        const int64_t v = sqlite3_column_int64(stmt, col);
        *reinterpret_cast<int32_t*>(p) =
            v < INT32_MIN ? INT32_MIN : v > INT32_MAX ? INT32_MAX : static_cast<int32_t>(v);
        break;
      }
      case ColumnKind::kByte: {
        // Clamped to 0..255: 300 becomes 255 and -1 becomes 0.
        const int64_t v = sqlite3_column_int64(stmt, col);
        *reinterpret_cast<uint8_t*>(p) = static_cast<uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v);
        break;
      }
      case ColumnKind::kSerial:
        *reinterpret_cast<int64_t*>(p) = sqlite3_column_int64(stmt, col);
        break;
      case ColumnKind::kReal: {
        // An infinity becomes 0, as does NULL, which SQLite reads as 0.0.
        const double v = sqlite3_column_double(stmt, col);
        *reinterpret_cast<double*>(p) = std::isfinite(v) ? v : 0;
        break;
      }
      case ColumnKind::kDate: {
        // NULL, a non-text value or a text that does not parse leaves the default Day, which still
        // overwrites the previous row's date.
        Day d;
        if (type == SQLITE_TEXT) {
          const auto* t = reinterpret_cast<const char*>(sqlite3_column_text(stmt, col));
          const auto parsed = ParseIsoDate(t ? std::string_view(t) : std::string_view());
          if (parsed) d = *parsed;
        }
        *reinterpret_cast<Day*>(p) = d;
        break;
      }
    }
  }
}

std::vector<int> ColumnMapByName(const TableDef& def, sqlite3_stmt* stmt) {
  const int ncols = sqlite3_column_count(stmt);
  std::vector<int> map(static_cast<std::size_t>(ncols), -1);
  for (int i = 0; i < ncols; ++i) {
    const char* name = sqlite3_column_name(stmt, i);
    // SQLite may return a null name when memory runs out; that column is then skipped. Two result
    // columns of the same name map to one table column, and in CopyRow the later one wins.
    map[static_cast<std::size_t>(i)] = name ? def.ColumnIndex(name) : -1;
  }
  return map;
}

void RowBinder::Bind(sqlite3_stmt* stmt, const TableDef& def, const char* image) {
  // References to unordered_map elements survive rehashing, so texts bound in place stay valid
  // while other statements are added.
  std::string& buffer = buffers_[stmt];
  // A new statement has an empty buffer, so all its parameters get bound. Only the size is
  // compared: a statement must stay with one table until Forget.
  const bool same_table = buffer.size() == def.record_size;
  if (!same_table) buffer.assign(def.record_size, '\0');
  const TableRef ref{&def, buffer.data()};
  int i = 0;
  for (const ColumnDesc& c : def.columns) {
    // A serial column takes no parameter number: for serial, text, real, the text is parameter 1
    // and the real 2.
    if (c.kind == ColumnKind::kSerial) continue;
    ++i;
    char* at = buffer.data() + c.offset;
    const std::size_t n = ColumnBytes(c);
    // Relies on bindings surviving sqlite3_reset; after sqlite3_clear_bindings the statement needs
    // Forget, or unchanged columns would go in as NULL.
    if (same_table && std::memcmp(at, image + c.offset, n) == 0) continue;
    // Copied before binding, because Bind reads from this buffer. The statement's previous step
    // must be over, as its in-place texts point at these bytes.
    std::memcpy(at, image + c.offset, n);
    ppto::Bind(stmt, i, ref, c);
  }
}

// The connection and statement are made at the first call and kept for later ones.
std::string RealText::Of(double v) {
  std::string text;
  if (stmt_ == nullptr) {
    if (conn_ == nullptr &&
        sqlite3_open_v2(":memory:", &conn_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX,
                        nullptr) != SQLITE_OK) {
      // A failed open can still hand out a handle that has to be closed. Setting it to null lets
      // the next call try again.
      sqlite3_close_v2(conn_);
      conn_ = nullptr;
      return text;
    }
    if (sqlite3_prepare_v2(conn_, "SELECT ?1", -1, &stmt_, nullptr) != SQLITE_OK) return text;
  }
  sqlite3_bind_double(stmt_, 1, v);
  if (sqlite3_step(stmt_) == SQLITE_ROW) {
    const auto* t = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, 0));
    // Copied before the reset below, which invalidates the pointer.
    if (t != nullptr) text.assign(t, static_cast<std::size_t>(sqlite3_column_bytes(stmt_, 0)));
  }
  sqlite3_reset(stmt_);
  return text;
}

void RealText::Close() {
  if (stmt_ != nullptr) sqlite3_finalize(stmt_);
  if (conn_ != nullptr) sqlite3_close_v2(conn_);
  // Nulling both makes a second Close harmless, such as the destructor's after an explicit one,
  // and lets Of open them afresh.
  stmt_ = nullptr;
  conn_ = nullptr;
}

}  // namespace ppto
