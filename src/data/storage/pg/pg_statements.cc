#include "data/storage/pg/pg_statements.h"

#include <algorithm>
#include <cctype>

#include "data/storage/pg/pg_sql.h"
#include "data/storage/sql_text.h"
#include "data/schema/tables.h"
#include "data/values/text.h"

namespace ppto {
namespace {

constexpr std::size_t kCacheCapacity = 256;

// A character of a word of a statement (a name or keyword).
bool IsWord(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; }

// The engine's tables named in `text` (a statement whose literals were lifted
// out), as words or double-quoted names. A word that only looks like a table
// (a column or alias of the same name, a word in a comment) counts too: it
// costs at most a needless send of pending rows.
std::vector<const TableDef*> TablesNamed(std::string_view text) {
  std::vector<const TableDef*> tables;
  for (std::size_t i = 0; i < text.size();) {
    if (!IsWord(text[i])) {
      ++i;
      continue;
    }
    std::size_t end = i;
    while (end < text.size() && IsWord(text[end])) ++end;
    const TableDef* t = FindTable(text.substr(i, end - i));
    if (t != nullptr && std::find(tables.begin(), tables.end(), t) == tables.end())
      tables.push_back(t);
    i = end;
  }
  return tables;
}

// Whether `text` (a statement whose literals were lifted out) is a read that
// can fail only if the server itself does, whatever rows it reads and values
// it is given as texts: a SELECT without arithmetic, casts or calls but of the
// aggregates and a few text functions. (Comparisons of texts never fail.)
bool ReadsWithoutFailing(std::string_view text) {
  static const char* const kCallable[] = {"SUM",   "COUNT", "MIN",  "MAX",    "AVG",   "COALESCE",
                                          "UPPER", "LOWER", "IN",   "AND",    "OR",    "NOT",
                                          "FROM",  "WHERE", "ON",   "EXISTS", "SELECT"};
  if (FirstKeyword(text) != "SELECT") return false;
  std::string last;  // the last word, upper-cased
  char before = ' ';  // the last character but blanks
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (std::isspace(static_cast<unsigned char>(c))) continue;
    if (IsWord(c)) {
      std::size_t end = i;
      while (end < text.size() && IsWord(text[end])) ++end;
      last = Upper(text.substr(i, end - i));
      i = end - 1;
      before = 'a';
      continue;
    }
    switch (c) {
      case '(':
        if (before == 'a' && !std::isdigit(static_cast<unsigned char>(last[0])) &&
            std::find_if(std::begin(kCallable), std::end(kCallable), [&](const char* k) {
              return last == k;
            }) == std::end(kCallable)) {
          return false;
        }
        break;
      case '*':
        // SELECT *, COUNT(*), T.*: no product.
        if (!(before == '(' || before == ',' || before == '.' ||
              (before == 'a' && last == "SELECT"))) {
          return false;
        }
        break;
      case ')': case ',': case '.': case '=': case '<': case '>': case '?':
        break;
      default:
        return false;  // arithmetic, casts, quoted names, comments, more statements
    }
    before = c;
  }
  return true;
}

// The "COLUMN = ?" conditions (a column of `def` holding text, with or
// without the table's name before it) that the WHERE clause of `text`
// requires of every row it reads: the terms joined by AND at its start, up
// to anything but such terms (an OR, a parenthesis, BETWEEN, ORDER BY, ...).
// Other terms only narrow the read further, so leaving them out is safe.
std::vector<std::pair<int, std::size_t>> RequiredEqualities(std::string_view text,
                                                            const TableDef& def) {
  std::vector<std::pair<int, std::size_t>> out;
  std::vector<std::string> words;  // upper-cased words and single characters
  for (std::size_t i = 0; i < text.size();) {
    const char c = text[i];
    if (std::isspace(static_cast<unsigned char>(c))) {
      ++i;
    } else if (std::isalnum(static_cast<unsigned char>(c)) || c == '_') {
      std::size_t end = i;
      while (end < text.size() &&
             (std::isalnum(static_cast<unsigned char>(text[end])) || text[end] == '_'))
        ++end;
      words.push_back(Upper(text.substr(i, end - i)));
      i = end;
    } else {
      words.emplace_back(1, c);
      ++i;
    }
  }
  std::size_t at = 0;
  std::size_t params = 0;  // placeholders before `at`
  for (; at < words.size() && words[at] != "WHERE"; ++at) {
    if (words[at] == "?") ++params;
    if (words[at] == "(" && at > 0 && words[at - 1] != "COUNT" && words[at - 1] != "SUM") {
      return out;  // a subquery or a call before the WHERE clause
    }
  }
  // An OR anywhere would make the terms before it optional.
  if (std::find(words.begin() + static_cast<std::ptrdiff_t>(at), words.end(), "OR") != words.end())
    return out;
  while (at < words.size() && (words[at] == "WHERE" || words[at] == "AND")) {
    std::size_t k = at + 1;
    if (k + 2 < words.size() && words[k + 1] == "." && SameCode(words[k], def.name)) k += 2;
    if (k + 2 >= words.size() || words[k + 1] != "=" || words[k + 2] != "?") break;
    const int col = def.ColumnIndex(words[k]);
    if (col < 0 || def.columns[static_cast<std::size_t>(col)].kind != ColumnKind::kText) break;
    // The term ends there: the next word starts another term or the rest.
    if (k + 3 < words.size() && words[k + 3] != "AND" && words[k + 3] != "ORDER" &&
        words[k + 3] != "GROUP" && words[k + 3] != "LIMIT" && words[k + 3] != ")") {
      break;
    }
    out.emplace_back(col, params++);
    at = k + 3;
  }
  return out;
}

}  // namespace

