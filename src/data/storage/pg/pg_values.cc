/*
 * Converts column values both ways between the fixed-width record buffer and the text the server
 * exchanges. On the way out, ColumnParam turns a buffer column into a parameter, while ParamType
 * and ArrayType name the server type that text is to be read as, so the three must agree for each
 * column kind. On the way in, ColumnMap and ColumnTypes describe a result, and CopyRow uses both
 * to fill the buffer row by row, choosing each conversion by the column's kind and the server's
 * type. Nothing here keeps state between calls.
 */
#include "data/storage/pg/pg_values.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "data/values/day.h"
#include "data/storage/pg/pg_sql.h"
#include "data/schema/tables.h"
#include "data/values/text.h"

namespace ppto {
namespace {

bool IsIntegerType(Oid t) { return t == kPgOidInt8 || t == kPgOidInt4 || t == kPgOidInt2; }

// Types whose value is a text as stored, not a number read as text.
bool IsTextType(Oid t) {
  // A list of exceptions: integers, dates and unlisted types pass too, as their text can be stored
  // the way it arrives.
  return t != kPgOidFloat8 && t != kPgOidFloat4 && t != kPgOidNumeric && t != kPgOidBool;
}

// A fetched value as the text SQLite would give for it.
std::string ResultText(const char* v, Oid type) {
  if (type == kPgOidFloat8 || type == kPgOidFloat4) return SqliteRealText(std::strtod(v, nullptr));
  // A numeric without point or exponent, such as 42, keeps its digits; 42.50 goes through a double
  // and comes out in SQLite's form.
  if (type == kPgOidNumeric && std::strpbrk(v, ".eE") != nullptr && std::strcmp(v, "NaN") != 0) {
    return SqliteRealText(std::strtod(v, nullptr));
  }
  if (type == kPgOidBool) return v[0] == 't' ? "1" : "0";
  return Utf8ToCp1252(v);
}

double ResultReal(const char* v, Oid type) {
  if (type == kPgOidBool) return v[0] == 't' ? 1 : 0;
  const double d = std::strtod(v, nullptr);
  // NaN and the infinities become 0, and the test against 0 also turns -0 into plain 0.
  return std::isfinite(d) && d != 0 ? d : 0;
}

int64_t ResultWhole(const char* v, Oid type) {
  if (type == kPgOidBool) return v[0] == 't' ? 1 : 0;
  // Integers are parsed directly because a double is exact only up to 2^53: 9007199254740993 would
  // come back as 9007199254740992.
  if (IsIntegerType(type)) return std::strtoll(v, nullptr, 10);
  const double d = std::strtod(v, nullptr);
  if (!std::isfinite(d)) return 0;
  // Casting a double outside the int64_t range is undefined, so values are pinned just short of
  // the limit (about 9.223e18). Anything between cuts toward zero: 2.9 gives 2 and -2.9 gives -2.
  if (d >= 9.2e18) return INT64_MAX;
  if (d <= -9.2e18) return INT64_MIN;
  return static_cast<int64_t>(d);
}

}  // namespace

// Trailing breaks and blanks go first, so the result does not end in a space; then each break and
// the indentation after it become one space: "a\n\tb\n" gives "a b".
std::string OneLine(std::string text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\n') {
      out += text[i];
      continue;
    }
    out += ' ';
    while (i + 1 < text.size() && (text[i + 1] == '\t' || text[i + 1] == ' ')) ++i;
  }
  return out;
}

std::string PgText(std::string_view cp1252) {
  std::string s = Cp1252ToUtf8(cp1252);
  s.erase(std::remove(s.begin(), s.end(), '\0'), s.end());
  return s;
}

