#include "data/storage/database.h"

#include <sqlite3.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <system_error>
#include <cctype>
#include <string>
#include <utility>
#include <vector>

#include "data/schema/tables.h"

namespace ppto {

std::unique_ptr<Database> OpenSqliteDatabase(const std::string& path, const OpenOptions& options,
                                             std::string* error);
std::unique_ptr<Database> OpenPostgresDatabase(const std::string& uri, const OpenOptions& options,
                                               std::string* error);

namespace {

bool IsUri(std::string_view name) {
  return name.rfind("postgresql://", 0) == 0 || name.rfind("postgres://", 0) == 0;
}

// The stretches of `name` that hold a password: the one of the user
// information (user:password@) and the value of every password= parameter.
std::vector<std::pair<std::size_t, std::size_t>> SecretSpans(std::string_view name) {
  std::vector<std::pair<std::size_t, std::size_t>> spans;
  if (!IsUri(name)) return spans;
  const std::size_t start = name.find("://") + 3;
  const std::size_t end_of_authority = std::min(name.find('/', start), name.find('?', start));
  const std::string_view authority =
      name.substr(start, end_of_authority == std::string_view::npos ? std::string_view::npos
                                                                    : end_of_authority - start);
  const std::size_t at = authority.rfind('@');
  if (at != std::string_view::npos) {
    const std::size_t colon = authority.substr(0, at).find(':');
    if (colon != std::string_view::npos) spans.emplace_back(start + colon + 1, at - colon - 1);
  }
  for (std::size_t p = name.find('?'); p != std::string_view::npos; p = name.find('&', p + 1)) {
    const std::string_view key = "password=";
    if (name.substr(p + 1, key.size()) != key) continue;
    const std::size_t value = p + 1 + key.size();
    const std::size_t end = name.find('&', value);
    spans.emplace_back(value, (end == std::string_view::npos ? name.size() : end) - value);
  }
  return spans;
}

std::string PercentDecoded(std::string_view s) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%' && i + 2 < s.size() &&
        std::isxdigit(static_cast<unsigned char>(s[i + 1])) &&
        std::isxdigit(static_cast<unsigned char>(s[i + 2]))) {
      out.push_back(static_cast<char>(std::stoi(std::string(s.substr(i + 1, 2)), nullptr, 16)));
      i += 2;
    } else {
      out.push_back(s[i]);
    }
  }
  return out;
}

void ReplaceAll(std::string& text, std::string_view what, std::string_view with) {
  if (what.empty()) return;
  for (std::size_t p = text.find(what); p != std::string::npos;
       p = text.find(what, p + with.size())) {
    text.replace(p, what.size(), with);
  }
}

}  // namespace

std::string CannotRead(const Database& db, std::string_view what) {
  return "cannot read " + std::string(what) + ": " + db.LastError().message;
}

std::string RefusedRowsMessage(std::size_t rows, std::string_view table) {
  return std::to_string(rows) + " row(s) of " + std::string(table) +
         " were refused because their unique key was already taken; "
         "the transaction was rolled back";
}

std::string ShownName(std::string_view name) {
  std::string shown(name);
  const auto spans = SecretSpans(name);
  for (auto it = spans.rbegin(); it != spans.rend(); ++it) shown.replace(it->first, it->second, "***");
  return shown;
}

std::string ShellWord(std::string_view name) {
  const std::string shown = ShownName(name);
  const bool plain =
      !IsUri(name) && !shown.empty() && std::all_of(shown.begin(), shown.end(), [](char c) {
        return std::isalnum(static_cast<unsigned char>(c)) ||
               std::string_view("./_-+,:=@%").find(c) != std::string_view::npos;
      });
  if (plain) return shown;
  std::string quoted = "'";
  for (const char c : shown) {
    if (c == '\'') {
      quoted += "'\\''";
    } else {
      quoted.push_back(c);
    }
  }
  return quoted + "'";
}

std::string WithoutSecret(std::string_view text, std::string_view name) {
  std::string out(text);
  const auto spans = SecretSpans(name);
  if (spans.empty()) return out;
  ReplaceAll(out, name, ShownName(name));
  for (const auto& [at, length] : spans) {
    const std::string_view secret = name.substr(at, length);
    ReplaceAll(out, secret, "***");
    ReplaceAll(out, PercentDecoded(secret), "***");
  }
  return out;
}

std::unique_ptr<Database> OpenDatabase(const std::string& name, const OpenOptions& options,
                                       std::string* error) {
  std::unique_ptr<Database> db = IsUri(name) ? OpenPostgresDatabase(name, options, error)
                                             : OpenSqliteDatabase(name, options, error);
  if (!db && error != nullptr) *error = WithoutSecret(*error, name);
  return db;
}

