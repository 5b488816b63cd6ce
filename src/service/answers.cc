#include "service/answers.h"

#include <algorithm>
#include <functional>
#include <utility>
#include <vector>

#include "data/state/run_log.h"
#include "data/state/session.h"
#include "data/values/text.h"
#include "report/change_count.h"
#include "service/run_record.h"

namespace ppto {
namespace {

// This process's changes of every budget: a count that only grows, and the
// records of the runs of each budget this process has in flight.
struct BudgetChanges {
  uint64_t count = 0;
  std::map<int64_t, bool> runs;  // record -> committed (or rolled back)
};
struct Changes {
  std::mutex mutex;
  std::map<std::string, BudgetChanges> budgets;
};

Changes& TheChanges() {
  static Changes changes;
  return changes;
}

// Records above the latest ended one that say running, read at most: more
// than that many runs of one budget waiting for their turn is not kept.
constexpr int kRunningRecordsRead = 16;

// A budget as the database compares codes: blind to case and trailing blanks.
std::string BudgetKey(std::string_view budget) { return Upper(TrimRight(budget)); }

void Bump(const std::string& key) {
  Changes& c = TheChanges();
  const std::lock_guard<std::mutex> lock(c.mutex);
  ++c.budgets[key].count;
}

bool SameHeader(const BudgetInfo& a, const BudgetInfo& b) {
  return a.code == b.code && a.description == b.description && a.first == b.first &&
         a.last == b.last;
}

}  // namespace

std::size_t KeptBytes(const Pivot& p) {
  std::size_t bytes = sizeof(Pivot) + p.walk.size() * sizeof(HeadcountMonth);
  for (const std::string& c : p.columns) bytes += sizeof(std::string) + c.size();
  for (const std::string& c : p.column_labels) bytes += sizeof(std::string) + c.size();
  for (const PivotRow& r : p.rows) {
    bytes += sizeof(PivotRow) + r.key.size() + r.label.size() + r.cells.size() * sizeof(double);
  }
  return bytes;
}

void BudgetChanged(std::string_view budget) { Bump(BudgetKey(budget)); }

BudgetWrite::BudgetWrite(std::string_view budget) : key_(BudgetKey(budget)) {}

BudgetWrite::~BudgetWrite() {
  Changes& c = TheChanges();
  const std::lock_guard<std::mutex> lock(c.mutex);
  BudgetChanges& b = c.budgets[key_];
  if (!settled_) ++b.count;
  if (record_ > 0) b.runs.erase(record_);
}

void BudgetWrite::Opened(int64_t record) {
  if (record <= 0 || record_ > 0) return;
  record_ = record;
  Changes& c = TheChanges();
  const std::lock_guard<std::mutex> lock(c.mutex);
  c.budgets[key_].runs[record] = false;
}

void BudgetWrite::Settle() {
  if (settled_) return;
  settled_ = true;
  Changes& c = TheChanges();
  const std::lock_guard<std::mutex> lock(c.mutex);
  BudgetChanges& b = c.budgets[key_];
  ++b.count;
  if (record_ > 0) b.runs[record_] = true;
}

AnswerCache::Stamp AnswerCache::StampOf(Session& s, const std::string& key) {
  Stamp stamp;
  std::map<int64_t, bool> ours;
  {
    // Read before the records: a change counted after this read makes the
    // stamp that follows the build differ, and the build is not kept.
    Changes& c = TheChanges();
    const std::lock_guard<std::mutex> lock(c.mutex);
    if (const auto it = c.budgets.find(key); it != c.budgets.end()) {
      stamp.changes = it->second.count;
      ours = it->second.runs;
    }
  }
  // One statement: the budget's newest run records (by the index on their
  // budget) and the stored count of changes, whose row's id is -1.
  s.wdum.Clear();
  if (!s.Send(s.wdum, "SELECT * FROM (SELECT PTOR.EJECUCION, PTOR.RESULTADO FROM PTOR WHERE "
                      "PTOR.PRESUPUESTO = " + FNSQLFMT(Utf8ToCp1252(key)) +
                          " ORDER BY PTOR.EJECUCION DESC LIMIT " +
                          std::to_string(kRunningRecordsRead + 1) + ") AS R UNION ALL " +
                          std::string(StoredChangeCountSelect()))) {
    return stamp;  // not keepable: nothing tells whether the rows changed
  }
  std::vector<std::pair<int64_t, bool>> records;  // id, says running
  bool counted = false;
  while (s.Fetch(s.wdum)) {
    const auto id = static_cast<int64_t>(ReadNumber(s.wdum.c1.Trimmed()));
    if (id < 0) {
      stamp.stored = static_cast<int64_t>(ReadNumber(s.wdum.c2.Trimmed()));
      counted = true;
    } else {
      records.emplace_back(id, s.wdum.c2.Trimmed() == kRunningOutcome);
    }
  }
  s.wdum.Clear();
  std::sort(records.begin(), records.end(), std::greater<>());
  // The stamp's record is the latest ended run's, or this process's run
  // that has committed since: its record is completed after its commit, and
  // the rows do not change with it.
  bool ended = false, foreign = false;
  for (const auto& [id, running] : records) {
    if (!running) {
      ended = true;
      stamp.record = std::max(stamp.record, id);
      break;
    }
    if (const auto mine = ours.find(id); mine == ours.end()) {
      foreign = true;
    } else if (mine->second) {
      stamp.record = std::max(stamp.record, id);
    }
  }
  // Without an ended record among those read, older ones may be unread.
  const bool all_read = static_cast<int>(records.size()) <= kRunningRecordsRead;
  stamp.keepable = counted && !foreign && (ended || all_read);
  return stamp;
}

std::shared_ptr<const Pivot> AnswerCache::Kept(const Key& key, const Stamp& stamp,
                                               const BudgetInfo& info) {
  const std::lock_guard<std::mutex> lock(mutex_);
  auto it = entries_.find(key);
  if (it == entries_.end()) return nullptr;
  if (!(it->second.stamp == stamp) || !SameHeader(it->second.pivot->budget, info)) {
    bytes_ -= it->second.bytes;
    lru_.erase(it->second.used);
    entries_.erase(it);
    return nullptr;
  }
  lru_.splice(lru_.begin(), lru_, it->second.used);
  ++counts_.hits;
  return it->second.pivot;
}

void AnswerCache::Keep(const Key& key, const Stamp& stamp, std::shared_ptr<const Pivot> pivot) {
  const std::size_t bytes = KeptBytes(*pivot);
  // An answer that would push out most others is built for each request.
  if (bytes > max_bytes_ / 2) return;
  const std::lock_guard<std::mutex> lock(mutex_);
  if (auto it = entries_.find(key); it != entries_.end()) {
    bytes_ -= it->second.bytes;
    lru_.erase(it->second.used);
    entries_.erase(it);
  }
  while (!lru_.empty() && bytes_ + bytes > max_bytes_) {
    auto oldest = entries_.find(lru_.back());
    bytes_ -= oldest->second.bytes;
    entries_.erase(oldest);
    lru_.pop_back();
  }
  lru_.push_front(key);
  entries_[key] = Entry{stamp, std::move(pivot), bytes, lru_.begin()};
  bytes_ += bytes;
}

std::shared_ptr<const Pivot> AnswerCache::Get(Session& s, std::string_view code, Dimension by,
                                              Measure measure, std::string* error,
                                              const BudgetInfo* header) {
  BudgetInfo read;
  if (header == nullptr) {
    if (LoadBudgetInfo(s, code, &read, error) != BudgetLookup::kFound) return nullptr;
    header = &read;
  }
  const BudgetInfo& info = *header;
  const Key key{BudgetKey(code), by, measure};
  const Stamp stamp = StampOf(s, std::get<0>(key));
  std::shared_ptr<std::mutex> building;
  std::unique_lock<std::mutex> turn;
  if (stamp.keepable) {
    if (auto kept = Kept(key, stamp, info)) return kept;
    {
      const std::lock_guard<std::mutex> lock(mutex_);
      auto& slot = building_[key];
      if (!slot) slot = std::make_shared<std::mutex>();
      building = slot;
    }
    turn = std::unique_lock<std::mutex>(*building);
    // Built meanwhile by the thread whose turn came first.
    if (auto kept = Kept(key, stamp, info)) return kept;
  }
  auto pivot = std::make_shared<Pivot>();
  if (!BuildPivot(s, code, by, measure, pivot.get(), error)) return nullptr;
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    ++counts_.builds;
  }
  // Kept only when nothing changed while it was built: the rows it summed
  // are then those the stamp stands for.
  if (stamp.keepable && StampOf(s, std::get<0>(key)) == stamp &&
      SameHeader(pivot->budget, info)) {
    Keep(key, stamp, pivot);
  }
  return pivot;
}

AnswerCache::Counts AnswerCache::counts() const {
  const std::lock_guard<std::mutex> lock(mutex_);
  return counts_;
}

}  // namespace ppto