std::string Lower(std::string_view s) {
  std::string out(s);
  // The cast matters: tolower is undefined for the negative values a signed char gives from 0x80
  // up.
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

const char* ArrayType(ColumnKind kind) {
  switch (kind) {
    case ColumnKind::kText:
    case ColumnKind::kDate:
      return "text[]";
    case ColumnKind::kWhole:
    case ColumnKind::kByte:
      return "int4[]";
    case ColumnKind::kReal:
      return "float8[]";
    case ColumnKind::kSerial:
      return "int8[]";
  }
  // Reached only by a value outside the enumeration.
  return "text[]";
}

Oid ParamType(ColumnKind kind) {
  switch (kind) {
    case ColumnKind::kText:
    case ColumnKind::kDate:
      return kPgOidText;
    case ColumnKind::kWhole:
    case ColumnKind::kByte:
      return kPgOidInt4;
    case ColumnKind::kReal:
      return kPgOidFloat8;
    case ColumnKind::kSerial:
      return kPgOidInt8;
  }
  return kPgOidText;
}

// The parameter types of a statement whose parameters are these columns.
std::vector<Oid> ParamTypes(const std::vector<const ColumnDesc*>& cols) {
  std::vector<Oid> types;
  for (const ColumnDesc* c : cols) types.push_back(ParamType(c->kind));
  return types;
}

std::string RealParam(double v) {
  // SQLite keeps no sign on a zero it stores (-0 reads back as 0); neither do
  // we, so that both give the same rows.
  if (v == 0) return "0";
  if (std::isnan(v)) return "NaN";
  if (std::isinf(v)) return v > 0 ? "Infinity" : "-Infinity";
  char buf[40];
  // Seventeen significant digits bring any finite double back exactly; 0.1 is sent as
  // 0.10000000000000001.
  std::snprintf(buf, sizeof buf, "%.17g", v);
  return buf;
}

// A buffer column as a parameter value.
PgParam ColumnParam(const TableRef& table, const ColumnDesc& c) {
  const char* p = ColumnPtr(table, c);
  PgParam out;
  switch (c.kind) {
    case ColumnKind::kText:
      // Trailing blanks are padding and are not sent. A blank column becomes an empty text, not
      // NULL; only an unset date is sent as NULL.
      out.value = PgText(TrimRight(std::string_view(p, static_cast<std::size_t>(c.width))));
      break;
    case ColumnKind::kWhole:
      out.value = std::to_string(*reinterpret_cast<const int32_t*>(p));
      break;
    case ColumnKind::kByte:
      out.value = std::to_string(*reinterpret_cast<const uint8_t*>(p));
      break;
    case ColumnKind::kSerial:
      out.value = std::to_string(*reinterpret_cast<const int64_t*>(p));
      break;
    case ColumnKind::kReal:
      out.value = RealParam(*reinterpret_cast<const double*>(p));
      break;
    case ColumnKind::kDate: {
      const Day d = *reinterpret_cast<const Day*>(p);
      if (d.IsSet())
        out.value = FormatIsoDate(d);
      else
        out.null = true;
      break;
    }
  }
  return out;
}

// `map` and `types` are both indexed by result column and must come from this result. Buffer
// columns that no result column maps to keep what they held.
void CopyRow(const PGresult* res, int row, const std::vector<int>& map,
             const std::vector<Oid>& types, const TableRef& table, AlteredText* altered) {
  if (altered != nullptr) *altered = AlteredText{};
  for (std::size_t i = 0; i < map.size(); ++i) {
    if (map[i] < 0) continue;
    const ColumnDesc& c = table.def->columns[static_cast<std::size_t>(map[i])];
    char* p = ColumnPtr(table, c);
    const int col = static_cast<int>(i);
    // PQgetvalue gives an empty string for NULL, so NULL has to be asked for separately.
    const bool null = PQgetisnull(res, row, col) != 0;
    const char* v = PQgetvalue(res, row, col);
    const Oid type = types[i];
    switch (c.kind) {
      case ColumnKind::kText: {
        if (!null && IsTextType(type)) {
          PutStoredText(table, map[i], v, altered);
          break;
        }
        // Converted numbers are cut to the width without being reported in `altered`. The rest is
        // filled with blanks and no terminator: "12.5" in a width of 6 gets two blanks, and NULL
        // blanks the whole column.
        const std::string t = null ? std::string() : ResultText(v, type);
        const std::size_t w = static_cast<std::size_t>(c.width);
        const std::size_t n = std::min(t.size(), w);
        std::memcpy(p, t.data(), n);
        std::memset(p + n, ' ', w - n);
        break;
      }
      case ColumnKind::kWhole: {
        // The server's value may be wider than the column, so it is clamped rather than wrapped:
        // 3000000000 is stored as 2147483647.
        const int64_t x = null ? 0 : ResultWhole(v, type);
        *reinterpret_cast<int32_t*>(p) = x < INT32_MIN   ? INT32_MIN
                                         : x > INT32_MAX ? INT32_MAX
                                                         : static_cast<int32_t>(x);
        break;
      }
      case ColumnKind::kByte: {
        // Clamped to 0..255: 300 is stored as 255 and -1 as 0.
        const int64_t x = null ? 0 : ResultWhole(v, type);
        *reinterpret_cast<uint8_t*>(p) = static_cast<uint8_t>(x < 0 ? 0 : x > 255 ? 255 : x);
        break;
      }
      case ColumnKind::kSerial:
        *reinterpret_cast<int64_t*>(p) = null ? 0 : ResultWhole(v, type);
        break;
      case ColumnKind::kReal:
        *reinterpret_cast<double*>(p) = null ? 0 : ResultReal(v, type);
        break;
      case ColumnKind::kDate: {
        // NULL and a text that ParseIsoDate does not accept both leave the default Day.
        Day d;
        if (!null) {
          if (const auto parsed = ParseIsoDate(v)) d = *parsed;
        }
        *reinterpret_cast<Day*>(p) = d;
        break;
      }
    }
  }
}

// Without a qualifier the name is looked up in every table, and a single date column of that name
// makes the answer false. A name found nowhere also gives false.
bool NeverNull(std::string_view qualifier, std::string_view column) {
  bool seen = false;
  for (const TableDef* t : AllTables()) {
    if (!qualifier.empty() && !SameCode(qualifier, t->name)) continue;
    const int i = t->ColumnIndex(column);
    if (i < 0) continue;
    if (t->columns[static_cast<std::size_t>(i)].kind == ColumnKind::kDate) return false;
    seen = true;
  }
  // The second search has an empty qualifier, so it cannot recurse again.
  if (!seen && !qualifier.empty()) return NeverNull("", column);  // an alias of a table
  return seen;
}

// The first unique key in the order of `def.keys`, or null when there is none. The pointer leads
// into `def`. PgWriteBatch lines up its delete arrays with this key's columns, so the choice must
// stay the same between calls.
const KeyDesc* FirstUniqueKey(const TableDef& def) {
  for (const KeyDesc& k : def.keys) {
    if (k.unique) return &k;
  }
  return nullptr;
}

std::vector<int> ColumnMap(const TableDef* def, const PGresult* res) {
  const int n = PQnfields(res);
  std::vector<int> map(static_cast<std::size_t>(n), -1);
  for (int i = 0; i < n; ++i) {
    if (def->positional) {
      // Result columns beyond the table's last are ignored.
      map[static_cast<std::size_t>(i)] = i < static_cast<int>(def->columns.size()) ? i : -1;
    } else {
      map[static_cast<std::size_t>(i)] = def->ColumnIndex(PQfname(res, i));
    }
  }
  return map;
}

std::vector<Oid> ColumnTypes(const PGresult* res) {
  std::vector<Oid> types(static_cast<std::size_t>(PQnfields(res)));
  for (int i = 0; i < PQnfields(res); ++i) types[static_cast<std::size_t>(i)] = PQftype(res, i);
  return types;
}

}  // namespace ppto
