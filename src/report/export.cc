/*
 * Turns a table name into one SELECT statement and streams its rows to `out` as CSV or JSON.
 * Unknown, positional and withheld tables are refused before anything is read or written. Rows
 * pass one at a time through the session's buffer for the table, where ExportText or ExportJson
 * picks out each column by its kind. Output starts once the statement has been accepted, so a
 * failure while fetching leaves a partial document in `out` together with a false result.
 */
#include "report/export.h"

#include <nlohmann/json.hpp>
#include <vector>

#include "data/state/library.h"
#include "data/state/session.h"
#include "data/schema/table.h"
#include "data/schema/tables.h"
#include "report/aggregate.h"
#include "report/csv.h"
#include "report/number_format.h"

namespace ppto {
namespace {

// The column as an exported text: UTF-8, numbers exact.
std::string ExportText(const TableRef& t, const ColumnDesc& c) {
  // Text is recoded to UTF-8 and reals go through PlainNumber; the other kinds take ColumnAsText's
  // form as it stands.
  switch (c.kind) {
    case ColumnKind::kText:
      return Cp1252ToUtf8(ColumnAsText(t, c));
    case ColumnKind::kReal:
      return PlainNumber(*reinterpret_cast<const double*>(ColumnPtr(t, c)));
    default:
      return ColumnAsText(t, c);
  }
}

nlohmann::json ExportJson(const TableRef& t, const ColumnDesc& c) {
  const char* p = ColumnPtr(t, c);
  switch (c.kind) {
    case ColumnKind::kText:
      return Cp1252ToUtf8(ColumnAsText(t, c));
    case ColumnKind::kWhole:
      return *reinterpret_cast<const int32_t*>(p);
    case ColumnKind::kByte:
      return *reinterpret_cast<const uint8_t*>(p);
    case ColumnKind::kSerial:
      return *reinterpret_cast<const int64_t*>(p);
    case ColumnKind::kReal:
      return *reinterpret_cast<const double*>(p);
    case ColumnKind::kDate: {
      const std::string d = ColumnAsText(t, c);
      // A date without text becomes null, so that a JSON reader never meets an empty string as a
      // date.
      return d.empty() ? nlohmann::json(nullptr) : nlohmann::json(d);
    }
  }
  return nullptr;
}

std::string KnownTables() {
  std::string names;
  for (const TableDef* d : AllTables()) {
    // Positional tables are left out because ExportTable refuses them too.
    if (d->positional) continue;
    if (!names.empty()) names += ", ";
    names += d->name;
  }
  return names;
}

}  // namespace

bool ExportTable(Session& s, std::string_view table, std::string_view budget, bool json,
                 std::ostream& out, int64_t* rows, std::string* error) {
  const TableDef* def = FindTable(table);
  if (def == nullptr || def->positional) {
    *error = "no table is called '" + std::string(table) + "' (tables: " + KnownTables() + ")";
    return false;
  }
  if (def == &TableDefOf<UsrRecord>()) {
    // The web workspace's password hashes stay in the database.
    *error = "table USR holds the web workspace's password hashes: see `ppto user list`";
    return false;
  }
  if (def == &TableDefOf<UsrsRecord>() || def == &TableDefOf<UsrtRecord>()) {
    // Hashes of session tokens, and who failed to log in from where.
    *error = "table " + def->name + " holds the web workspace's sessions and login failures";
    return false;
  }
  std::string sql = "SELECT * FROM " + def->name;
  if (!budget.empty()) {
    if (def->ColumnIndex("PRESUPUESTO") < 0) {
      *error = "table " + def->name + " has no PRESUPUESTO column: leave out --budget";
      return false;
    }
    sql += " WHERE " + def->name + ".PRESUPUESTO = " + FNSQLFMT(Utf8ToCp1252(budget));
  }
  // Key order keeps exports of the same data identical.
  std::string order;
  // The first key decides the order; a table without keys is sorted by all its columns, in their
  // declared order.
  if (!def->keys.empty()) {
    for (int i : def->keys.front().columns) {
      if (!order.empty()) order += ", ";
      order += def->name + "." + def->columns[static_cast<std::size_t>(i)].name;
    }
  } else {
    for (const ColumnDesc& c : def->columns) {
      if (!order.empty()) order += ", ";
      order += def->name + "." + c.name;
    }
  }
  sql += " ORDER BY " + order;

  const TableRef ref = s.Buffer(def->name);
  if (!s.db().Send(ref, sql)) {
    *error = "cannot read " + def->name + ": " + Utf8Of(s.db().LastError().message);
    return false;
  }
  int64_t n = 0;
  std::vector<std::string> fields;
  if (!json) {
    for (const ColumnDesc& c : def->columns) fields.push_back(c.name);
    out << CsvLine(fields);
  } else {
    out << "[";
  }
  // One buffer takes every row, so it is cleared before each fetch: a column left unfilled would
  // otherwise show the previous row's value.
  ClearRecord(ref);
  while (s.db().Fetch(ref)) {
    if (json) {
      // The ordered variant keeps the keys in column order, where plain json would sort them by
      // name.
      nlohmann::ordered_json row = nlohmann::ordered_json::object();
      for (const ColumnDesc& c : def->columns) row[c.name] = ExportJson(ref, c);
      // The separator precedes each row, so no comma trails the last one; an empty table comes out
      // as "[]".
      out << (n == 0 ? "\n" : ",\n") << row.dump();
    } else {
      fields.clear();
      for (const ColumnDesc& c : def->columns) fields.push_back(ExportText(ref, c));
      out << CsvLine(fields);
    }
    ++n;
    ClearRecord(ref);
  }
  // Fetch returns false both at the end and on failure; only LastError tells them apart.
  if (!s.db().LastError().ok()) {
    *error = "cannot read " + def->name + ": " + Utf8Of(s.db().LastError().message);
    return false;
  }
  if (json) out << (n == 0 ? "]\n" : "\n]\n");
  if (rows) *rows = n;
  return true;
}


}  // namespace ppto
