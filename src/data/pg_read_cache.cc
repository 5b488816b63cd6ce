/*
 * Keeps keyed reads and table results in two nested maps, by table definition and then by key
 * text. The finders return pointers into these maps, so a pointer is good only until its entry is
 * forgotten or stored again. Counters bound the size, and passing a limit empties both maps at
 * once.
 */
#include "data/pg_read_cache.h"

namespace ppto {
namespace {

constexpr std::size_t kMaxCachedReads = 200000;
constexpr std::size_t kMaxCachedResultRows = 200000;  // rows of all results kept

}  // namespace

const PgCachedRead* PgReadCache::FindKeyed(const TableDef* def, const std::string& key) const {
  auto table = reads_.find(def);
  if (table == reads_.end()) return nullptr;
  auto hit = table->second.find(key);
  return hit == table->second.end() ? nullptr : &hit->second;
}

void PgReadCache::StoreKeyed(const TableDef* def, const std::string& key, PgCachedRead read) {
  // Counts stores since the last ForgetAll, not live entries: overwriting a key or calling Forget
  // does not lower it. Store 200001 clears everything and is not kept itself.
  if (++cached_reads_ > kMaxCachedReads) {
    ForgetAll();
    return;
  }
  reads_[def][key] = std::move(read);
}

const PgCachedResult* PgReadCache::FindResult(const TableDef* def, const std::string& key) const {
  auto table = results_.find(def);
  if (table == results_.end()) return nullptr;
  auto hit = table->second.find(key);
  return hit == table->second.end() ? nullptr : &hit->second;
}

void PgReadCache::StoreResult(const TableDef* def, const std::string& key, PgCachedResult result) {
  const int rows = PQntuples(result.rows.get());
  if (rows > kMaxRows) return;
  cached_results_ += 1;
  cached_rows_ += static_cast<std::size_t>(rows);
  // With 500 rows each, 400 results just fit and the 401st clears all.
  if (cached_results_ > kMaxCachedReads || cached_rows_ > kMaxCachedResultRows) {
    ForgetAll();
    return;
  }
  results_[def][key] = std::move(result);
}

void PgReadCache::Forget(const TableDef* def) {
  reads_.erase(def);
  results_.erase(def);
}

void PgReadCache::ForgetAll() {
  reads_.clear();
  cached_reads_ = 0;
  results_.clear();
  cached_results_ = 0;
  cached_rows_ = 0;
}

}  // namespace ppto
