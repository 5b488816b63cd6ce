#include "data/pg_statements.h"

#include <algorithm>
#include <cctype>

#include "data/pg_sql.h"
#include "data/sql_text.h"
#include "data/tables.h"
#include "data/text.h"

namespace ppto {
namespace {

constexpr std::size_t kCacheCapacity = 256;

// The engine's tables named in `text` (a statement whose literals were lifted
// out), as words or double-quoted names. A word that only looks like a table
// (a column or alias of the same name, a word in a comment) counts too: it
// costs at most a needless send of pending rows.
std::vector<const TableDef*> TablesNamed(std::string_view text) {
  std::vector<const TableDef*> tables;
  auto word = [](char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; };
  for (std::size_t i = 0; i < text.size();) {
    if (!word(text[i])) {
      ++i;
      continue;
    }
    std::size_t end = i;
    while (end < text.size() && word(text[end])) ++end;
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
  auto word = [](char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; };
  std::string last;  // the last word, upper-cased
  char before = ' ';  // the last character but blanks
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (std::isspace(static_cast<unsigned char>(c))) continue;
    if (word(c)) {
      std::size_t end = i;
      while (end < text.size() && word(text[end])) ++end;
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

}  // namespace

PgStatements::PgStatements(PgConnection& conn) : conn_(conn), cache_(kCacheCapacity) {}

PgStatement* PgStatements::Lookup(const std::string& lifted) {
  if (PgStatement* st = cache_.Find(lifted)) return st;
  if (cache_.Full()) Evict();
  PgStatement st;
  st.plain = NumberPlaceholders(PgText(AddSqliteNullOrder(lifted, NeverNull)));
  st.reads = FindTable(SingleTableRead(lifted));
  st.tables = TablesNamed(lifted);
  st.value_proof = ReadsWithoutFailing(lifted);
  const std::string kw = FirstKeyword(st.plain);
  st.probe = kw == "SELECT" || kw == "WITH" || kw == "VALUES" || kw == "TABLE" || kw == "(";
  return cache_.Add(lifted, std::move(st));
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

std::string PgStatements::ProbeForm(const std::string& plain) {
  std::string inner = plain;
  while (!inner.empty() &&
         (inner.back() == ';' || std::isspace(static_cast<unsigned char>(inner.back())))) {
    inner.pop_back();
  }
  return "SELECT * FROM (\n" + inner + "\n) ppto_q LIMIT " + std::to_string(kProbeRows + 1);
}

}  // namespace ppto
