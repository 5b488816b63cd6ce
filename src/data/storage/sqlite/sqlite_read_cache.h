// Reads answered from memory inside a transaction: the kept results of plain
// reads of one table and of keyed reads, by the table read. Which reads are
// kept, and when they go stale, is ReadCachePolicy's (read_cache_policy.h);
// this is how SQLite keeps them: record images, within a number of bytes
// for all of them together.
#pragma once

#include <sqlite3.h>

#include <cstddef>
#include <memory>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "data/schema/table.h"
#include "data/storage/read_cache_policy.h"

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
// a record of `def` through rows.column_map, up to ReadCachePolicy::kMaxRows
// rows; adds to `bytes` what the images take. Returns the last step's result:
// SQLITE_ROW when the result has more rows than are kept.
int ReadWhole(sqlite3_stmt* stmt, const TableDef& def, CachedRows& rows, std::size_t* bytes);

class SqliteReadCache {
 public:
  // What was kept of `def` is stale.
  void Forget(const TableDef* def) {
    gets_.erase(def);
    rows_.erase(def);
  }

  const CachedGet* FindGet(const TableDef* def, const std::string& key) const;
  void KeepGet(const TableDef* def, std::string key, CachedGet get);
  std::shared_ptr<const CachedRows> FindRows(const TableDef* def, const std::string& key) const;
  // `bytes`: what the rows and the key take.
  void KeepRows(const TableDef* def, std::string key, std::shared_ptr<const CachedRows> rows,
                std::size_t bytes);

  // Every kept read is stale.
  void ForgetReads();

 private:
  // Counts `bytes` more kept; false when that went over the bound and
  // everything kept so far was forgotten first.
  bool Account(std::size_t bytes);

  std::unordered_map<const TableDef*, std::unordered_map<std::string, CachedGet>> gets_;
  std::unordered_map<const TableDef*,
                     std::unordered_map<std::string, std::shared_ptr<const CachedRows>>>
      rows_;
  std::size_t bytes_ = 0;
};

}  // namespace ppto