PgStatements::PgStatements(PgConnection& conn) : conn_(conn), cache_(kCacheCapacity) {}

namespace {

// `text` with every word `from` (in any letter case) replaced by `to`.
std::string RenameWord(std::string_view text, std::string_view from, const std::string& to) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    if (!IsWord(text[i])) {
      out += text[i++];
      continue;
    }
    std::size_t end = i;
    while (end < text.size() && IsWord(text[end])) ++end;
    const std::string_view w = text.substr(i, end - i);
    out += SameCode(w, from) ? std::string_view(to) : w;
    i = end;
  }
  return out;
}

}  // namespace

void PgStatements::Rename(const TableDef* def, std::string name) {
  renamed_ = name.empty() ? nullptr : def;
  rename_ = std::move(name);
}

PgStatement* PgStatements::Lookup(const std::string& lifted) {
  // A statement of a renamed table is another statement on the server.
  const std::string key = renamed_ == nullptr ? lifted : lifted + '\x01' + rename_;
  if (PgStatement* st = cache_.Find(key)) return st;
  if (cache_.Full()) Evict();
  PgStatement st;
  const std::string text = renamed_ == nullptr ? lifted : RenameWord(lifted, renamed_->name, rename_);
  st.plain = NumberPlaceholders(PgText(AddSqliteNullOrder(text, NeverNull)));
  st.reads = FindTable(SingleTableRead(lifted));
  st.tables = TablesNamed(lifted);
  if (st.reads != nullptr) st.required = RequiredEqualities(lifted, *st.reads);
  st.value_proof = ReadsWithoutFailing(lifted);
  const std::string kw = FirstKeyword(st.plain);
  st.probe = kw == "SELECT" || kw == "WITH" || kw == "VALUES" || kw == "TABLE" || kw == "(";
  return cache_.Add(key, std::move(st));
}

void PgStatements::Evict() {
  std::string sql;
  cache_.DropHalf([](const PgStatement&) { return false; },
                  [&](const PgStatement& st) {
                    if (!st.name.empty()) sql += "DEALLOCATE " + st.name + ";";
                  });
  if (sql.empty()) return;
  const DbError kept = conn_.error();
  const bool txn = conn_.InTransaction();
  if (txn) sql = "SAVEPOINT ppto_sp;" + sql + "RELEASE SAVEPOINT ppto_sp";
  if (!conn_.Simple(sql.c_str()) && conn_.InTransaction())
    conn_.Simple("ROLLBACK TO SAVEPOINT ppto_sp; RELEASE SAVEPOINT ppto_sp");
  conn_.RestoreError(kept);
}

void PgStatements::Confirm(const PgRound& r) {
  for (const auto& [index, id] : r.prepared) {
    if (!r.At(index).ok()) fixed_.erase(id);
  }
}

void PgStatements::DistrustAll() {
  cache_.ForEach([](PgStatement& st) { st.trusted = false; });
}

std::string KeyedReadSql(const TableDef& def, std::string_view table, const KeyDesc& key,
                         const std::vector<const ColumnDesc*>& cols) {
  // The declared columns, not *: a column added to the table later
  // does not change what the prepared statement returns.
  std::string sql = "SELECT ";
  for (std::size_t i = 0; i < def.columns.size(); ++i) {
    sql += (i ? "," : "") + def.columns[i].name;
  }
  sql += " FROM " + std::string(table) + " WHERE ";
  for (std::size_t i = 0; i < cols.size(); ++i) {
    if (i) sql += " AND ";
    sql += cols[i]->name + " = $" + std::to_string(i + 1);
  }
  sql += " ORDER BY ";
  for (std::size_t i = 0; i < key.columns.size(); ++i) {
    const ColumnDesc& c = def.columns[static_cast<std::size_t>(key.columns[i])];
    if (i) sql += ",";
    sql += c.name;
    if (c.kind == ColumnKind::kDate) sql += " NULLS FIRST";
  }
  return sql + " LIMIT 1";
}

std::string DeleteOneSql(std::string_view table_name, const std::vector<const ColumnDesc*>& cols,
                         bool unique) {
  const std::string table(table_name);
  std::string where;
  for (std::size_t i = 0; i < cols.size(); ++i) {
    if (i) where += " AND ";
    where += cols[i]->name +
             (cols[i]->kind == ColumnKind::kDate ? " IS NOT DISTINCT FROM $" : " = $") +
             std::to_string(i + 1);
  }
  if (unique) return "DELETE FROM " + table + " WHERE " + where;
  // Without a unique key, one of the equal rows goes, as on SQLite.
  return "DELETE FROM " + table + " WHERE ctid = (SELECT ctid FROM " + table +
         " WHERE " + where + " LIMIT 1)";
}

std::string InsertOneSql(const TableDef& def, std::string_view table) {
  std::string cols, marks;
  int n = 0;
  for (const ColumnDesc& c : def.columns) {
    if (c.kind == ColumnKind::kSerial) continue;
    if (n) {
      cols += ",";
      marks += ",";
    }
    cols += c.name;
    marks += "$" + std::to_string(++n);
  }
  return "INSERT INTO " + std::string(table) + " (" + cols + ") VALUES (" + marks +
         ") ON CONFLICT DO NOTHING";
}

std::string PgStatements::ProbeForm(const std::string& plain) {
  std::string inner = plain;
  while (!inner.empty() &&
         (inner.back() == ';' || std::isspace(static_cast<unsigned char>(inner.back())))) {
    inner.pop_back();
  }
  return "SELECT * FROM (\n" + inner + "\n) ppto_q LIMIT " + std::to_string(kProbeRows + 1);
}

}  // namespace ppto
