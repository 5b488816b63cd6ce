#include "data/pg_statements.h"

#include <cctype>

#include "data/pg_sql.h"
#include "data/sql_text.h"
#include "data/tables.h"

namespace ppto {
namespace {

constexpr std::size_t kCacheCapacity = 256;

}  // namespace

PgStatements::PgStatements(PgConnection& conn) : conn_(conn), cache_(kCacheCapacity) {}

PgStatement* PgStatements::Lookup(const std::string& lifted) {
  if (PgStatement* st = cache_.Find(lifted)) return st;
  if (cache_.Full()) Evict();
  PgStatement st;
  st.plain = NumberPlaceholders(PgText(AddSqliteNullOrder(lifted, NeverNull)));
  st.reads = FindTable(SingleTableRead(lifted));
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