namespace {

std::string ColumnSql(const ColumnDesc& c, const SqlDialect& dialect) {
  const auto typed = [&](std::string_view type) { return c.name + " " + std::string(type); };
  switch (c.kind) {
    // Texts are stored without trailing blanks, so '' and ' ' match the same
    // rows.
    case ColumnKind::kText: return typed(dialect.text_column) + " NOT NULL DEFAULT ''";
    case ColumnKind::kWhole:
    case ColumnKind::kByte: return c.name + " INTEGER NOT NULL DEFAULT 0";
    case ColumnKind::kReal: return typed(dialect.real_column) + " NOT NULL DEFAULT 0";
    case ColumnKind::kDate: return typed(dialect.date_column);
    case ColumnKind::kSerial: return typed(dialect.serial_column);
  }
  return c.name;
}

// The columns of `t` that the database's table lacks, or nullopt when it has
// no such table.
std::optional<std::vector<const ColumnDesc*>> MissingColumns(Database& db, const TableDef& t) {
  const std::vector<std::string> names = db.ColumnNames(t.name);
  if (names.empty()) return std::nullopt;
  std::vector<const ColumnDesc*> missing;
  for (const ColumnDesc& c : t.columns) {
    if (std::none_of(names.begin(), names.end(),
                     [&](const std::string& n) { return SameCode(n, c.name); })) {
      missing.push_back(&c);
    }
  }
  return missing;
}

}  // namespace

std::string RestPartName(const TableDef& table) { return table.name + "_RESTO"; }

std::vector<int> IndexColumns(const TableDef& table, const KeyDesc& key,
                              const SqlDialect& dialect) {
  std::vector<int> columns = key.columns;
  if (!dialect.split_clause.empty() && !key.unique && columns.size() > 1 &&
      columns.front() == table.split_column) {
    columns.erase(columns.begin());
  }
  return columns;
}

std::string TableSql(const TableDef& t, const SqlDialect& dialect) {
  std::string sql = "CREATE TABLE IF NOT EXISTS " + t.name + " (";
  for (std::size_t i = 0; i < t.columns.size(); ++i) {
    if (i) sql += ", ";
    sql += ColumnSql(t.columns[i], dialect);
  }
  sql += ")";
  const bool split = t.split_column >= 0 && !dialect.split_clause.empty();
  if (split) {
    sql += " " + std::string(dialect.split_clause) + " (" +
           t.columns[static_cast<std::size_t>(t.split_column)].name + ");\n";
    sql += "CREATE TABLE IF NOT EXISTS " + RestPartName(t) + " PARTITION OF " + t.name +
           " DEFAULT";
  }
  sql += ";\n";
  for (const KeyDesc& k : t.keys) {
    if (k.columns.size() == 1 &&
        t.columns[static_cast<std::size_t>(k.columns[0])].kind == ColumnKind::kSerial)
      continue;  // the serial column is the primary key already
    sql += std::string("CREATE ") + (k.unique ? "UNIQUE " : "") + "INDEX IF NOT EXISTS " +
           k.name + " ON " + t.name + " (";
    const std::vector<int> columns = IndexColumns(t, k, dialect);
    for (std::size_t i = 0; i < columns.size(); ++i) {
      if (i) sql += ",";
      sql += t.columns[static_cast<std::size_t>(columns[i])].name;
    }
    sql += ");\n";
  }
  return sql;
}

std::string SchemaSql(const SqlDialect& dialect) {
  std::string sql(dialect.schema_preamble);
  for (const TableDef* t : AllTables()) sql += TableSql(*t, dialect);
  return sql;
}

bool CreateSchema(Database& db, std::string* error) {
  const bool own = !db.InTransaction();
  if (own && !db.Begin()) {
    if (error) *error = "cannot create the tables: " + db.LastError().message;
    return false;
  }
  // A table made before a column was declared gains it, with its default,
  // before the indexes (which may name it) are made.
  std::string sql;
  for (const TableDef* t : AllTables()) {
    const auto missing = MissingColumns(db, *t);
    if (!missing) continue;  // made whole below
    for (const ColumnDesc* c : *missing) {
      sql += "ALTER TABLE " + t->name + " ADD COLUMN " + ColumnSql(*c, db.Dialect()) + ";\n";
    }
  }
  const auto failed = [&](const char* what) {
    if (error) *error = what + db.LastError().message;
    if (own) db.Rollback();
    return false;
  };
  if (!sql.empty() && db.Execute(sql) < 0) return failed("cannot create the tables: ");
  // A ledger made whole by an earlier release is split then, its columns
  // complete: the schema's statements make the split layout.
  if (!db.SplitWholeTables()) return failed("cannot split the ledger by budget: ");
  if (db.Execute(SchemaSql(db.Dialect())) < 0) return failed("cannot create the tables: ");
  if (own && !db.Commit()) {
    if (error) *error = "cannot create the tables: " + db.LastError().message;
    return false;
  }
  return true;
}

