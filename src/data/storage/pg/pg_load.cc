#include "data/storage/pg/pg_load.h"

#include <libpq-fe.h>

#include <chrono>
#include <cstdio>
#include <random>
#include <vector>

#include "data/storage/pg/pg_values.h"
#include "data/values/text.h"

namespace ppto {
namespace {

using Clock = std::chrono::steady_clock;

double SecondsSince(Clock::time_point t) {
  return std::chrono::duration<double>(Clock::now() - t).count();
}

// `cp1252` (a value as the engine holds it) as an SQL literal of the
// server's encoding, escaped by libpq for this connection's settings.
std::string Literal(PgConnection& conn, std::string_view cp1252) {
  const std::string utf8 = PgText(cp1252);
  char* escaped = PQescapeLiteral(conn.raw(), utf8.data(), utf8.size());
  if (escaped == nullptr) return "NULL";  // the statement then fails its CHECK
  std::string out(escaped);
  PQfreemem(escaped);
  return out;
}

const std::string& SplitColumn(const TableDef& table) {
  return table.columns[static_cast<std::size_t>(table.split_column)].name;
}

std::string ColumnList(const TableDef& table) {
  std::string out;
  for (const ColumnDesc& c : table.columns) out += (out.empty() ? "" : ",") + c.name;
  return out;
}

// Rolls the connection's transaction back, keeping the error that ended it.
// Returns false, for the caller to return.
bool RollBackKeepingError(PgConnection& conn) {
  const PgConnection::Kept kept = conn.Keep();
  conn.Simple("ROLLBACK");
  conn.Restore(kept);
  return false;
}

// Runs `sql` (one or more statements) in a transaction of its own.
bool RunAlone(PgConnection& conn, const std::string& sql) {
  return conn.Simple(("BEGIN; " + sql + "; COMMIT").c_str()) || RollBackKeepingError(conn);
}

// The rows of `sql`'s one text column, converted to Windows-1252.
bool ReadTexts(PgConnection& conn, const std::string& sql, const std::vector<std::string>& params,
               std::vector<std::string>* out) {
  PgResult res = conn.Params(sql, params);
  if (!res || PQresultStatus(res.get()) != PGRES_TUPLES_OK) {
    PgOutcome o;
    o.status = res ? PQresultStatus(res.get()) : PGRES_FATAL_ERROR;
    o.res = std::move(res);
    conn.SetErrorFrom(o);
    return false;
  }
  for (int i = 0; i < PQntuples(res.get()); ++i) {
    out->push_back(PQgetisnull(res.get(), i, 0) ? std::string()
                                                : Utf8ToCp1252(PQgetvalue(res.get(), i, 0)));
  }
  return true;
}

// "ppto_<8 hex digits>_": index names of one load, apart from those of every
// earlier load (the partition they end on keeps them).
std::string IndexPrefix() {
  std::random_device rd;
  char buf[16];
  std::snprintf(buf, sizeof buf, "%08x", static_cast<unsigned>(rd()));
  return std::string("ppto_") + buf + "_";
}

}  // namespace

std::string PartName(const TableDef& table, std::string_view value) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string name = Lower(table.name) + "_v";
  for (const char c : Upper(value)) {
    const auto b = static_cast<unsigned char>(c);
    name += kHex[b >> 4];
    name += kHex[b & 15];
  }
  return name;
}

std::string LoadName(const TableDef& table, std::string_view value) {
  return PartName(table, value) + "_load";
}

bool ReadSplit(PgConnection& conn, const TableDef& table, bool* split) {
  std::vector<std::string> kind;
  if (!ReadTexts(conn, "SELECT relkind::text FROM pg_class WHERE oid = to_regclass($1)",
                 {table.name}, &kind)) {
    return false;
  }
  *split = !kind.empty() && kind.front() == "p";
  return true;
}

bool SplitWholeTable(PgConnection& conn, const TableDef& table, const SqlDialect& dialect) {
  const std::string whole = Lower(table.name) + "_whole";
  std::string sql = "ALTER TABLE " + table.name + " RENAME TO " + whole + ";";
  for (const KeyDesc& k : table.keys) {
    sql += "ALTER INDEX IF EXISTS " + k.name + " RENAME TO " + whole + "_" + Lower(k.name) + ";";
  }
  sql += TableSql(table, dialect);
  if (!conn.Simple(sql.c_str())) return false;
  std::vector<std::string> values;
  if (!ReadTexts(conn,
                 "SELECT DISTINCT " + SplitColumn(table) + " FROM " + whole + " WHERE " +
                     SplitColumn(table) + " IS NOT NULL",
                 {}, &values)) {
    return false;
  }
  sql.clear();
  for (const std::string& v : values) {
    sql += "CREATE TABLE " + PartName(table, v) + " PARTITION OF " + table.name +
           " FOR VALUES IN (" + Literal(conn, v) + ");";
  }
  const std::string cols = ColumnList(table);
  sql += "INSERT INTO " + table.name + " (" + cols + ") SELECT " + cols + " FROM " + whole +
         "; DROP TABLE " + whole;
  return conn.Simple(sql.c_str());
}

