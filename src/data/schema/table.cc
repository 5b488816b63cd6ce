/*
 * Reads and writes the fields of a record buffer through its column descriptions, so that one code
 * serves tables of different layouts. ColumnPtr finds the field, and the column's kind decides
 * which C++ type is stored there. SetColumnFromText parses input and refuses bad values,
 * PutStoredText takes UTF-8 text and notes what it had to alter, and ColumnAsText goes the other
 * way. Texts fill their whole width with blanks and have no terminator.
 */
#include "data/schema/table.h"

#include <charconv>
#include <cmath>
#include <cstring>


namespace ppto {
namespace {

bool ParseWhole(std::string_view text, int64_t* out) {
  const char* first = text.data();
  const char* last = text.data() + text.size();
  if (first != last && *first == '+') ++first;
  auto [ptr, ec] = std::from_chars(first, last, *out);
  // The whole text must be used up: "12a" stops at the "a" and fails, and so does a number too
  // large for int64_t.
  return ec == std::errc() && ptr == last && first != last;
}

std::string_view TrimBoth(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
  return s;
}

}  // namespace

// Gives the position in `columns`, or -1 when no column has that name.
int TableDef::ColumnIndex(std::string_view name) const {
  for (std::size_t i = 0; i < columns.size(); ++i) {
    if (SameCode(columns[i].name, name)) return static_cast<int>(i);
  }
  return -1;
}

// The pointer leads into this definition's own `keys`; null when there is no such key.
const KeyDesc* TableDef::Key(std::string_view name) const {
  for (const KeyDesc& k : keys) {
    if (SameCode(k.name, name)) return &k;
  }
  return nullptr;
}

void ClearRecord(const TableRef& t) {
  for (const ColumnDesc& c : t.def->columns) {
    char* p = ColumnPtr(t, c);
    switch (c.kind) {
      case ColumnKind::kText: std::memset(p, ' ', static_cast<std::size_t>(c.width)); break;
      case ColumnKind::kWhole: *reinterpret_cast<int32_t*>(p) = 0; break;
      case ColumnKind::kByte: *reinterpret_cast<uint8_t*>(p) = 0; break;
      case ColumnKind::kReal: *reinterpret_cast<double*>(p) = 0; break;
      // Day() stands for no date, the same value an empty text gives in SetColumnFromText.
      case ColumnKind::kDate: *reinterpret_cast<Day*>(p) = Day(); break;
      case ColumnKind::kSerial: *reinterpret_cast<int64_t*>(p) = 0; break;
    }
  }
}

// On failure the column keeps its old value, since each value is parsed and checked before it is
// stored. `why` may be null.
bool SetColumnFromText(const TableRef& t, const ColumnDesc& c, std::string_view text,
                       std::string* why) {
  char* p = ColumnPtr(t, c);
  auto fail = [&](const char* reason) {
    if (why) *why = reason;
    return false;
  };
  if (c.kind == ColumnKind::kText) {
    const std::size_t w = static_cast<std::size_t>(c.width);
    // Text is cut or padded without an error: in a column of width 4, "ABCDE" is stored as "ABCD"
    // and "AB" gets two blanks. The bytes are copied as they come, with no conversion.
    const std::size_t n = text.size() < w ? text.size() : w;
    if (n > 0) std::memcpy(p, text.data(), n);
    std::memset(p + n, ' ', w - n);
    return true;
  }
  const std::string_view v = TrimBoth(text);
  switch (c.kind) {
    case ColumnKind::kDate: {
      if (v.empty()) {
        *reinterpret_cast<Day*>(p) = Day();
        return true;
      }
      const auto d = ParseIsoDate(v);
      if (!d) return fail("not a date (YYYY-MM-DD, 1801-01-01 to 9999-12-31)");
      *reinterpret_cast<Day*>(p) = *d;
      return true;
    }
    case ColumnKind::kReal: {
      if (v.empty()) {
        *reinterpret_cast<double*>(p) = 0;
        return true;
      }
      double d = 0;
      auto [ptr, ec] = std::from_chars(v.data(), v.data() + v.size(), d);
      // from_chars also reads "inf" and "nan", hence the test for a finite value.
      if (ec != std::errc() || ptr != v.data() + v.size() || !std::isfinite(d))
        return fail("not a number");
      *reinterpret_cast<double*>(p) = d;
      return true;
    }
    case ColumnKind::kWhole:
    case ColumnKind::kByte:
    case ColumnKind::kSerial: {
      int64_t n = 0;
      // An empty text passes as 0.
      if (!v.empty() && !ParseWhole(v, &n)) return fail("not a whole number");
      if (c.kind == ColumnKind::kWhole) {
        if (n < INT32_MIN || n > INT32_MAX) return fail("whole number out of range");
        *reinterpret_cast<int32_t*>(p) = static_cast<int32_t>(n);
      } else if (c.kind == ColumnKind::kByte) {
        // Checked before narrowing: 300 would otherwise be stored as 44.
        if (n < 0 || n > 255) return fail("byte out of range (0 to 255)");
        *reinterpret_cast<uint8_t*>(p) = static_cast<uint8_t>(n);
      } else {
        *reinterpret_cast<int64_t*>(p) = n;
      }
      return true;
    }
    default: return fail("unknown column kind");
  }
}

std::string_view FaultText(StoredTextFault fault) {
  switch (fault) {
    case StoredTextFault::kNone: return "";
    case StoredTextFault::kUnheldCharacter: return "holds a character outside Windows-1252";
    case StoredTextFault::kTooLong: return "is longer than its column";
    case StoredTextFault::kTrailingBlanks: return "ends in blanks";
  }
  // Reached only by a value that is none of the enumerators.
  return "";
}

void PutStoredText(const TableRef& t, int column, std::string_view utf8, AlteredText* altered) {
  const ColumnDesc& c = t.def->columns[static_cast<std::size_t>(column)];
  char* p = ColumnPtr(t, c);
  bool plain = true;
  for (const char ch : utf8) {
    // ASCII bytes are the same in UTF-8 and Windows-1252, so such text skips the conversion. A
    // zero byte takes the slow path as well.
    if (ch == '\0' || (static_cast<unsigned char>(ch) & 0x80) != 0) {
      plain = false;
      break;
    }
  }
  // Declared outside the branch because `v` may point into it until the end of the method.
  std::string converted;
  std::string unheld;
  std::string_view v = utf8;
  if (!plain) {
    converted = Utf8ToCp1252(utf8, &unheld);
    v = converted;
  }
  const std::size_t w = static_cast<std::size_t>(c.width);
  // The width counts Windows-1252 bytes, so it is applied after the conversion: "año" is four
  // bytes in UTF-8 but takes three in the column.
  const std::size_t n = v.size() < w ? v.size() : w;
  if (n > 0) std::memcpy(p, v.data(), n);
  std::memset(p + n, ' ', w - n);
  // The column is already written here; what follows only reports. Once a fault is noted, later
  // ones do not replace it.
  if (altered == nullptr || altered->any()) return;
  StoredTextFault fault = StoredTextFault::kNone;
  if (!unheld.empty()) {
    fault = StoredTextFault::kUnheldCharacter;
  } else if (TrimRight(v).size() > w) {
    fault = StoredTextFault::kTooLong;
  } else if (!v.empty() && v.back() == ' ') {
    fault = StoredTextFault::kTrailingBlanks;
  }
  if (fault == StoredTextFault::kNone) return;
  altered->column = column;
  altered->fault = fault;
  // Keeps the text as it was before conversion and cutting.
  altered->stored.assign(utf8);
}

std::string ColumnAsText(const TableRef& t, const ColumnDesc& c) {
  const char* p = ColumnPtr(t, c);
  switch (c.kind) {
    case ColumnKind::kText:
      return std::string(TrimRight(std::string_view(p, static_cast<std::size_t>(c.width))));
    case ColumnKind::kWhole: return std::to_string(*reinterpret_cast<const int32_t*>(p));
    case ColumnKind::kByte: return std::to_string(*reinterpret_cast<const uint8_t*>(p));
    case ColumnKind::kSerial: return std::to_string(*reinterpret_cast<const int64_t*>(p));
    // Num keeps six decimals at most, so the text may be less exact than the field: 0.1234567
    // gives "0.123457".
    case ColumnKind::kReal: return Num(*reinterpret_cast<const double*>(p));
    case ColumnKind::kDate: {
      const Day d = *reinterpret_cast<const Day*>(p);
      // An unset date becomes an empty text, which SetColumnFromText reads back as unset.
      return d.IsSet() ? FormatIsoDate(d) : std::string();
    }
  }
  return std::string();
}

}  // namespace ppto