bool CheckSchema(Database& db, std::string* error, std::string_view name) {
  const std::string init = "run `ppto init" + (name.empty() ? std::string("` on this database")
                                                            : " --db " + ShellWord(name) + "`");
  for (const TableDef* t : AllTables()) {
    const auto missing = MissingColumns(db, *t);
    if (!missing) {
      if (error) *error = "table " + t->name + " is missing: " + init;
      return false;
    }
    if (!missing->empty()) {
      if (error) {
        *error = "table " + t->name + " has no column " + missing->front()->name + ": " + init;
      }
      return false;
    }
  }
  return true;
}

namespace {

// Whether file `path` starts as every SQLite database does. SQLite takes an
// empty file for an empty database, and opening one to write sets it to WAL,
// which writes its first page: a command that needs the engine's tables
// refuses such a file (and any other that is not a database) without opening
// it, so that the file stays as it was. What is not a plain file, or cannot
// be read, is left to the backend, which says why.
//
// The file is read through SQLite's own file layer, not opened here: closing
// a descriptor of a file drops every lock this process holds on it (POSIX
// locks are the process's), and the connections this process keeps open on
// the database (a server's) would lose the lock that tells other processes
// they are there; SQLite keeps such a descriptor open until they are closed.
bool LooksLikeSqlite(const std::string& path, std::string* error) {
  std::error_code ec;
  if (!std::filesystem::is_regular_file(path, ec)) return true;
  sqlite3_vfs* vfs = sqlite3_vfs_find(nullptr);
  if (vfs == nullptr) return true;
  std::string full(static_cast<std::size_t>(vfs->mxPathname) + 1, '\0');
  if (vfs->xFullPathname(vfs, path.c_str(), vfs->mxPathname + 1, full.data()) != SQLITE_OK) {
    return true;
  }
  std::vector<unsigned char> handle(static_cast<std::size_t>(vfs->szOsFile));
  auto* file = reinterpret_cast<sqlite3_file*>(handle.data());
  int flags = 0;
  if (vfs->xOpen(vfs, full.c_str(), file, SQLITE_OPEN_READONLY | SQLITE_OPEN_MAIN_DB, &flags) !=
      SQLITE_OK) {
    return true;  // the backend says why
  }
  static constexpr char kHeader[16] = {'S', 'Q', 'L', 'i', 't', 'e', ' ', 'f',
                                       'o', 'r', 'm', 'a', 't', ' ', '3', '\0'};
  char head[sizeof kHeader] = {};
  sqlite3_int64 size = 0;
  const bool sized = file->pMethods->xFileSize(file, &size) == SQLITE_OK;
  const bool whole =
      sized && size >= static_cast<sqlite3_int64>(sizeof head) &&
      file->pMethods->xRead(file, head, static_cast<int>(sizeof head), 0) == SQLITE_OK;
  file->pMethods->xClose(file);
  if (!sized) return true;
  if (whole && std::equal(head, head + sizeof head, kHeader)) return true;
  const bool got = size > 0;
  *error = path + " is not a usable database: " +
           (!got ? "the file is empty (`ppto init --db " + ShellWord(path) +
                           "` makes it one)"
                     : std::string("the file is not an SQLite database"));
  return false;
}

}  // namespace

bool IsFilePath(std::string_view name) {
  return name != ":memory:" && name.find("://") == std::string_view::npos;
}

std::unique_ptr<Database> OpenExistingDatabase(const std::string& name,
                                               const OpenOptions& options, std::string* error) {
  std::error_code ec;
  if (IsFilePath(name) && !std::filesystem::exists(name, ec)) {
    *error = "database " + name + " does not exist: run `ppto init --db " + ShellWord(name) +
             "` first";
    return nullptr;
  }
  if (IsFilePath(name) && !LooksLikeSqlite(name, error)) return nullptr;
  std::unique_ptr<Database> db = OpenDatabase(name, options, error);
  if (!db) return nullptr;
  std::string why;
  if (!CheckSchema(*db, &why, name)) {
    *error = ShownName(name) + ": " + why;
    return nullptr;
  }
  return db;
}

}  // namespace ppto
