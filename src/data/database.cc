#include "data/database.h"

#include <algorithm>

#include "data/tables.h"

namespace ppto {

std::unique_ptr<Database> OpenSqliteDatabase(const std::string& path, const OpenOptions& options,
                                             std::string* error);
std::unique_ptr<Database> OpenPostgresDatabase(const std::string& uri, const OpenOptions& options,
                                               std::string* error);

std::unique_ptr<Database> OpenDatabase(const std::string& name, const OpenOptions& options,
                                       std::string* error) {
  if (name.rfind("postgresql://", 0) == 0 || name.rfind("postgres://", 0) == 0) {
    return OpenPostgresDatabase(name, options, error);
  }
  return OpenSqliteDatabase(name, options, error);
}

namespace {

std::string ColumnSql(const ColumnDesc& c, std::string_view backend) {
  const bool pg = backend == "postgresql";
  switch (c.kind) {
    case ColumnKind::kText:
      // Texts compare without regard to letter case, and are stored without
      // trailing blanks, so '' and ' ' match the same rows.
      return c.name + (pg ? " TEXT COLLATE ppto_nocase" : " TEXT COLLATE NOCASE") +
             " NOT NULL DEFAULT ''";
    case ColumnKind::kWhole:
    case ColumnKind::kByte: return c.name + " INTEGER NOT NULL DEFAULT 0";
    case ColumnKind::kReal: return c.name + (pg ? " DOUBLE PRECISION" : " REAL") + " NOT NULL DEFAULT 0";
    // 'YYYY-MM-DD' texts order by their bytes; NULL is no date.
    case ColumnKind::kDate: return c.name + (pg ? " TEXT COLLATE \"C\"" : " TEXT");
    case ColumnKind::kSerial:
      return c.name + (pg ? " BIGSERIAL PRIMARY KEY" : " INTEGER PRIMARY KEY AUTOINCREMENT");
  }
  return c.name;
}

}  // namespace

std::string SchemaSql(std::string_view backend) {
  std::string sql;
  if (backend == "postgresql") {
    // Texts compare without regard to letter case through a non-deterministic
    // ICU collation at strength 2 (case-blind, accent-aware), set on every
    // text column. It keeps plain `=` and the indexes working on ordinary
    // TEXT columns, which the engine's portable statements rely on ("WHERE
    // PTOM.TP_ITEM = 'Conceptos'" against rows written upper-case), with
    // unique keys case-blind as on SQLite; citext would need an extension
    // installed in every database. Created in the schema the tables go to.
    sql += "CREATE COLLATION IF NOT EXISTS ppto_nocase "
           "(provider = icu, locale = 'und-u-ks-level2', deterministic = false);\n";
  }
  for (const TableDef* t : AllTables()) {
    sql += "CREATE TABLE IF NOT EXISTS " + t->name + " (";
    for (std::size_t i = 0; i < t->columns.size(); ++i) {
      if (i) sql += ", ";
      sql += ColumnSql(t->columns[i], backend);
    }
    sql += ");\n";
    for (const KeyDesc& k : t->keys) {
      if (k.columns.size() == 1 && t->columns[static_cast<std::size_t>(k.columns[0])].kind ==
                                       ColumnKind::kSerial)
        continue;  // the serial column is the primary key already
      sql += std::string("CREATE ") + (k.unique ? "UNIQUE " : "") + "INDEX IF NOT EXISTS " +
             k.name + " ON " + t->name + " (";
      for (std::size_t i = 0; i < k.columns.size(); ++i) {
        if (i) sql += ",";
        sql += t->columns[static_cast<std::size_t>(k.columns[i])].name;
      }
      sql += ");\n";
    }
  }
  return sql;
}

bool CreateSchema(Database& db, std::string* error) {
  const bool own = !db.InTransaction();
  if (own && !db.Begin()) {
    if (error) *error = "cannot create the tables: " + db.LastError().message;
    return false;
  }
  if (db.Execute(SchemaSql(db.Backend())) < 0) {
    if (error) *error = "cannot create the tables: " + db.LastError().message;
    if (own) db.Rollback();
    return false;
  }
  if (own && !db.Commit()) {
    if (error) *error = "cannot create the tables: " + db.LastError().message;
    return false;
  }
  return true;
}

bool CheckSchema(Database& db, std::string* error) {
  for (const TableDef* t : AllTables()) {
    const std::vector<std::string> names = db.ColumnNames(t->name);
    if (names.empty()) {
      if (error) *error = "table " + t->name + " is missing: run `ppto init` on this database";
      return false;
    }
    for (const ColumnDesc& c : t->columns) {
      const bool found = std::any_of(names.begin(), names.end(),
                                     [&](const std::string& n) { return SameCode(n, c.name); });
      if (!found) {
        if (error) *error = "table " + t->name + " has no column " + c.name;
        return false;
      }
    }
  }
  return true;
}

}  // namespace ppto
