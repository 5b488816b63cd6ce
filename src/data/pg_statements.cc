#include "data/pg_statements.h"

#include <algorithm>
#include <cctype>

#include "data/pg_sql.h"
#include "data/sql_text.h"
#include "data/tables.h"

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

}  // namespace

PgStatements::PgStatements(PgConnection& conn) : conn_(conn), cache_(kCacheCapacity) {}

PgStatement* PgStatements::Lookup(const std::string& lifted) {
  if (PgStatement* st = cache_.Find(lifted)) return st;
  if (cache_.Full()) Evict();
  PgStatement st;
  st.plain = NumberPlaceholders(PgText(AddSqliteNullOrder(lifted, NeverNull)));
  st.reads = FindTable(SingleTableRead(lifted));
  st.tables = TablesNamed(lifted);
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

std::string PgStatements::ProbeForm(const std::string& plain) {
  std::string inner = plain;
  while (!inner.empty() &&
         (inner.back() == ';' || std::isspace(static_cast<unsigned char>(inner.back())))) {
    inner.pop_back();
  }
  return "SELECT * FROM (\n" + inner + "\n) ppto_q LIMIT " + std::to_string(kProbeRows + 1);
}

}  // namespace ppto
