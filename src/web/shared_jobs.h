// The runs of the web workspace as every `ppto serve` on the database sees
// them. A run's own connection is inside its transaction until it ends, so
// its lines in RRU are invisible to other instances meanwhile: the instance
// running a job writes the job (state, progress, log lines) about once a
// second on a connection of its own, into the run's record in PTOR and the
// lines table PTRL, where another instance reads it.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "web/jobs.h"
#include "web/shared_store.h"

namespace ppto {

class SharedJobs {
 public:
  SharedJobs(std::shared_ptr<ConnectionPool> pool, const SteadyNow& now);

  // A job whose instance has written nothing for this long is taken as
  // lost (its process ended): its instance writes every second, on a thread
  // of its own that a long statement of the run does not hold up.
  static constexpr double kLostAfterSeconds = 15;
  // The newest web runs whose lines PTRL keeps.
  static constexpr int kKeptRuns = 200;

  // Whether a web run of `budget` is going on in some instance. An unknown
  // answer (the database cannot be read) is no: the run then waits for the
  // budget's turn, as any run does.
  bool Running(const std::string& budget);
  // The job `id` as its instance last wrote it, with its log lines from
  // `from_line` on; nullopt when no record carries that id.
  std::optional<JobState> Read(const std::string& id, std::size_t from_line);
  // As Read, once the job's version passes `version`, it ends, or
  // `max_wait_ms` passes (read every quarter of a second meanwhile).
  std::optional<JobState> WaitForChange(const std::string& id, uint64_t version, int max_wait_ms,
                                        std::size_t from_line);
  // The web runs going on in any instance, without their lines.
  std::vector<JobState> ListRunning();

  // Writes one job of this instance. Not thread-safe: one thread writes.
  class Writer {
   public:
    Writer(SharedJobs* jobs, int64_t run);
    // Writes `state`, whose log holds the lines from `state.log_first` on;
    // lines already written are not written again. False when it could not
    // be written (tried again on the next call, on a new connection).
    bool Write(const JobState& state);
    std::size_t lines_written() const { return lines_; }

   private:
    SharedJobs* jobs_;
    int64_t run_;
    std::unique_ptr<Database> db_;
    std::size_t lines_ = 0;
    bool first_ = true;
  };

 private:
  struct Head;
  std::optional<Head> ReadHead(Database& db, const std::string& id);
  std::shared_ptr<ConnectionPool> pool_;
  SteadyNow now_;
  WallClock wall_;
};

// Writes a job of this instance every second, from when its run's record is
// opened until the run has computed, and once more when the job has ended.
// The writes stop before the run completes its record: on PostgreSQL two
// transactions that update one row, the second begun before the first
// committed, fail the second, and the record must not be the one to fail.
class JobPublisher {
 public:
  // `snapshot(from)` is the job as it stands, its log from line `from` on.
  JobPublisher(SharedJobs* jobs, std::function<JobState(std::size_t)> snapshot);
  ~JobPublisher();  // Stop
  // Writes the job once into record `run` and goes on every second.
  // Returns whether the first write went through.
  bool Begin(int64_t run);
  // Stops the writes every second (waiting for one under way).
  void Stop();
  // Writes the job as it ended (after Stop).
  void Finish();

 private:
  void WriteNow();
  SharedJobs* jobs_;
  std::function<JobState(std::size_t)> snapshot_;
  std::unique_ptr<SharedJobs::Writer> writer_;
  std::mutex mu_;
  std::condition_variable wake_;
  bool finishing_ = false;
  std::thread thread_;
};

}  // namespace ppto