namespace {

// The parts of the load `load`, in their order (empty for a load of one
// table), as "<load>_<tag>_<two digits>".
bool LoadParts(PgConnection& conn, const std::string& load, std::vector<std::string>* parts) {
  return ReadTexts(conn,
                   "SELECT c.relname::text FROM pg_inherits i JOIN pg_class c ON c.oid = "
                   "i.inhrelid WHERE i.inhparent = to_regclass($1) ORDER BY c.relname",
                   {load}, parts);
}

// The statement that builds the index of `key` (one of the table's) on
// `target`, under a name of its own ("ppto_<8 hex digits>_<key>": the
// partition the load becomes keeps it, and the next load of the value has
// the same name as this one).
std::string IndexSql(const TableDef& table, const SqlDialect& dialect, const std::string& target,
                     const KeyDesc& key) {
  std::string sql = std::string("CREATE ") + (key.unique ? "UNIQUE " : "") + "INDEX " +
                    IndexPrefix() + Lower(key.name) + " ON " + target + " (";
  const std::vector<int> columns = IndexColumns(table, key, dialect);
  for (std::size_t i = 0; i < columns.size(); ++i) {
    sql += (i ? "," : "") + table.columns[static_cast<std::size_t>(columns[i])].name;
  }
  return sql + ");";
}

}  // namespace

namespace {

// Gives the load (and its parts) to the role that owns the split table, so
// that a run of the budget by any role that may run it can drop the
// partition the load becomes, and a load a killed run left. A role that
// cannot is told what it needs.
bool HandToOwner(PgConnection& conn, const TableDef& table, const std::string& load) {
  std::vector<std::string> owner, me;
  if (!ReadTexts(conn, "SELECT pg_get_userbyid(relowner)::text FROM pg_class WHERE oid = "
                       "to_regclass($1)", {table.name}, &owner) ||
      !ReadTexts(conn, "SELECT current_user::text", {}, &me)) {
    return false;
  }
  if (owner.empty() || me.empty() || owner.front() == me.front()) return true;
  std::vector<std::string> parts;
  if (!LoadParts(conn, load, &parts)) return false;
  parts.push_back(load);
  const std::string owner_name = PgText(owner.front());
  char* role = PQescapeIdentifier(conn.raw(), owner_name.c_str(), owner_name.size());
  if (role == nullptr) return false;
  std::string sql;
  for (const std::string& p : parts) sql += "ALTER TABLE " + p + " OWNER TO " + role + ";";
  PQfreemem(role);
  if (conn.Simple(sql.c_str())) return true;
  conn.SetErrorText(conn.state().empty() ? "42501" : conn.state(),
                    "role " + me.front() + " cannot give the run's rows to role " + owner.front() +
                        ", which owns " + table.name + ": a role that runs budgets must be a "
                        "member of it (GRANT " + owner.front() + " TO " + me.front() + ")");
  return false;
}

}  // namespace

bool MakeLoadTable(PgConnection& conn, const TableDef& table, const SqlDialect& dialect,
                   std::string_view value, int parts, bool* had_rows) {
  const std::string load = LoadName(table, value);
  const std::string column = SplitColumn(table);
  const std::string literal = Literal(conn, value);
  if (!conn.Simple("BEGIN")) return false;
  bool split = false;
  bool ok = ReadSplit(conn, table, &split) && (split || SplitWholeTable(conn, table, dialect));
  std::vector<std::string> found;
  ok = ok && ReadTexts(conn,
                       "SELECT 'x' FROM " + table.name + " WHERE " + column + " = $1 LIMIT 1",
                       {PgText(value)}, &found);
  // Filled without an index and without the vacuum looking at it; both come
  // when it is switched in.
  const bool spread = parts > 1 && table.spread_column >= 0;
  std::string sql = "DROP TABLE IF EXISTS " + load + "; CREATE TABLE " + load + " (LIKE " +
                    table.name + " INCLUDING DEFAULTS INCLUDING CONSTRAINTS)";
  if (spread) {
    sql += " PARTITION BY HASH (" +
           table.columns[static_cast<std::size_t>(table.spread_column)].name + ");";
    // The parts of one load are named apart from those of the partition the
    // last load became.
    const std::string tag = IndexPrefix().substr(5, 6);
    for (int i = 0; i < parts; ++i) {
      const std::string digits = (i < 10 ? "0" : "") + std::to_string(i);
      sql += "CREATE TABLE " + load + "_" + tag + "_" + digits + " PARTITION OF " + load +
             " FOR VALUES WITH (MODULUS " + std::to_string(parts) + ", REMAINDER " +
             std::to_string(i) + ") WITH (autovacuum_enabled = off);";
    }
  } else {
    sql += " WITH (autovacuum_enabled = off);";
  }
  sql += "ALTER TABLE " + load + " ADD CONSTRAINT ppto_load_value CHECK (" + column +
         " IS NOT NULL AND " + column + " = " + literal + ")";
  ok = ok && conn.Simple(sql.c_str());
  ok = ok && HandToOwner(conn, table, load);
  ok = ok && conn.Simple("COMMIT");
  if (!ok) return RollBackKeepingError(conn);
  *had_rows = !found.empty();
  return true;
}

