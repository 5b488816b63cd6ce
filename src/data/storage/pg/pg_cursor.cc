#include "data/storage/pg/pg_cursor.h"

namespace ppto {
namespace {

constexpr int kFetchRows = 2000;

std::string CursorName(const TableDef* def) { return "ppto_c_" + Lower(def->name); }

}  // namespace

void PgCursors::Show(const TableRef& table, PgSharedResult rows, std::vector<int> map,
                     std::vector<Oid> types) {
  Cursor& c = cursors_[table.def];
  c.rows = std::move(rows);
  c.map = std::move(map);
  c.types = std::move(types);
  c.next = 0;
  c.open = true;
  c.more = false;
}

bool PgCursors::OpenServer(const TableRef& table, PgStatement& st,
                           const std::vector<PgParam>& params) {
  const std::string name = CursorName(table.def);
  const bool txn = conn_.InTransaction();
  PgRound r;
  conn_.OpenSavepoint(r);
  std::vector<Oid> types;
  if (st.text_params) types.assign(params.size(), kPgOidText);
  // Outside a transaction the cursor must outlive the statement's own.
  const std::size_t declare = r.Add(PgQuery(
      "DECLARE " + name + " NO SCROLL CURSOR " + (txn ? "" : "WITH HOLD ") + "FOR " + st.plain,
      params, types));
  const std::size_t fetch = r.Add(PgQuery("FETCH " + std::to_string(kFetchRows) + " FROM " + name));
  conn_.CloseSavepoint(r);
  conn_.Run(r);
  for (std::size_t i : {declare, fetch}) {
    if (!r.At(i).ok()) {
      conn_.SetErrorFrom(r, i);
      conn_.RecoverSavepoint(r);
      if (r.At(declare).ok() && !txn) conn_.Simple(("CLOSE " + name).c_str());
      return false;
    }
  }
  Cursor& c = cursors_[table.def];
  c.rows = Share(std::move(r.out[fetch].res));
  c.map = ColumnMap(table.def, c.rows.get());
  c.types = ColumnTypes(c.rows.get());
  c.next = 0;
  c.server = name;
  c.more = PQntuples(c.rows.get()) == kFetchRows;
  c.open = true;
  return true;
}

bool PgCursors::Fetch(const TableRef& table) {
  auto it = cursors_.find(table.def);
  if (it == cursors_.end() || !it->second.open) return false;
  Cursor& c = it->second;
  if (c.next >= PQntuples(c.rows.get())) {
    if (!c.more || !FetchMore(c)) {
      Close(table.def);
      return false;
    }
    if (PQntuples(c.rows.get()) == 0) {
      Close(table.def);
      return false;
    }
  }
  CopyRow(c.rows.get(), c.next++, c.map, c.types, table, &altered_);
  return true;
}

bool PgCursors::FetchMore(Cursor& c) {
  PgRound r;
  conn_.OpenSavepoint(r);
  const std::size_t fetch =
      r.Add(PgQuery("FETCH " + std::to_string(kFetchRows) + " FROM " + c.server));
  conn_.CloseSavepoint(r);
  conn_.Run(r);
  if (!r.At(fetch).ok()) {
    conn_.SetErrorFrom(r, fetch);
    conn_.RecoverSavepoint(r);
    return false;
  }
  c.rows = Share(std::move(r.out[fetch].res));
  c.next = 0;
  c.more = PQntuples(c.rows.get()) == kFetchRows;
  return true;
}

void PgCursors::Close(const TableDef* def) {
  auto it = cursors_.find(def);
  if (it == cursors_.end()) return;
  Cursor& c = it->second;
  if (!c.server.empty()) {
    PgConnection::Kept kept = conn_.Keep();
    const std::string close = "CLOSE " + c.server;
    if (conn_.InTransaction()) {
      PgRound r;
      conn_.OpenSavepoint(r);
      r.Add(PgQuery(close));
      conn_.CloseSavepoint(r);
      conn_.Run(r);
      if (!r.out.empty() && !r.out.back().ok()) conn_.RecoverSavepoint(r);
    } else {
      conn_.Simple(close.c_str());
    }
    conn_.Restore(std::move(kept));
  }
  c = Cursor{};
}

void PgCursors::CloseAll() {
  bool server = false;
  for (auto& [def, c] : cursors_) {
    server = server || !c.server.empty();
    c = Cursor{};
  }
  if (server && PQtransactionStatus(conn_.raw()) != PQTRANS_INERROR) {
    PgConnection::Kept kept = conn_.Keep();
    conn_.Simple("CLOSE ALL");
    conn_.Restore(std::move(kept));
  }
}

}  // namespace ppto
