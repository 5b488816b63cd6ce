#include "data/storage/sqlite/sqlite_insert_queue.h"

#include <system_error>
#include <utility>

namespace ppto {

void InsertQueue::Discard() {
  filling_.rows.clear();
  filling_.bytes.clear();
  if (busy_.load(std::memory_order_acquire)) {
    std::unique_lock lock(mu_);
    dropping_ = true;
    done_cv_.wait(lock, [&] { return queue_.empty() && !stepping_; });
    dropping_ = false;
  }
  failed_ = false;
  failure_rc_ = SQLITE_OK;
  refused_rows_ = 0;
}

void InsertQueue::Stop() {
  Discard();
  {
    std::lock_guard lock(mu_);
    stop_ = true;
  }
  work_cv_.notify_one();
  if (thread_.joinable()) thread_.join();
}

void InsertQueue::Submit() {
  Block block;
  std::swap(block, filling_);
  std::unique_lock lock(mu_);
  if (!thread_.joinable()) {
    try {
      thread_ = std::thread([this] { Loop(); });
    } catch (const std::system_error&) {
      // No thread to be had: the rows are stepped here and now.
      lock.unlock();
      Step(block);
      return;
    }
  }
  done_cv_.wait(lock, [&] { return queue_.size() < kMaxBlocks; });
  queue_.push_back(std::move(block));
  busy_.store(true, std::memory_order_release);
  if (!spare_.empty()) {
    filling_ = std::move(spare_.back());
    spare_.pop_back();
  }
  lock.unlock();
  work_cv_.notify_one();
}

void InsertQueue::Loop() {
  std::unique_lock lock(mu_);
  for (;;) {
    work_cv_.wait(lock, [&] { return stop_ || !queue_.empty(); });
    if (queue_.empty()) return;
    Block block = std::move(queue_.front());
    queue_.pop_front();
    stepping_ = true;
    const bool skip = dropping_ || failed_;
    lock.unlock();
    done_cv_.notify_all();  // room for one more block
    if (!skip) Step(block);
    block.rows.clear();
    block.bytes.clear();
    lock.lock();
    spare_.push_back(std::move(block));
    stepping_ = false;
    if (queue_.empty()) busy_.store(false, std::memory_order_release);
    done_cv_.notify_all();
  }
}

void InsertQueue::Step(const Block& block) {
  for (const QueuedRow& row : block.rows) {
    binder_.Bind(row.stmt, *row.def, block.bytes.data() + row.offset);
    const int rc = sqlite3_step(row.stmt);
    sqlite3_reset(row.stmt);
    if (rc == SQLITE_DONE) continue;
    sqlite3* conn = sqlite3_db_handle(row.stmt);
    const int code = sqlite3_extended_errcode(conn);
    // After a failed step, everything is bound again for the next row.
    binder_.Forget(row.stmt);
    if (code == SQLITE_CONSTRAINT_UNIQUE || code == SQLITE_CONSTRAINT_PRIMARYKEY) {
      // Too late to hand the key back to its caller: the row is left out
      // and counted, and the commit refuses the transaction.
      ++refused_rows_;
      refused_table_ = row.def->name;
      continue;
    }
    failure_rc_ = rc;
    failure_code_ = code;
    failure_message_ = sqlite3_errmsg(conn);
    failed_ = true;
    return;
  }
}

}  // namespace ppto
