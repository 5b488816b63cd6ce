// Rows written inside a transaction, batched per table.
//
// Inserted and deleted rows are kept in the order they came and sent as one
// multi-row statement per run of rows of one table (INSERT ... SELECT FROM
// unnest(...), DELETE ... = ANY(...)), in the same round trip as the next
// statement, so that writing the ledger costs no round trip per row. Inserts
// use ON CONFLICT DO NOTHING: a key already taken in the batch is refused at
// once as a duplicate (the caller retries with another key); a key that turns
// out to be taken on the server when the batch is sent cannot be handed back
// to the caller any more, and is counted as refused, so that the commit fails
// and rolls the run back rather than storing the run without those rows.
#pragma once

#include <cstddef>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "data/pg_round.h"
#include "data/pg_statements.h"

namespace ppto {

class PgWriteBatch {
 public:
  PgWriteBatch(PgConnection& conn, PgStatements& statements)
      : conn_(conn), statements_(statements) {}

  // Queues the buffer's row for insertion. False (error set, nothing queued)
  // when a queued row has the same unique key.
  bool Insert(const TableRef& table);
  // Queues the deletion of the row with the buffer's values of `unique`.
  void Delete(const TableRef& table, const KeyDesc& unique);

  bool empty() const { return pending_.empty(); }
  // Enough is pending to be sent now.
  bool Full() const;

  // Adds the pending rows to `r`, in the order they came.
  void AddTo(PgRound& r);
  // Checks the pending rows sent with `r`. Returns false (error set) when they
  // could not be stored: the transaction is then lost.
  bool Check(PgRound& r);
  // Sends the pending rows in a round of their own.
  bool Flush();

  // Forgets the pending rows (the transaction ends).
  void Drop();

  // Rows the server refused since ResetRefused, because their key was taken.
  std::size_t refused_rows() const { return refused_rows_; }
  const std::string& refused_table() const { return refused_table_; }
  void ResetRefused() { refused_rows_ = 0; }

 private:
  // Pending rows of one table, in the order the calls came.
  struct Chunk {
    const TableDef* def = nullptr;
    bool erase = false;  // deleted rows (by unique key), else inserted rows
    std::size_t rows = 0;
    std::vector<std::string> arrays;  // one array literal per column, without its braces
  };

  Chunk& PendingChunk(const TableDef& def, bool erase);
  void Append(Chunk& chunk, std::size_t i, const TableRef& table, const ColumnDesc& c);

  PgConnection& conn_;
  PgStatements& statements_;
  std::vector<Chunk> pending_;
  std::unordered_map<const TableDef*, std::unordered_set<std::string>> pending_keys_;
  std::size_t pending_rows_ = 0;
  std::size_t pending_bytes_ = 0;
  std::size_t refused_rows_ = 0;
  std::string refused_table_;
};

}  // namespace ppto
