// Values between the engine's record buffers and the PostgreSQL server: a
// buffer column as a statement parameter, and a fetched value as the buffer
// column would hold it on SQLite (numbers read into text columns as SQLite
// writes them, -0 stored as 0, no date as NULL).
#pragma once

#include <libpq-fe.h>

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "data/schema/table.h"

namespace ppto {

inline constexpr Oid kPgOidBool = 16;
inline constexpr Oid kPgOidInt8 = 20;
inline constexpr Oid kPgOidInt2 = 21;
inline constexpr Oid kPgOidInt4 = 23;
inline constexpr Oid kPgOidText = 25;
inline constexpr Oid kPgOidFloat4 = 700;
inline constexpr Oid kPgOidFloat8 = 701;
inline constexpr Oid kPgOidNumeric = 1700;

struct PgResultDeleter {
  void operator()(PGresult* r) const { PQclear(r); }
};
using PgResult = std::unique_ptr<PGresult, PgResultDeleter>;
using PgSharedResult = std::shared_ptr<PGresult>;

inline PgSharedResult Share(PgResult r) { return PgSharedResult(r.release(), PgResultDeleter()); }

struct PgParam {
  std::string value;
  bool null = false;
};

// Windows-1252 to UTF-8. PostgreSQL texts cannot hold a NUL byte; the engine's
// literals never carry one either (FNSQLFMT drops it).
std::string PgText(std::string_view cp1252);

// A message of the client library on one line: it breaks its hints (and
// the messages of several failures) onto indented lines of their own.
std::string OneLine(std::string text);

std::string Lower(std::string_view s);

// The parameter type of a column, and of an array of its values.
Oid ParamType(ColumnKind kind);
const char* ArrayType(ColumnKind kind);
std::vector<Oid> ParamTypes(const std::vector<const ColumnDesc*>& cols);

// A REAL as parameter text: exact, and without the sign of a zero.
std::string RealParam(double v);

// A buffer column as a parameter value.
PgParam ColumnParam(const TableRef& table, const ColumnDesc& c);

// Result column -> table column (-1: none) of `res` read into `def`'s buffer,
// by name, or by position for positional tables.
std::vector<int> ColumnMap(const TableDef* def, const PGresult* res);
std::vector<Oid> ColumnTypes(const PGresult* res);

// Copies row `row` of `res` into the buffer through `map`; `altered` (when
// given) receives the first text column the buffer does not hold as stored.
void CopyRow(const PGresult* res, int row, const std::vector<int>& map,
             const std::vector<Oid>& types, const TableRef& table, AlteredText* altered);

// Whether a column named in an ORDER BY can never be NULL (every column but
// the dates is declared NOT NULL; an unknown name may be an expression's alias).
bool NeverNull(std::string_view qualifier, std::string_view column);

const KeyDesc* FirstUniqueKey(const TableDef& def);

}  // namespace ppto
