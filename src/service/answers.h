// Answers kept between requests: the pivots readers ask for most (by
// concept, month, cost centre or office, of value, hours or headcount), kept
// in memory by a long-lived host (the web server) under what identifies the
// budget's stored rows, so that a pivot or a compare of a budget that has not
// changed does not sum its ledger rows again.
//
// Why in memory and not in a table written by the run: a run has several
// writers (the command line, the web's jobs, the C interface, a scenario, an
// import), and a table of answers would have to be kept right by every one
// of them in the run's own transaction; a reader only needs to know whether
// what it kept is still the budget stored now, which one indexed read tells.
//
// An answer is kept under the budget's stamp: this process's change count of
// the budget (bumped by every run and scenario of this process, see
// BudgetChanged and BudgetWrite), the stored count of changes that leave no
// run record (PTOC: every import and every scenario made or deleted, by any
// process, adds one in its own transaction; report/change_count.h) and the
// budget's latest ended run record (PTOR), provided that no record above it
// says running but those of this process's own runs. The records and the
// stored count are read in one statement. A run's rows become
// visible at its commit, before its record says it has ended, so while a run
// of another process is recorded as running nothing is kept or served; this
// process's own runs are followed at their commit by a bump of the change
// count, and until then the rows read are the earlier run's. The budget's
// header (description, window) is read on every request and compared with
// the kept answer's.
//
// What this cannot see: a hand-made change to the tables, and a run of
// another process whose record could not be opened when it started (its
// rows are then told only by the record stored after its commit).
#pragma once

#include <cstddef>
#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <tuple>

#include "report/pivot.h"

namespace ppto {

class Session;

// Tells the answer caches of this process that budget `budget` (UTF-8) has
// changed (a scenario made it, a run stored it).
void BudgetChanged(std::string_view budget);

// A run of `budget` by this process: while it lasts, its record (which says
// running until the run has ended) does not keep the budget's answers from
// being kept. Opened names the run's record once it is stored; Settle, right
// after the run's commit or rollback, tells the caches that the budget may
// have changed (the destructor does, for a write never settled).
class BudgetWrite {
 public:
  explicit BudgetWrite(std::string_view budget);
  ~BudgetWrite();
  BudgetWrite(const BudgetWrite&) = delete;
  BudgetWrite& operator=(const BudgetWrite&) = delete;
  void Opened(int64_t record);
  void Settle();

 private:
  std::string key_;
  int64_t record_ = 0;
  bool settled_ = false;
};

// About 64 MiB of answers: a concept pivot of a large budget is a few
// kilobytes, an employee pivot of 100,000 employees some 20 MiB.
inline constexpr std::size_t kAnswerCacheBytes = std::size_t{64} << 20;

// What keeping pivot `p` costs, about, in bytes.
std::size_t KeptBytes(const Pivot& p);

// The kept answers of one database, shared by the threads of a host; the
// least recently used go first when they outgrow `max_bytes`.
class AnswerCache {
 public:
  explicit AnswerCache(std::size_t max_bytes = kAnswerCacheBytes) : max_bytes_(max_bytes) {}

  // The pivot of budget `code` by `by` and `measure`, as BuildPivot makes
  // it: the kept one when the budget's stamp is unchanged, else built on `s`
  // (once for all the threads asking at the same time) and kept. Null with
  // `error` set when BuildPivot fails. `header`: the budget's header as the
  // caller has just read it on `s` (read here when null).
  std::shared_ptr<const Pivot> Get(Session& s, std::string_view code, Dimension by,
                                   Measure measure, std::string* error,
                                   const BudgetInfo* header = nullptr);

  struct Counts {
    int64_t hits = 0;    // answers served as kept
    int64_t builds = 0;  // answers built from the ledger
  };
  Counts counts() const;

 private:
  using Key = std::tuple<std::string, Dimension, Measure>;
  struct Stamp {
    uint64_t changes = 0;
    int64_t record = 0;  // the latest ended run's (see StampOf)
    int64_t stored = 0;  // the stored count of changes (report/change_count.h)
    bool keepable = false;  // no run of another process is recorded as running
    bool operator==(const Stamp& o) const {
      return changes == o.changes && record == o.record && stored == o.stored &&
             keepable == o.keepable;
    }
  };
  struct Entry {
    Stamp stamp;
    std::shared_ptr<const Pivot> pivot;
    std::size_t bytes = 0;
    std::list<Key>::iterator used;
  };

  static Stamp StampOf(Session& s, const std::string& key);
  std::shared_ptr<const Pivot> Kept(const Key& key, const Stamp& stamp, const BudgetInfo& info);
  void Keep(const Key& key, const Stamp& stamp, std::shared_ptr<const Pivot> pivot);

  const std::size_t max_bytes_;
  mutable std::mutex mutex_;
  std::map<Key, Entry> entries_;
  std::list<Key> lru_;  // most recently used first
  std::size_t bytes_ = 0;
  // One build of a key at a time: the threads asking meanwhile wait for it.
  std::map<Key, std::shared_ptr<std::mutex>> building_;
  Counts counts_;
};

}  // namespace ppto
