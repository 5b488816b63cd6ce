/*
 * Runs budget jobs and other tasks on threads of their own and lets pages follow, list and stop
 * them. Start and StartTask register a job through NewJob and launch its thread. That thread
 * writes progress, log and outcome into the job's state under mu_, raising version and notifying
 * changed_, on which the waiting calls sleep. An ended job stays readable until newer ones
 * displace it. With shared_ set, runs are also published for other instances, and ids not found
 * here are looked up there.
 */
#include "web/jobs.h"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cstdio>

#include "data/storage/database.h"
#include "data/state/host_ui.h"
#include "data/state/run_log.h"
#include "data/state/session.h"
#include "data/values/text.h"
#include "service/budget.h"
#include "service/run.h"
#include "service/run_record.h"
#include "run/kriva.h"
#include "web/shared_jobs.h"
#include "web/users.h"

namespace ppto {

// The engine's side of a web run: progress goes into the job, questions are
// never asked (the run is a web run and logs instead), stop messages carry on.
class JobUi : public HostUi {
 public:
  JobUi(JobManager* manager, JobState* state, const std::atomic<bool>* stop)
      : manager_(manager), state_(state), stop_(stop), start_(std::chrono::steady_clock::now()) {}

  void Refresh(const Session& s) override { Publish(s, false); }
  void ProcessEvents() override {
    // The stop check comes first, so a stopped run unwinds by exception here before publishing
    // again.
    CheckStop();
    if (last_ != nullptr) Publish(*last_, false);
  }
  // A stop asked from the page ends the run as a stop message answered
  // "end" does: rolled back, the budget as it was.
  void CheckStop() override {
    if (stop_->load()) throw RunAborted{};
  }
  bool AskOkNo(std::string_view, std::string_view) override { return true; }
  StopChoice StopMessage(std::string_view) override { return StopChoice::kCarryOn; }

  // At most ten updates a second: a run refreshes once per salary segment.
  void Publish(const Session& s, bool force) {
    // Kept even when the update below is skipped, so that a later ProcessEvents can publish what
    // this call left out.
    last_ = &s;
    const auto now = std::chrono::steady_clock::now();
    // published_ lets the first update through whatever last_publish_ holds; force is for the
    // final update, which must not be lost to the 100 ms limit.
    if (!force && published_ && now - last_publish_ < std::chrono::milliseconds(100)) return;
    published_ = true;
    last_publish_ = now;
    std::lock_guard<std::mutex> lock(manager_->mu_);
    state_->employee = Cp1252ToUtf8(s.glo.nmbemp.Trimmed());
    state_->item = Cp1252ToUtf8(s.glo.dsccpt.Trimmed());
    // treg counts in tenths of a percent: 457 gives 45.7. The clamp keeps a running job between 0
    // and 99.9; 100 appears only once Work has seen the run stored.
    state_->share = std::clamp<int32_t>(s.glo.treg, 0, 999) / 10.0;
    state_->elapsed = std::chrono::duration<double>(now - start_).count();
    ++state_->version;
    manager_->changed_.notify_all();
  }

  double Elapsed() const {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
  }