bool RefreshStatistics(PgConnection& conn, const std::vector<const TableDef*>& tables) {
  std::string names = "{";
  for (const TableDef* t : tables) names += (names.size() > 1 ? "," : "") + t->name;
  names += "}";
  std::vector<std::string> stale;
  if (!ReadTexts(conn,
                 // reltuples is below 0 until a table is first analyzed;
                 // the change counts reach the server's statistics a little
                 // after the writer's commit.
                 "SELECT t.name FROM unnest(CAST($1 AS TEXT[])) AS t(name) "
                 "JOIN pg_class c ON c.oid = to_regclass(t.name) "
                 "LEFT JOIN pg_stat_user_tables s ON s.relid = c.oid "
                 "WHERE c.reltuples < 0 OR s.n_mod_since_analyze > s.n_live_tup / 10 + 50",
                 {names}, &stale)) {
    return false;
  }
  if (stale.empty()) return true;
  // Two runs that start together would gather the same tables' statistics
  // at once, and the server refuses one of two writers of a table's
  // statistics ("tuple concurrently updated"): the one that does not get
  // the turn leaves them to the other.
  std::vector<std::string> turn;
  if (!conn.Simple("BEGIN") ||
      !ReadTexts(conn, "SELECT CAST(pg_try_advisory_xact_lock(hashtext($1)) AS TEXT)",
                 {"ppto statistics"}, &turn)) {
    return RollBackKeepingError(conn);
  }
  if (turn.empty() || turn.front() != "true") return conn.Simple("ROLLBACK");
  std::string sql = "ANALYZE ";
  for (std::size_t i = 0; i < stale.size(); ++i) sql += (i > 0 ? ", " : "") + stale[i];
  return (conn.Simple(sql.c_str()) && conn.Simple("COMMIT")) || RollBackKeepingError(conn);
}

bool IndexLoadPartTable(PgConnection& conn, const TableDef& table, const SqlDialect& dialect,
                        const std::string& load, int part) {
  std::vector<std::string> parts;
  if (!LoadParts(conn, load, &parts)) return false;
  if (part < 0 || static_cast<std::size_t>(part) >= parts.size()) {
    conn.SetErrorText("42P01", "the load " + load + " has no part " + std::to_string(part));
    return false;
  }
  std::string sql;
  for (const KeyDesc& k : table.keys) {
    sql += IndexSql(table, dialect, parts[static_cast<std::size_t>(part)], k);
  }
  return conn.Simple(sql.c_str());
}

bool SwitchInLoadTable(PgConnection& conn, const TableDef& table, const SqlDialect& dialect,
                       std::string_view value, const std::string& load,
                       Database::LoadTimes* times) {
  const Clock::time_point start = Clock::now();
  std::vector<std::string> parts;
  if (!LoadParts(conn, load, &parts)) return false;
  std::string sql;
  for (const KeyDesc& k : table.keys) sql += IndexSql(table, dialect, load, k);
  // Readers plan on the new partition's statistics from the commit on: a
  // partition attached without them is taken for an empty one until the
  // autovacuum gets to it.
  sql += "ANALYZE " + load;
  if (!conn.Simple(sql.c_str())) return false;
  const Clock::time_point built = Clock::now();
  const std::string part = PartName(table, value);
  const std::string literal = Literal(conn, value);
  if (parts.empty()) parts.push_back(load);
  sql = "DROP TABLE IF EXISTS " + part + "; DELETE FROM " + RestPartName(table) + " WHERE " +
        SplitColumn(table) + " = " + literal + ";";
  for (const std::string& p : parts) sql += "ALTER TABLE " + p + " RESET (autovacuum_enabled);";
  sql += "ALTER TABLE " + load + " RENAME TO " + part + "; ALTER TABLE " + table.name +
         " ATTACH PARTITION " + part + " FOR VALUES IN (" + literal + ")";
  if (!conn.Simple(sql.c_str())) return false;
  if (times != nullptr) {
    times->index_seconds += std::chrono::duration<double>(built - start).count();
    times->switch_seconds = SecondsSince(built);
  }
  return true;
}

bool DropLoadTable(PgConnection& conn, const std::string& load) {
  return RunAlone(conn, "DROP TABLE IF EXISTS " + load);
}

}  // namespace ppto
