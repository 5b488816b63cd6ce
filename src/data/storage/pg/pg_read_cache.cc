/*
 * Keeps two caches of reads, one of keyed records and one of whole results, under string keys.
 * Each stored entry carries its table's current generation, and a lookup answers null once Forget
 * has moved that generation on. Both kinds go in through Store, which keeps the byte totals and
 * evicts.
 */
#include "data/storage/pg/pg_read_cache.h"

#include <algorithm>

#include "data/storage/read_cache_policy.h"

namespace ppto {
namespace {

// Bytes each cache keeps at most (the records, and the results as the client
// library holds them).
constexpr std::size_t kMaxReadBytes = std::size_t{8} << 20;
constexpr std::size_t kMaxResultBytes = std::size_t{16} << 20;

}  // namespace

PgReadCache::PgReadCache(std::size_t entries)
    : reads_(std::max<std::size_t>(entries, 1)), results_(std::max<std::size_t>(entries, 1)) {}

// A table never forgotten counts as generation 0, so its first Forget makes it 1 and outdates what
// was stored before.
uint64_t PgReadCache::Generation(const TableDef* def) const {
  auto it = generations_.find(def);
  return it == generations_.end() ? 0 : it->second;
}

template <class T>
void PgReadCache::Store(LruCache<Entry<T>>& cache, std::size_t& bytes, std::size_t max_bytes,
                        const std::string& key, Entry<T> entry) {
  // An entry replaced under the same key gives its bytes back first, or they would be counted
  // twice.
  if (const Entry<T>* old = cache.Find(key)) bytes -= old->bytes;
  bytes += entry.bytes;
  Entry<T>* added = cache.Add(key, std::move(entry));
  // Room for the next one: the oldest entries go, never the one just added.
  while (cache.size() > 1 && (cache.Full() || bytes > max_bytes)) {
    const Entry<T>* oldest = cache.Oldest();
    // An entry larger than the whole limit therefore stays, alone, until a later one displaces it.
    if (oldest == added) break;
    bytes -= oldest->bytes;
    cache.DropOldest();
  }
}

// With 4 parts the keyed reads get 2 MiB and the results 4 MiB. Nothing is evicted until the next
// store.
void PgReadCache::Share(int parts) { parts_ = std::clamp(parts, 1, 256); }

const PgCachedRead* PgReadCache::FindKeyed(const TableDef* def, const std::string& key) {
  return Good(reads_.Find(key), Generation(def));
}

void PgReadCache::StoreKeyed(const TableDef* def, const std::string& key, PgCachedRead read) {
  // Measured before `read` is moved from.
  const std::size_t bytes = key.size() + read.image.size() + 64;
  Store(reads_, read_bytes_, kMaxReadBytes / static_cast<std::size_t>(parts_), key,
        Entry<PgCachedRead>{Generation(def), bytes, std::move(read)});
}

const PgCachedResult* PgReadCache::FindResult(const TableDef* def, const std::string& key) {
  return Good(results_.Find(key), Generation(def));
}

void PgReadCache::StoreResult(const TableDef* def, const std::string& key,
                              PgCachedResult result) {
  if (PQntuples(result.rows.get()) > static_cast<int>(ReadCachePolicy::kMaxRows)) return;
  const std::size_t bytes = key.size() + PQresultMemorySize(result.rows.get()) + 64;
  Store(results_, result_bytes_, kMaxResultBytes / static_cast<std::size_t>(parts_), key,
        Entry<PgCachedResult>{Generation(def), bytes, std::move(result)});
}

// Outdated entries still count towards the bytes until evicted or replaced.
void PgReadCache::Forget(const TableDef* def) { ++generations_[def]; }

void PgReadCache::ForgetAll() {
  reads_.Clear();
  results_.Clear();
  // The totals must fall with the entries, since Store evicts by them.
  read_bytes_ = 0;
  result_bytes_ = 0;
}

}  // namespace ppto