 private:
  JobManager* manager_;
  JobState* state_;
  // The job's own flag, atomic because Stop sets it from another thread while the run reads it
  // without mu_.
  const std::atomic<bool>* stop_;
  const Session* last_ = nullptr;
  std::chrono::steady_clock::time_point start_;
  std::chrono::steady_clock::time_point last_publish_;
  bool published_ = false;
};

JobManager::JobManager(std::string db, int busy_timeout_ms, std::unique_ptr<SharedJobs> shared)
    : db_(std::move(db)), busy_timeout_ms_(busy_timeout_ms), shared_(std::move(shared)) {}

// Threads are moved out under the lock but joined after it is released, because a job needs mu_ to
// record its end. Budget runs are not told to stop, so closing waits for them to finish. The jobs
// stay in the map meanwhile, as their threads hold plain pointers to them.
JobManager::~JobManager() {
  std::vector<std::thread> threads;
  {
    std::lock_guard<std::mutex> lock(mu_);
    closing_ = true;
    for (auto& [id, job] : jobs_) {
      if (job->task) job->stop = true;  // a task waiting its turn gives it up
      if (job->thread.joinable()) threads.push_back(std::move(job->thread));
    }
  }
  for (std::thread& t : threads) t.join();
}

// Call with mu_ held. A null result with *conflict still false means the manager is closing; with
// *conflict true, the budget is busy.
JobManager::Job* JobManager::NewJob(const std::string& budget, bool with_tasks, bool* conflict) {
  if (closing_) return nullptr;
  for (const auto& [id, job] : jobs_) {
    // A run (with_tasks false) is held back only by another unfinished run on the same budget,
    // while a task is held back by runs and tasks alike. Ended jobs hold back nothing.
    if (!job->state.done && (with_tasks || !job->task) && SameCode(job->state.budget, budget)) {
      *conflict = true;
      return nullptr;
    }
  }
  // Forget the oldest ended jobs (their threads have ended or are ending).
  while (jobs_.size() >= kKeptJobs) {
    auto oldest = jobs_.end();
    for (auto it = jobs_.begin(); it != jobs_.end(); ++it) {
      if (it->second->state.done && (oldest == jobs_.end() || it->first < oldest->first)) {
        oldest = it;
      }
    }
    // Unfinished jobs are not forgotten, so when none has ended the map grows past kKeptJobs.
    if (oldest == jobs_.end()) break;
    if (oldest->second->thread.joinable()) oldest->second->thread.join();
    jobs_.erase(oldest);
  }
  auto job = std::make_unique<Job>();
  // Ids sort by start: a counter before the random part.
  char prefix[17];
  // Zero padding to 16 hex digits makes text order equal start order, which the search for the
  // oldest job relies on: job 10 (...0a) sorts before job 16 (...10). The buffer's 17th byte is
  // the terminator.
  std::snprintf(prefix, sizeof prefix, "%016llx", static_cast<unsigned long long>(++started_));
  job->state.id = std::string(prefix) + RandomHex(8);
  job->state.budget = budget;
  // The map takes over the unique_ptr, but the Job itself does not move, so this pointer stays
  // good until the entry is erased.
  Job* raw = job.get();
  jobs_.emplace(raw->state.id, std::move(job));
  return raw;
}

std::string JobManager::Start(const JobRequest& request, bool* conflict) {
  *conflict = false;
  // Asked before mu_ is taken, so a lookup among the other instances does not hold up the jobs
  // here.
  if (shared_ && shared_->Running(request.budget)) {
    *conflict = true;
    return "";
  }
  std::unique_lock<std::mutex> lock(mu_);
  Job* raw = NewJob(request.budget, false, conflict);
  if (raw == nullptr) return "";
  raw->state.kind = !request.employee.empty() ? "employee" : !request.office.empty() ? "office" : "budget";
  raw->state.target = !request.employee.empty() ? request.employee : request.office;
  const std::string id = raw->state.id;
  // The request is captured by value because the thread may outlive the caller's. Work begins by
  // locking mu_, so it cannot touch the job until this function waits or returns.
  raw->thread = std::thread([this, raw, request] { Work(raw, request); });
  if (shared_) {
    // Answered once any instance can be asked about it: a proxy may send the
    // page's next request to another.
    changed_.wait_for(lock, kVisibleWait, [&] {
      auto it = jobs_.find(id);
      return it == jobs_.end() || it->second->visible || it->second->state.done;
    });
  }
  return id;
}

std::string JobManager::StartTask(const std::string& budget, const std::string& kind, Task work,
                                  bool* conflict) {
  *conflict = false;
  std::lock_guard<std::mutex> lock(mu_);
  Job* raw = NewJob(budget, true, conflict);
  if (raw == nullptr) return "";
  // Set before mu_ is released, since NewJob and the destructor read it to tell tasks from runs.
  raw->task = true;
  raw->state.kind = kind;
  raw->thread = std::thread([this, raw, work = std::move(work)] { WorkTask(raw, work); });
  return raw->state.id;
}

void JobManager::WorkTask(Job* job, const Task& work) {
  JobState* st = &job->state;
  TaskProgress progress;
  progress.jobs = this;
  progress.stop = &job->stop;
  progress.waiting = [this, st](const std::string& what) {
    std::lock_guard<std::mutex> lock(mu_);
    st->state = "queued";
    st->waiting = what;
    ++st->version;
    changed_.notify_all();
  };
  {
    std::lock_guard<std::mutex> lock(mu_);
    st->state = "running";
    ++st->version;
    changed_.notify_all();
  }
  // Runs without mu_, which progress.waiting takes itself; holding it here would deadlock.
  TaskOutcome out = work(progress);
  std::lock_guard<std::mutex> lock(mu_);
  // The outcome outranks the stop flag: a task that completes although a stop was asked is
  // "stored". Only a refused one is "stopped" or, with no stop asked, "failed".
  st->state = out.refusal == Refusal::kNone ? "stored" : job->stop ? "stopped" : "failed";
  st->refusal = out.refusal;
  st->error = std::move(out.error);
  st->result = std::move(out.result);
  st->waiting.clear();
  st->done = true;
  ++st->version;
  changed_.notify_all();
}

namespace {

// The run a job asks for, as the web runs it: never a question (the run logs
// instead), recorded as the web's and its user's.
RunRequest RunRequestOf(const JobRequest& job) {
  RunRequest request;
  request.budget = job.budget;
  request.employee = job.employee;
  request.office = job.office;
  request.employee_given = !job.employee.empty();
  request.office_given = !job.office.empty();
  request.web = true;
  request.host = "web";
  request.user = job.user;
  request.compare_with = job.compare_with;
  return request;
}

}  // namespace

// Swapping the log out lets the state be copied without its lines; the lock hides the gap from
// other readers. With 500 lines, from 480 copies the last 20, and from 900 is cut to 500 and
// copies none.
JobState JobManager::StateFrom(JobState* st, std::size_t from) {
  std::lock_guard<std::mutex> lock(mu_);
  std::vector<std::string> log;
  log.swap(st->log);  // the lines are copied from `from` on only
  JobState copy = *st;
  log.swap(st->log);
  copy.log_first = std::min(from, st->log.size());
  copy.log.assign(st->log.begin() + static_cast<std::ptrdiff_t>(copy.log_first), st->log.end());
  return copy;
}

void JobManager::Work(Job* job, const JobRequest& job_request) {
  JobState* st = &job->state;
  // Shared: what other instances read of the job, written from when its
  // run's record is opened.
  std::unique_ptr<JobPublisher> publisher;
  // Ends the job on every return path. done is set before publisher->Finish, so a read through
  // StateFrom from then on gives the final state, and the lock is released first because StateFrom
  // takes it.
  auto finish = [&](const std::string& state, const std::string& error) {
    {
      std::lock_guard<std::mutex> lock(mu_);
      st->state = state;
      st->error = error;
      st->done = true;
      ++st->version;
      changed_.notify_all();
    }
    if (publisher) publisher->Finish();
  };
  {
    std::lock_guard<std::mutex> lock(mu_);
    st->state = "running";
    ++st->version;
    changed_.notify_all();
  }
  OpenOptions options;
  options.busy_timeout_ms = busy_timeout_ms_;
  std::string error;
  std::unique_ptr<Database> db = OpenExistingDatabase(db_, options, &error);
  if (!db) {
    finish("failed", WithoutSecret(error, db_));
    return;
  }
  auto ui = std::make_unique<JobUi>(this, st, &job->stop);
  // The session owns the ui from here on; this pointer is good only as long as s lives.
  JobUi* job_ui = ui.get();
  Session s(std::move(db), nullptr, std::move(ui));
  RunRequest request = RunRequestOf(job_request);
  request.jobs.stop = &job->stop;
  s.trace_sink = [this, st, &s](std::string_view, std::string_view line) {
    if (!s.run_active) return;
    std::lock_guard<std::mutex> lock(mu_);
    // Past kKeptLogLines further lines are dropped, though version still rises. The closing lines
    // added after the run skip this limit, so they appear even in a full log.
    if (st->log.size() < kKeptLogLines) st->log.push_back(Cp1252ToUtf8(line));
    ++st->version;
    changed_.notify_all();
  };
  if (shared_) {
    request.opened = [&](const RruRecord& run) {
      // Without a positive run number there is nothing to publish under, but the job is still
      // marked visible so that Start stops waiting.
      if (run.ejecucion > 0) {
        publisher = std::make_unique<JobPublisher>(
            shared_.get(), [this, st](std::size_t from) { return StateFrom(st, from); });
        publisher->Begin(run.ejecucion);
      }
      std::lock_guard<std::mutex> lock(mu_);
      job->visible = true;
      changed_.notify_all();
    };
    request.computed = [&](Session&, const RunResult&) {
      if (publisher) publisher->Stop();
    };
  }
  const RunResult result = RunBudget(s, request);
  // Lines traced from here on stay out of the job's log; the code below adds the closing ones
  // itself.
  s.trace_sink = nullptr;
  if (result.refused != Refusal::kNone) {
    finish("failed", WithoutSecret(result.error, db_));
    return;
  }
  job_ui->Publish(s, true);
  if (const std::string_view ended = OutcomeLogText(result.outcome); !ended.empty()) {
    std::lock_guard<std::mutex> lock(mu_);
    st->log.emplace_back(ended);
  }
  switch (result.outcome) {
    case Session::RunOutcome::kStored: {
      const std::string line =
          fmt::format("run stored from the web workspace in {:.1f} s", job_ui->Elapsed());
      LogHowTheRunEnded(s, result.run, line);  // the last line of a stored run
      {
        std::lock_guard<std::mutex> lock(mu_);
        st->rows = result.rows;
        // Set after the forced Publish, which would bring it back to 99.9 at most.
        st->share = 100;
        for (const std::string& warning : result.warnings) {
          st->log.push_back(warning);
          st->warnings.push_back(warning);
        }
        st->log.push_back(line);
      }
      finish("stored", "");
      return;
    }
    case Session::RunOutcome::kDeclined:
      finish("declined", "");
      return;
    case Session::RunOutcome::kNoPeriod:
      finish("ended", "");
      return;
    case Session::RunOutcome::kStopped:
      finish("stopped", "");
      return;
    case Session::RunOutcome::kFailed:
      break;
  }
  finish("failed", WithoutSecret(result.error, db_));
}

// A job of this instance comes with its whole log; from_line applies only to one read through
// shared_.
std::optional<JobState> JobManager::Get(const std::string& id, std::size_t from_line) const {
  {
    std::lock_guard<std::mutex> lock(mu_);
    auto it = jobs_.find(id);
    if (it != jobs_.end()) return it->second->state;
  }
  if (shared_) return shared_->Read(id, from_line);
  return std::nullopt;
}

std::vector<JobState> JobManager::List() const {
  std::vector<JobState> out;
  {
    std::lock_guard<std::mutex> lock(mu_);
    for (const auto& [id, job] : jobs_) {
      JobState st = job->state;
      st.log.clear();
      out.push_back(std::move(st));
    }
  }
  if (!shared_) return out;
  // Fixed before shared jobs are appended, so they are compared with this instance's jobs only. A
  // run found in both lists keeps the local state.
  const std::size_t own = out.size();
  for (JobState& st : shared_->ListRunning()) {
    const auto mine = [&](const JobState& o) { return o.id == st.id; };
    if (std::none_of(out.begin(), out.begin() + static_cast<std::ptrdiff_t>(own), mine)) {
      out.push_back(std::move(st));
    }
  }
  return out;
}

// Returns at once if the job has already moved on: a page that last saw version 7 gets version 9
// without waiting, so changes between two calls are not missed. On timeout the unchanged state is
// returned, and nullopt if the job is forgotten.
std::optional<JobState> JobManager::WaitForChange(const std::string& id, uint64_t version,
                                                  int max_wait_ms, std::size_t from_line) const {
  std::unique_lock<std::mutex> lock(mu_);
  if (shared_ && jobs_.find(id) == jobs_.end()) {
    lock.unlock();
    return shared_->WaitForChange(id, version, max_wait_ms, from_line);
  }
  auto changed = [&] {
    auto it = jobs_.find(id);
    return it == jobs_.end() || it->second->state.version > version || it->second->state.done;
  };
  changed_.wait_for(lock, std::chrono::milliseconds(max_wait_ms), changed);
  auto it = jobs_.find(id);
  if (it == jobs_.end()) return std::nullopt;
  return it->second->state;
}

JobManager::StopAnswer JobManager::Stop(const std::string& id) {
  {
    std::lock_guard<std::mutex> lock(mu_);
    auto it = jobs_.find(id);
    if (it != jobs_.end()) {
      JobState& st = it->second->state;
      if (st.done) return StopAnswer::kEnded;
      // Only a request: the job goes on until its thread next looks at the flag, and may still
      // finish as stored.
      it->second->stop = true;
      st.stopping = true;
      ++st.version;
      changed_.notify_all();
      return StopAnswer::kAsked;
    }
  }
  // Another instance's run is stopped by that instance only.
  if (shared_ && shared_->Read(id, 0)) return StopAnswer::kElsewhere;
  return StopAnswer::kUnknown;
}

// Knows this instance's jobs only and has no time limit; an unknown or forgotten id gives nullopt.
std::optional<JobState> JobManager::WaitUntilDone(const std::string& id) const {
  std::unique_lock<std::mutex> lock(mu_);
  changed_.wait(lock, [&] {
    auto it = jobs_.find(id);
    return it == jobs_.end() || it->second->state.done;
  });
  auto it = jobs_.find(id);
  if (it == jobs_.end()) return std::nullopt;
  return it->second->state;
}

}  // namespace ppto
