// Rows written inside a transaction, batched per table.
//
// Inserted and deleted rows are queued per table, in the order they came, and
// sent when a statement is about to read a table that has pending rows, when
// enough is pending, and at commit: so a read never goes around a pending
// row, and reads of other tables send nothing, nor do reads whose conditions
// no pending row meets (MaySee). (Rows of different tables may reach the
// server in another order than they came: no table's rows depend on
// another's.) Inserted rows are encoded as they come into COPY's text format
// and sent with COPY ... FROM STDIN; deleted rows are sent as one multi-row
// DELETE per run of deletions.
//
// A key already taken in the batch is refused at once as a duplicate (the
// caller retries with another key). A key that turns out to be taken on the
// server when the rows are sent cannot be handed back to the caller any more:
// the COPY runs under a savepoint, and when it clashes the rows are stored
// again through a scratch table with ON CONFLICT DO NOTHING; the rows left
// out are counted as refused, so that the commit fails and rolls the run back
// rather than storing the run without them.
//
// The last COPY sent is not waited for: the server stores its rows while the
// session computes the next ones, and the connection reads its outcome
// (handling a clash as above) before it is used for anything else. The
// commit waits for it (Settled) before it looks at the refused rows.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "data/storage/pg/pg_round.h"
#include "data/storage/pg/pg_statements.h"

namespace ppto {

class PgWriteBatch {
 public:
  PgWriteBatch(PgConnection& conn, PgStatements& statements)
      : conn_(conn), statements_(statements) {
    conn_.SetSettle([this] { return SettleCopy(); });
  }
  ~PgWriteBatch() { conn_.SetSettle(nullptr); }
  PgWriteBatch(const PgWriteBatch&) = delete;
  PgWriteBatch& operator=(const PgWriteBatch&) = delete;

  // Queues the buffer's row for insertion. False (error set, nothing queued)
  // when a queued row has the same unique key.
  bool Insert(const TableRef& table);
  // Queues the deletion of the row with the buffer's values of `unique`.
  void Delete(const TableRef& table, const KeyDesc& unique);

  bool empty() const { return pending_.empty(); }
  // Rows of `def` are pending.
  bool Pending(const TableDef* def) const;
  // Rows of one of `tables` are pending.
  bool PendingAny(const std::vector<const TableDef*>& tables) const;
  // Whether a pending row of `def` may be one a read requiring `required`
  // ((column, parameter) pairs: the column's text equals the parameter,
  // letter case aside) would see; any pending deletion of `def` counts. A row
  // is ruled out only where the comparison is certain: both texts printable
  // ASCII.
  bool MaySee(const TableDef* def, const std::vector<std::pair<int, std::size_t>>& required,
              const std::vector<std::string>& values) const;
  // Enough is pending to be sent now.
  bool Full() const;

  // Sends the pending rows, in the order they came. Returns false (error set)
  // when they could not be stored: the transaction is then lost. The last
  // COPY may still be stored by the server when it returns: the connection
  // settles it before its next use (a clash of keys is then handled as
  // here), and Settled() waits for it.
  bool Flush();
  // Flush, and the server done with every row sent.
  bool Settled() { return Flush() && conn_.Settle(); }

  // Forgets the pending rows (the transaction ends).
  void Drop();
  // Forgets the rows of the COPY in flight, reading its outcome only to
  // free the connection (the transaction is rolled back).
  void Abandon() {
    in_flight_.reset();
    conn_.FinishCopy();
  }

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
    std::string copy;                 // inserted rows: lines of COPY's text format
    std::string images;               // ... and their records, one after the other
    std::vector<std::string> arrays;  // deleted rows: one array literal per key column,
                                      // without its braces
  };

  // The values of column `col` of the pending rows of `def`, folded to
  // upper-case ASCII; `unsure` when some row's value is not printable ASCII.
  // Made when first asked for, kept up as rows come, dropped with them.
  struct ValueIndex {
    bool unsure = false;
    std::unordered_set<std::string> values;
  };
  const ValueIndex& IndexOf(const TableDef& def, int col) const;
  static void AddToIndex(ValueIndex& index, const TableDef& def, int col, const char* image);

  Chunk& PendingChunk(const TableDef& def, bool erase);
  // Sends a chunk of inserted rows with COPY, leaving its outcome to
  // SettleCopy.
  bool SendCopy(Chunk chunk);
  // Reads the outcome of the COPY in flight; when its keys clashed, stores
  // its rows through a scratch table instead.
  bool SettleCopy();
  bool SendThroughScratch(const Chunk& chunk, const std::string& columns);
  static std::string CopyColumns(const TableDef& def);
  bool SendDeletes(const Chunk& chunk);

  PgConnection& conn_;
  PgStatements& statements_;
  // The chunks of each table with pending rows, tables in the order their
  // first row came.
  std::vector<std::pair<const TableDef*, std::vector<Chunk>>> pending_;
  std::unordered_map<const TableDef*, std::size_t> pending_index_;  // into pending_
  std::unordered_map<const TableDef*, std::unordered_set<std::string>> pending_keys_;
  mutable std::unordered_map<const TableDef*, std::unordered_map<int, ValueIndex>> value_index_;
  std::size_t pending_rows_ = 0;
  std::size_t pending_bytes_ = 0;
  std::size_t refused_rows_ = 0;
  std::string refused_table_;
  // The rows of the COPY whose outcome is still to be read.
  std::optional<Chunk> in_flight_;
};

// Appends column `c` of the buffer to `out` as one field of COPY's text
// format (no separator): the value as ColumnParam gives it, with backslash,
// tab, newline and carriage return escaped, and \N for no date.
void AppendCopyField(std::string& out, const TableRef& table, const ColumnDesc& c);

}  // namespace ppto
