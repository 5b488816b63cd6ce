// Which reads a backend answers from memory inside a transaction, and when
// what it kept goes stale: one policy for every backend.
//
// A run's transaction sees one snapshot of the database (SQLite: the
// connection holds the write lock from the transaction's start; PostgreSQL:
// REPEATABLE READ), so nothing but the connection itself changes what a read
// returns. The same keyed read, or the same plain read of one table (one
// table, functions whose result depends on their arguments alone, nothing
// written), therefore gives the same rows until the connection writes to that
// table. So:
//
// - only keyed reads and plain reads of one table are kept, only inside a
//   transaction, and only results of at most kMaxRows rows;
// - a write to a table makes what was kept of it stale;
// - a statement that may have written anything (one that is not a read, a
//   statement run by Execute) makes everything kept stale;
// - nothing kept survives the transaction (Begin, Commit, Rollback).
//
// What stays the backend's own is how it keeps the results (record images
// or the client library's results, and within how much memory) and one
// choice, AfterWrite: whether a table's reads are kept again after the
// transaction has written it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_set>

#include "data/schema/table.h"

namespace ppto {

class ReadCachePolicy {
 public:
  // Results of more rows than this are not kept.
  static constexpr std::size_t kMaxRows = 500;

  enum class AfterWrite : uint8_t {
    // Reads of a written table are kept again until its next write. A read
    // that costs a round trip to a server pays for keeping it even when a
    // write soon follows.
    kKeepAnew,
    // Reads of a written table are no longer kept in the transaction. A local
    // read costs little more than the copy that keeps it, which the next
    // write (a ledger row every few microseconds) would throw away.
    kStopKeeping,
  };

  explicit ReadCachePolicy(AfterWrite after_write) : after_write_(after_write) {}

  // Whether a read of `def` may be answered from memory, or kept: `def` is
  // the table a keyed read, or a plain read of one table, reads (nullptr for
  // any other read); `in_transaction`: the connection's transaction is open.
  bool MayKeep(const TableDef* def, bool in_transaction) const {
    return def != nullptr && in_transaction &&
           (after_write_ == AfterWrite::kKeepAnew || !Written(def));
  }

  // The connection writes to `def`. True when what was kept of it must be
  // dropped now: at every write (kKeepAnew), or at the first of the
  // transaction (kStopKeeping, which keeps nothing of it after).
  bool Wrote(const TableDef* def) {
    if (after_write_ == AfterWrite::kKeepAnew) return true;
    if (def == last_written_) return false;
    last_written_ = def;
    return written_.insert(def).second;
  }
  // Whether the transaction has written `def` (kStopKeeping only: kKeepAnew
  // keeps no account).
  bool Written(const TableDef* def) const {
    return def == last_written_ || written_.count(def) != 0;
  }

  // At the end (and start) of a transaction: everything kept is dropped, and
  // no table has been written.
  void EndTransaction() {
    written_.clear();
    last_written_ = nullptr;
  }

  // Adds a part (a value, a column's bytes) to the key a read is kept under,
  // which starts with its statement.
  static void AddToKey(std::string& key, std::string_view part) {
    key += '\x1f';
    key += part;
  }

 private:
  AfterWrite after_write_;
  std::unordered_set<const TableDef*> written_;  // tables this transaction wrote
  const TableDef* last_written_ = nullptr;
};

}  // namespace ppto
