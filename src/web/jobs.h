// Runs started from the web workspace. Each run is a job with an id: it works
// in its own engine session on its own thread, its progress and log lines are
// kept here for any page that asks, and it goes on whether or not a browser
// is still watching.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "service/errors.h"

namespace ppto {

struct JobRequest {
  std::string budget;
  std::string employee;  // one employee (UTF-8), or empty
  std::string office;    // one office, or empty
  // Whose stored rows a run of the whole budget is compared with: the budget
  // itself (empty), or for a new scenario its source.
  std::string compare_with;
  // Who asked for the run (the session's user; empty with the token).
  std::string user;
};

struct JobState {
  std::string id;
  std::string budget;
  std::string kind;    // "budget", "employee" or "office"
  std::string target;  // the employee or office
  // queued, running, stored, declined, ended (no period), stopped, failed
  std::string state = "queued";
  bool done = false;
  // Progress, as the engine leaves it in its globals (UTF-8).
  std::string employee;
  std::string item;
  double share = 0;  // 0 to 100
  double elapsed = 0;  // seconds since the run started
  std::string error;  // why the run failed
  int64_t rows = -1;  // PTOM rows of the budget after a stored run
  // The run's log lines, UTF-8, from line `log_first` on (0 for a job of
  // this instance; another's is read from the line its watcher asks for).
  std::vector<std::string> log;
  std::size_t log_first = 0;
  std::size_t log_end() const { return log_first + log.size(); }
  // What a stored run found suspect (also in `log`).
  std::vector<std::string> warnings;
  // Someone asked the run to stop: it ends at its next step, rolled back.
  bool stopping = false;
  // What a queued job waits for ("the run of PPTO2027"), empty when it
  // waits for nothing.
  std::string waiting;
  // A task's answer (a JSON text) once it is done, and its refusal when it
  // failed.
  std::string result;
  Refusal refusal = Refusal::kNone;
  uint64_t version = 0;  // grows with every change
};

class SharedJobs;

// Work other than a run that has to wait for the database's writer (a new
// scenario while a run holds it): a job too, so that a page can watch it
// wait its turn instead of being refused.
struct TaskOutcome {
  Refusal refusal = Refusal::kNone;
  std::string error;   // the refusal's one-line reason
  std::string result;  // the answer, a JSON text
};
class JobManager;

// What a task is given to report with, and to check whether it is to stop.
struct TaskProgress {
  // The manager the task runs in (to see its other jobs, to start a run).
  JobManager* jobs = nullptr;
  // The task waits for another writer: `what` ("the run of PPTO2027").
  std::function<void(const std::string& what)> waiting;
  const std::atomic<bool>* stop = nullptr;
};
using Task = std::function<TaskOutcome(TaskProgress&)>;

// The jobs of this instance; with `shared` (several instances on one
// database), also those of the others, read from the database, and this
// instance's written there for them.
class JobManager {
 public:
  JobManager(std::string db, int busy_timeout_ms, std::unique_ptr<SharedJobs> shared = nullptr);
  ~JobManager();  // waits for every run to end
  JobManager(const JobManager&) = delete;
  JobManager& operator=(const JobManager&) = delete;

  // Starts a run. Returns the job's id, or empty with `*conflict` set when a
  // run of the same budget is still going on here (or, shared, in another
  // instance). A shared job is returned once other instances can read it.
  std::string Start(const JobRequest& request, bool* conflict);
  // Starts task `work` about budget `budget` as a job of kind `kind`: the
  // same ids, states ("queued" while it waits, then "stored", "stopped" or
  // "failed") and waits as a run's. Empty with `*conflict` set when a job of
  // the same budget is still going on here. A run the task starts for its
  // budget is not refused for the task itself. Once the manager is being
  // destroyed neither starts anything (empty, no conflict), and the tasks
  // going on are asked to stop.
  std::string StartTask(const std::string& budget, const std::string& kind, Task work,
                        bool* conflict);

  // The job `id`; one of another instance with its log lines from
  // `from_line` on (one of this instance has all of them).
  std::optional<JobState> Get(const std::string& id, std::size_t from_line = 0) const;
  // Every job kept, oldest first, then those going on in other instances,
  // without their log lines.
  std::vector<JobState> List() const;
  // Waits until the job changes past `version`, ends, or `max_wait_ms`
  // passes; returns the state then (nullopt for an unknown id).
  std::optional<JobState> WaitForChange(const std::string& id, uint64_t version,
                                        int max_wait_ms, std::size_t from_line = 0) const;
  // Asks the job `id` of this instance to stop: its run ends at its next
  // step and is rolled back, leaving the budget as it was.
  enum class StopAnswer { kAsked, kUnknown, kEnded, kElsewhere };
  StopAnswer Stop(const std::string& id);

  // Waits for the job to end; for tests and for `ppto scenario --run`.
  std::optional<JobState> WaitUntilDone(const std::string& id) const;

 private:
  struct Job {
    JobState state;
    std::thread thread;
    // Shared: other instances can read the job (or it will never be).
    bool visible = false;
    // Set by Stop; the run's host checks it at every step.
    std::atomic<bool> stop{false};
    bool task = false;
  };
  // A new job of `budget` under the lock, or nullptr with `*conflict` set
  // when one of that budget goes on here (tasks only when `with_tasks`).
  Job* NewJob(const std::string& budget, bool with_tasks, bool* conflict);
  // How long Start waits for a shared job to be readable by others.
  static constexpr std::chrono::seconds kVisibleWait{10};
  void Work(Job* job, const JobRequest& request);
  void WorkTask(Job* job, const Task& work);
  // A copy of `*st` with its log lines from `from` on, taken under the lock:
  // what other instances are shown of a job.
  JobState StateFrom(JobState* st, std::size_t from);
  friend class JobUi;

  std::string db_;
  int busy_timeout_ms_;
  std::unique_ptr<SharedJobs> shared_;
  mutable std::mutex mu_;
  mutable std::condition_variable changed_;
  std::map<std::string, std::unique_ptr<Job>> jobs_;
  uint64_t started_ = 0;  // jobs started, for their ids
  bool closing_ = false;  // the destructor has begun
  // The most jobs kept: the oldest ended ones are forgotten past it.
  static constexpr std::size_t kKeptJobs = 200;
  static constexpr std::size_t kKeptLogLines = 5000;
};

}  // namespace ppto
