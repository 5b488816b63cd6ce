/*
 * Copies query results into memory as record images and keeps them by table and key, so that a
 * repeated read needs no SQLite step. KeepGet and KeepRows first count their size through Account,
 * which empties both maps when the shared bound is passed, and then insert. The maps and bytes_
 * have no lock here, so a cache is for one thread at a time.
 */
#include "data/storage/sqlite/sqlite_read_cache.h"

#include "data/storage/sqlite/sqlite_binding.h"

namespace ppto {
namespace {

// Read results kept inside one transaction: at most this many bytes of rows
// and keys, counting what each kept result costs besides (then all are
// forgotten and kept anew).
constexpr std::size_t kMaxCachedBytes = std::size_t{4} << 20;
constexpr std::size_t kCachedEntryOverhead = 160;

}  // namespace

int ReadWhole(sqlite3_stmt* stmt, const TableDef& def, CachedRows& rows, std::size_t* bytes) {
  std::string scratch(def.record_size, '\0');
  const TableRef image{&def, scratch.data()};
  int rc;
  AlteredText altered;
  // The step comes before the size check, so a full set of images still takes one step more:
  // SQLITE_DONE then means the result just fitted, SQLITE_ROW that a further row was left
  // uncopied.
  while ((rc = sqlite3_step(stmt)) == SQLITE_ROW &&
         rows.images.size() < ReadCachePolicy::kMaxRows) {
    CopyRow(stmt, rows.column_map, image, &altered);
    if (altered.any()) rows.altered.emplace_back(rows.images.size(), altered);
    rows.images.push_back(scratch);
    *bytes += scratch.size();
  }
  return rc;
}

const CachedGet* SqliteReadCache::FindGet(const TableDef* def, const std::string& key) const {
  const auto table = gets_.find(def);
  if (table == gets_.end()) return nullptr;
  const auto hit = table->second.find(key);
  return hit == table->second.end() ? nullptr : &hit->second;
}

void SqliteReadCache::KeepGet(const TableDef* def, std::string key, CachedGet get) {
  // Counted before inserting, because Account may empty the maps and the new entry has to survive
  // that. Pointers from an earlier FindGet do not.
  Account(key.size() + get.image.size());
  gets_[def].emplace(std::move(key), std::move(get));
}

std::shared_ptr<const CachedRows> SqliteReadCache::FindRows(const TableDef* def,
                                                            const std::string& key) const {
  const auto table = rows_.find(def);
  if (table == rows_.end()) return nullptr;
  const auto hit = table->second.find(key);
  return hit == table->second.end() ? nullptr : hit->second;
}

void SqliteReadCache::KeepRows(const TableDef* def, std::string key,
                               std::shared_ptr<const CachedRows> rows, std::size_t bytes) {
  Account(bytes);
  rows_[def].emplace(std::move(key), std::move(rows));
}

void SqliteReadCache::ForgetReads() {
  gets_.clear();
  rows_.clear();
  bytes_ = 0;
}

bool SqliteReadCache::Account(std::size_t bytes) {
  bytes += kCachedEntryOverhead;
  bytes_ += bytes;
  // With 4,194,000 bytes counted, a 20-byte key and a 200-byte image add 220 + 160 = 380 and pass
  // 4,194,304: everything is dropped and bytes_ restarts at 380.
  if (bytes_ <= kMaxCachedBytes) return true;
  ForgetReads();
  bytes_ = bytes;
  return false;
}

}  // namespace ppto
