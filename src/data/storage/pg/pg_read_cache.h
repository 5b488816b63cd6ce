// Reads answered from memory inside a transaction (items, concepts,
// groupings, ... read once per employee and item). Which reads are kept, and
// when they go stale, is ReadCachePolicy's (read_cache_policy.h); this is how
// PostgreSQL keeps them: the client library's results.
//
// The caches are bounded: most reads of a run are of one employee's rows and
// are not asked again once the run has moved on, so each cache keeps the most
// recently used entries, within a number of entries and of bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "data/storage/lru_cache.h"
#include "data/storage/pg/pg_values.h"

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
  // Entries each cache keeps unless told otherwise.
  static constexpr std::size_t kDefaultEntries = 4096;

  // `entries`: how many entries each cache keeps (at least 1).
  explicit PgReadCache(std::size_t entries = kDefaultEntries);

  const PgCachedRead* FindKeyed(const TableDef* def, const std::string& key);
  void StoreKeyed(const TableDef* def, const std::string& key, PgCachedRead read);

  const PgCachedResult* FindResult(const TableDef* def, const std::string& key);
  void StoreResult(const TableDef* def, const std::string& key, PgCachedResult result);

  // The connection is one of `parts` that work at once in one process (the
  // connections of a run over several): each cache keeps that part of the
  // bytes it keeps alone, so that the process holds what one does.
  void Share(int parts);

  // The session wrote to `def`.
  void Forget(const TableDef* def);
  void ForgetAll();

 private:
  // An entry is good while its table's generation is the one it was stored
  // in: a write to the table moves the generation on, and the table's
  // entries age out of the cache like any other.
  template <class T>
  struct Entry {
    uint64_t generation = 0;
    std::size_t bytes = 0;
    T value;
  };
  uint64_t Generation(const TableDef* def) const;

  template <class T>
  static const T* Good(Entry<T>* e, uint64_t generation) {
    return e != nullptr && e->generation == generation ? &e->value : nullptr;
  }
  template <class T>
  static void Store(LruCache<Entry<T>>& cache, std::size_t& bytes, std::size_t max_bytes,
                    const std::string& key, Entry<T> entry);

  LruCache<Entry<PgCachedRead>> reads_;
  LruCache<Entry<PgCachedResult>> results_;
  std::size_t read_bytes_ = 0;
  std::size_t result_bytes_ = 0;
  int parts_ = 1;
  std::unordered_map<const TableDef*, uint64_t> generations_;
};

}  // namespace ppto
