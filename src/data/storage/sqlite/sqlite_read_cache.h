// Reads answered from memory inside a transaction (see sqlite_database.cc
// for why the answers stay good): the kept results of plain reads of one
// table and of keyed reads, by the table read, and the tables the
// transaction has written, whose reads are no longer kept.
#pragma once

#include <sqlite3.h>

#include <cstddef>
#include <memory>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "data/schema/table.h"

namespace ppto {

// A result kept in memory: each row as the record image the result left in
// a buffer of the table it was read into (only the mapped columns count).
struct CachedRows {
  std::vector<int> column_map;
  std::vector<std::string> images;
  // The rows (by index into images) whose stored texts the images do not
  // hold as they stand, and how; few or none.
  std::vector<std::pair<std::size_t, AlteredText>> altered;
};

// A keyed read kept in memory: whether a row was found and the record then.
struct CachedGet {
  bool found = false;
  std::string image;
};

// Steps `stmt` (bound, not yet stepped) into `rows`, each row as an image of
// a record of `def` through rows.column_map, up to SqliteReadCache::kMaxRows
// rows; adds to `bytes` what the images take. Returns the last step's result:
// SQLITE_ROW when the result has more rows than are kept.
int ReadWhole(sqlite3_stmt* stmt, const TableDef& def, CachedRows& rows, std::size_t* bytes);

class SqliteReadCache {
 public:
  // Results of more rows than this are not kept.
  static constexpr std::size_t kMaxRows = 500;

  // Whether the transaction has written `def`.
  bool Written(const TableDef* def) const {
    return def == last_written_ || written_.count(def) != 0;
  }
  // The connection writes to `def`: what was kept of it is stale, and nothing
  // more of it is kept until the transaction ends. True the first time in
  // the transaction.
  bool Wrote(const TableDef* def) {
    if (def == last_written_) return false;
    last_written_ = def;
    if (!written_.insert(def).second) return false;
    gets_.erase(def);
    rows_.erase(def);
    return true;
  }

  const CachedGet* FindGet(const TableDef* def, const std::string& key) const;
  void KeepGet(const TableDef* def, std::string key, CachedGet get);
  std::shared_ptr<const CachedRows> FindRows(const TableDef* def, const std::string& key) const;
  // `bytes`: what the rows and the key take.
  void KeepRows(const TableDef* def, std::string key, std::shared_ptr<const CachedRows> rows,
                std::size_t bytes);

  // A statement may have written anything: every kept read is forgotten.
  void ForgetReads();
  // At the end (and start) of a transaction.
  void EndTransaction() {
    ForgetReads();
    written_.clear();
    last_written_ = nullptr;
  }

 private:
  // Counts `bytes` more kept; false when that went over the bound and
  // everything kept so far was forgotten first.
  bool Account(std::size_t bytes);

  std::unordered_map<const TableDef*, std::unordered_map<std::string, CachedGet>> gets_;
  std::unordered_map<const TableDef*,
                     std::unordered_map<std::string, std::shared_ptr<const CachedRows>>>
      rows_;
  std::size_t bytes_ = 0;
  std::unordered_set<const TableDef*> written_;  // tables this transaction wrote
  const TableDef* last_written_ = nullptr;
};

}  // namespace ppto
