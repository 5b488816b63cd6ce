// The pending result of each table of a PostgreSQL connection.
//
// A small result is held whole; a large one (the deletion of an earlier
// budget reads every ledger row of it) is read through a server cursor,
// kFetchRows at a time.
#pragma once

#include <unordered_map>
#include <vector>

#include "data/storage/pg/pg_round.h"
#include "data/storage/pg/pg_statements.h"

namespace ppto {

class PgCursors {
 public:
  explicit PgCursors(PgConnection& conn) : conn_(conn) {}

  // Makes `rows` the table's pending result.
  void Show(const TableRef& table, PgSharedResult rows, std::vector<int> map,
            std::vector<Oid> types);
  // Opens a server cursor on `st` as the table's pending result and reads its
  // first rows. False (error set) when it could not be opened.
  bool OpenServer(const TableRef& table, PgStatement& st, const std::vector<PgParam>& params);

  // Copies the next row into the buffer; false when none is left.
  bool Fetch(const TableRef& table);
  // How the row the last Fetch copied differs from the stored one.
  const AlteredText& LastAltered() const { return altered_; }

  void Close(const TableDef* def);
  // Drops every pending result. A server cursor opened outside a transaction
  // outlives transactions and is closed here.
  void CloseAll();

 private:
  struct Cursor {
    PgSharedResult rows;
    int next = 0;
    std::vector<int> map;
    std::vector<Oid> types;
    std::string server;  // server cursor the rows come from, when read in parts
    bool more = false;
    bool open = false;
  };

  bool FetchMore(Cursor& c);

  PgConnection& conn_;
  std::unordered_map<const TableDef*, Cursor> cursors_;
  AlteredText altered_;
};

}  // namespace ppto
