// Reads answered from memory inside a transaction.
//
// A run's transaction is REPEATABLE READ: it sees one snapshot, as a run on
// SQLite does (it holds the write lock from its start). So the same keyed
// read, or the same plain read of one table, gives the same rows until the
// session writes to that table, and is answered from memory after the first
// (items, concepts, groupings, ... read once per employee and item). The
// caches of a table are dropped when the session writes to it, and all of
// them when the transaction ends or a statement may have written anywhere.
#pragma once

#include <cstddef>
#include <string>
#include <unordered_map>
#include <vector>

#include "data/pg_values.h"

namespace ppto {

// A keyed read as it ended: the record as the read left it.
struct PgCachedRead {
  bool found = false;
  std::string image;
};

// The rows of a plain read of one table.
struct PgCachedResult {
  PgSharedResult rows;
  std::vector<Oid> types;
};

class PgReadCache {
 public:
  // Results of more rows than this are not kept.
  static constexpr int kMaxRows = 500;

  const PgCachedRead* FindKeyed(const TableDef* def, const std::string& key) const;
  void StoreKeyed(const TableDef* def, const std::string& key, PgCachedRead read);

  const PgCachedResult* FindResult(const TableDef* def, const std::string& key) const;
  void StoreResult(const TableDef* def, const std::string& key, PgCachedResult result);

  // The session wrote to `def`.
  void Forget(const TableDef* def);
  void ForgetAll();

 private:
  std::unordered_map<const TableDef*, std::unordered_map<std::string, PgCachedRead>> reads_;
  std::size_t cached_reads_ = 0;
  std::unordered_map<const TableDef*, std::unordered_map<std::string, PgCachedResult>> results_;
  std::size_t cached_results_ = 0;
  std::size_t cached_rows_ = 0;
};

}  // namespace ppto
