// Rows inserted inside a run's transaction, stepped on a thread of their own
// on the writing connection (see sqlite_database.cc for why).
#pragma once

#include <sqlite3.h>

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "data/schema/table.h"
#include "data/storage/sqlite/sqlite_binding.h"

namespace ppto {

// Rows inserted inside a run's transaction, stepped on a thread of their own.
// Computing a ledger row and storing it take about as long as each other, so
// a run overlaps them: the connection's own thread goes on computing (its
// reads go through the snapshot reader or are answered from memory) while
// this thread steps the inserts on the writing connection. Before the
// connection runs anything else, every row queued so far has been stepped
// (Settle), so the connection sees the same statements in the same order as
// without the queue.
class InsertQueue {
 public:
  // `binder`: the connection's, which the queue uses while rows are queued.
  explicit InsertQueue(RowBinder& binder) : binder_(binder) {}
  ~InsertQueue() { Stop(); }
  InsertQueue(const InsertQueue&) = delete;
  InsertQueue& operator=(const InsertQueue&) = delete;

  // Queues a copy of the buffer's row, to be inserted by `stmt` (prepared on
  // the writing connection, a parameter for every column but a serial one).
  void Add(sqlite3_stmt* stmt, const TableRef& table) {
    if (filling_.rows.size() >= kBlockRows || filling_.bytes.size() >= kBlockBytes) Submit();
    filling_.rows.push_back(QueuedRow{stmt, table.def, filling_.bytes.size()});
    filling_.bytes.append(static_cast<const char*>(table.record), table.def->record_size);
  }

  // Waits until every row queued has been stepped. False when one failed:
  // `failure` then holds its error (`rc`, and the connection's code and
  // message at the time), and the rows queued after it were dropped. A row
  // whose unique key is taken is no failure here: it is refused (counted).
  bool Settle() {
    if (!filling_.rows.empty()) Submit();
    if (busy_.load(std::memory_order_acquire)) {
      std::unique_lock lock(mu_);
      done_cv_.wait(lock, [&] { return queue_.empty() && !stepping_; });
    }
    return !failed_;
  }

  // Drops what is queued and not stepped yet, and forgets a failure: the
  // transaction it belonged to is over.
  void Discard();

  // True while the thread may be using the writing connection.
  bool Busy() const { return busy_.load(std::memory_order_acquire); }
  bool failed() const { return failed_; }
  int failure_rc() const { return failure_rc_; }
  int failure_code() const { return failure_code_; }
  const std::string& failure_message() const { return failure_message_; }
  // Rows left out because their unique key was taken, and the table of the
  // last of them.
  std::size_t refused_rows() const { return refused_rows_; }
  const std::string& refused_table() const { return refused_table_; }

  // Drops what is queued and ends the thread.
  void Stop();

 private:
  static constexpr std::size_t kBlockRows = 512;
  static constexpr std::size_t kBlockBytes = std::size_t{256} << 10;
  static constexpr std::size_t kMaxBlocks = 4;  // handed over and not stepped yet

  struct QueuedRow {
    sqlite3_stmt* stmt;
    const TableDef* def;
    std::size_t offset;  // of its record image in the block's bytes
  };
  struct Block {
    std::vector<QueuedRow> rows;
    std::string bytes;
  };

  // Hands the block being filled to the thread, starting it the first time
  // (or steps the block here when no thread can be had).
  void Submit();
  // The thread's own: steps the blocks handed over, in order, until Stop.
  void Loop();

  // Steps a block's rows in order, up to the first that fails.
  void Step(const Block& block);

  Block filling_;  // the connection's thread only
  std::mutex mu_;
  std::condition_variable work_cv_;  // blocks to step, or stop
  std::condition_variable done_cv_;  // a block taken or stepped
  std::deque<Block> queue_;
  std::vector<Block> spare_;
  bool stepping_ = false;
  bool dropping_ = false;
  bool stop_ = false;
  std::atomic<bool> busy_{false};
  std::thread thread_;
  // Written by the stepping thread, read by the connection's once settled.
  bool failed_ = false;
  int failure_rc_ = SQLITE_OK;
  int failure_code_ = 0;
  std::string failure_message_;
  std::size_t refused_rows_ = 0;
  std::string refused_table_;
  RowBinder& binder_;
};

}  // namespace ppto
