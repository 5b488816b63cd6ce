// A complete run split over several connections.
//
// Why it is correct:
// - Every share reads the snapshot the owner's transaction exported, so all
//   of them see the company as one run on one connection sees it.
// - Every connection of the run writes the ledger rows into the run's load
//   (run/ledger_load.h), which holds only this run's rows: an employee's base
//   sums read the employee's own rows there, never the earlier budget's, and
//   nothing of the earlier budget is deleted row by row.
// - Offices read only office rows and come after every employee, in the
//   owner, as in a run on one connection.
// - Each share commits its rows into the load, which no reader sees; the
//   owner's transaction then builds the load's indexes and switches it in
//   for the earlier budget, so the whole run becomes visible at the owner's
//   commit and a run that ends any other way leaves the earlier budget
//   whole (the load is dropped, by this run or the next).
#include "run/jobs.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <exception>
#include <mutex>
#include <set>
#include <span>
#include <thread>
#include <unordered_map>
#include <utility>

#include "data/state/library.h"
#include "data/state/run_log.h"
#include "data/state/session.h"
#include "ledger/row_key.h"
#include "run/ledger_load.h"
#include "run/run_guards.h"
#include "run/run_steps.h"
#include "salary/employment.h"
#include "salary/salary.h"

namespace ppto {
namespace {

// Employees a pass names in its employee statement; a larger run of
// neighbours reads the run's whole statement and skips the others (every
// code is a parameter of the statement, and a statement has 65,535 at most).
constexpr std::size_t kCodesPerEmployeeStatement = 20000;

// A share stops because another failed or the run was interrupted.
struct ShareCancelled {};

// What the shares' threads and the owner share while the shares run.
struct Shared {
  // The runs of neighbouring employees, taken in order by the shares as each
  // comes free.
  const std::vector<std::vector<std::string>>* chunks = nullptr;
  std::atomic<std::size_t> next_chunk{0};
  // What each pass begins with, as a run on one connection begins its
  // first phase: the statement of the run's employees (the first phase
  // leaves another one in the run state) and the globals before any
  // employee (the second phase leaves its own values in them).
  std::string employee_statement;
  // What selects the run's employees in EMP, and each one's position among
  // the rows of the employee statement.
  std::string conditions;
  const std::unordered_map<std::string, int64_t>* positions = nullptr;
  Globals globals;
  HostUi* owner_ui = nullptr;
  std::mutex ui;  // the owner's host interface is used by one thread at a time
  std::atomic<bool> cancel{false};
  const std::atomic<bool>* stop = nullptr;
  std::mutex progress;
  std::string name;  // the employee a share last showed
  std::mutex done;
  std::condition_variable done_changed;
  int running = 0;
};

// A share's host interface: progress goes to the owner, questions and stop
// messages to the owner's host (one at a time), and a share stops as soon as
// another failed or the run was interrupted.
class ShareUi : public HostUi {
 public:
  ShareUi(Shared& shared, std::atomic<int32_t>& per_mille)
      : shared_(shared), per_mille_(per_mille) {}

  void Refresh(const Session& s) override {
    per_mille_ = s.glo.treg;
    {
      std::lock_guard<std::mutex> lock(shared_.progress);
      shared_.name = s.glo.nmbemp.Str();
    }
    CheckCancelled();
  }
  void ProcessEvents() override { CheckCancelled(); }
  void CheckStop() override { CheckCancelled(); }
  bool AskOkNo(std::string_view question, std::string_view caption) override {
    std::lock_guard<std::mutex> lock(shared_.ui);
    return shared_.owner_ui->AskOkNo(question, caption);
  }
  StopChoice StopMessage(std::string_view text) override {
    std::lock_guard<std::mutex> lock(shared_.ui);
    return shared_.owner_ui->StopMessage(text);
  }
  void SetClipboard(std::string_view text) override {
    HostUi::SetClipboard(text);
    std::lock_guard<std::mutex> lock(shared_.ui);
    shared_.owner_ui->SetClipboard(text);
  }

 private:
  void CheckCancelled() const {
    if (shared_.cancel || (shared_.stop != nullptr && *shared_.stop)) throw ShareCancelled{};
  }
  Shared& shared_;
  std::atomic<int32_t>& per_mille_;
};

}  // namespace

struct JobsRun::Share {
  // One employee pass of the share, over one run of neighbours.
  struct Pass {
    std::size_t chunk = 0;  // which run (counted from 0)
    RunPart part;
    std::vector<std::string> lines;  // the log lines it captured
  };
  int index = 0;
  std::unique_ptr<Session> session;
  std::atomic<int32_t> per_mille{0};
  std::vector<Pass> passes;
  RunState rs;
  bool stored = false;  // its rows are committed into the run's load
  bool aborted = false;  // a stop message was answered "end"
  std::string error;     // why it failed (empty: it did not)
  std::thread thread;
};

namespace {

// One employee's log lines in a share's captured lines: [from, to).
template <class Key>
struct LineSlice {
  Key key;  // what orders them in the run's log
  const std::vector<std::string>* lines;
  std::size_t from;
  std::size_t to;
};

// Where the first marked employee's lines begin (`end` when none is marked).
template <class Key>
std::size_t FirstMarked(const std::vector<std::pair<Key, std::size_t>>& marks, std::size_t end) {
  return marks.empty() ? end : std::min(marks.front().second, end);
}

// The lines of each mark: from where it begins to where the next one does,
// the last up to `end`.
template <class Key>
void AddSlices(const std::vector<std::pair<Key, std::size_t>>& marks,
               const std::vector<std::string>& lines, std::size_t end,
               std::vector<LineSlice<Key>>& out) {
  for (std::size_t m = 0; m < marks.size(); ++m) {
    const std::size_t from = std::min(marks[m].second, end);
    const std::size_t to = m + 1 < marks.size() ? std::min(marks[m + 1].second, end) : end;
    out.push_back({marks[m].first, &lines, from, to});
  }
}

template <class Key>
void WriteInOrder(Session& s, std::vector<LineSlice<Key>>& slices) {
  std::stable_sort(slices.begin(), slices.end(),
                   [](const LineSlice<Key>& a, const LineSlice<Key>& b) { return a.key < b.key; });
  for (const LineSlice<Key>& slice : slices) {
    for (std::size_t l = slice.from; l < slice.to; ++l) LogLine(s, (*slice.lines)[l]);
  }
}

// "(<code>,<code>,...)" of employees [from, to), as SQL literals.
std::string CodeList(const std::vector<std::string>& employees, std::size_t from, std::size_t to) {
  std::string list = "(";
  for (std::size_t i = from; i < to; ++i) {
    if (i > from) list += ",";
    list += FNSQLFMT(employees[i]);
  }
  return list + ")";
}

// One pass of the employee pass over the run of neighbours `chunk`, with
// its log lines captured apart.
void RunPass(JobsRun::Share& share, const Shared& shared, std::size_t chunk, bool& capturing) {
  Session& s = *share.session;
  const std::vector<std::string>& employees = (*shared.chunks)[chunk];
  JobsRun::Share::Pass& pass = share.passes.emplace_back();
  pass.chunk = chunk;
  // The pass reads its own employees only: reading them all in every pass
  // would fetch every employee once per run of neighbours.
  for (const std::string& code : employees) {
    pass.part.employees.emplace(code, shared.positions->at(code));
  }
  if (employees.size() <= kCodesPerEmployeeStatement) {
    pass.part.statement = EmployeeStatement("(" + shared.conditions + ") AND EMP.EMPLEADO IN " +
                                            CodeList(employees, 0, employees.size()));
  }
  s.StartLogCapture();
  capturing = true;
  // The office pass goes on from the state the run's last segment left, so
  // a pass that gathers no segment keeps the segments of the one before.
  std::vector<QempEntry> earlier = std::move(share.rs.qemp);
  share.rs.qemp.clear();
  share.rs.filtrado = shared.employee_statement;
  s.glo = shared.globals;
  share.rs.part = &pass.part;
  EmployeePass(s, share.rs);
  share.rs.part = nullptr;
  if (share.rs.qemp.empty()) share.rs.qemp = std::move(earlier);
  pass.lines = s.StopLogCapture();
  capturing = false;
}

void RunShare(JobsRun::Share& share, Shared& shared, const std::string& snapshot,
              const RunJobs& options) {
  Session& s = *share.session;
  SetCurrentSession(&s);
  bool capturing = false;
  ActiveRun active(s);
  try {
    if (!s.db().BeginAt(snapshot)) {
      throw RunFailed("it could not read the run's snapshot: " +
                      DescribeFailure(s.db().LastError()));
    }
    s.log_to_capture_only = true;
    active.Start();
    // Runs of neighbours rather than fixed shares: whichever connection is
    // ahead takes the next run. Connections that write one ledger at once
    // do not go equally fast: the one whose employees come last in the
    // index on budget, employee and concept adds its entries at the index's
    // right-hand end, the others split pages in its middle, and with fixed
    // shares the run waited for those (10,000 employees on 4 connections:
    // 26 s for the one, 34 s for the others).
    for (;;) {
      if (shared.cancel || (shared.stop != nullptr && *shared.stop)) throw ShareCancelled{};
      const std::size_t chunk = shared.next_chunk.fetch_add(1);
      if (chunk >= shared.chunks->size()) break;
      RunPass(share, shared, chunk, capturing);
    }
    if (const DbError* fatal = s.db().FatalError()) throw RunFailed(DescribeFailure(*fatal));
    if (share.index == options.fail_share) {
      throw RunFailed("share " + std::to_string(share.index + 1) +
                      " failed on purpose (a test of the rollback)");
    }
    // Into the load, which no reader sees until the owner switches it in.
    if (!s.db().Commit()) {
      throw RunFailed("its rows could not be stored: " + DescribeFailure(s.db().LastError()));
    }
    share.stored = true;
  } catch (const ShareCancelled&) {
  } catch (const RunAborted&) {
    share.aborted = true;
    share.error = "ended at a stop message";
  } catch (const std::exception& e) {
    share.error = e.what();
  } catch (...) {
    share.error = "failed";
  }
  if (!share.error.empty()) shared.cancel = true;
  if (s.db().InTransaction()) s.db().Rollback();
  if (capturing) share.passes.back().lines = s.StopLogCapture();
  active.End();
  SetCurrentSession(nullptr);
  std::lock_guard<std::mutex> lock(shared.done);
  --shared.running;
  shared.done_changed.notify_all();
}


// The shares a pass of the run uses.
using Shares = std::span<const std::unique_ptr<JobsRun::Share>>;

// The run's employees, in the order the second phase evaluates their
// segments, and each one's position among the rows of the employee
// statement.
struct RunEmployees {
  std::vector<std::string> codes;
  std::unordered_map<std::string, int64_t> positions;
};

RunEmployees ReadRunEmployees(Session& s, const RunState& rs) {
  RunEmployees out;
  const std::string statement(TrimRight(rs.filtrado));
  if (!s.Send(s.emp, statement)) {
    SqlErrorReport(s, statement, false);
    throw RunFailed("the employees could not be read: " + DescribeFailure(s.db().LastError()));
  }
  while (s.Fetch(s.emp)) {
    if (!FetchedEmployeeHolds(s, true)) continue;
    out.positions.emplace(s.emp.empleado.Str(), static_cast<int64_t>(out.codes.size()));
    out.codes.push_back(s.emp.empleado.Str());
  }
  std::sort(out.codes.begin(), out.codes.end());
  return out;
}

// A share's session and run state as the owner's stand before the employee
// pass, writing the owner's load, its host interface the one that reports to
// the owner.
void PrepareShare(JobsRun::Share& share, Session& s, const RunState& rs, Shared& shared) {
  Session& ws = *share.session;
  ws.glo = s.glo;
  ws.CopyBuffersFrom(s);
  ws.one_employee_keeps_validity = s.one_employee_keeps_validity;
  ws.set_ui(std::make_unique<ShareUi>(shared, share.per_mille));
  share.passes.clear();
  share.rs = rs;
  share.rs.jobs = nullptr;
  share.rs.part = nullptr;
  share.stored = false;
  ShareLedgerLoad(s, ws);
}

// Until every share's thread is done: the progress line shows the shares'
// sum, and is drawn on this thread only.
void ShowProgressUntilDone(Session& s, Shared& shared, Shares used) {
  Globals& g = s.glo;
  std::unique_lock<std::mutex> lock(shared.done);
  while (shared.running > 0) {
    shared.done_changed.wait_for(lock, std::chrono::milliseconds(100));
    lock.unlock();
    int32_t per_mille = 0;
    for (const std::unique_ptr<JobsRun::Share>& share : used) per_mille += share->per_mille;
    {
      std::lock_guard<std::mutex> progress(shared.progress);
      g.nmbemp = shared.name;
    }
    g.treg = per_mille;
    {
      std::lock_guard<std::mutex> ui(shared.ui);
      s.ui().Refresh(s);
    }
    lock.lock();
  }
}

// The shares' log lines in the order of a run on one connection: the
// statement of the first phase once, each employee's lines of the first phase
// in the order of the statement's rows, then each employee's lines of the
// second phase in the order of their codes, whichever share computed them.
// Every pass begins the same way; the first run's pass stands for them all.
void WriteSharesLog(Session& s, Shares used) {
  std::vector<LineSlice<int64_t>> first_phase;
  std::vector<LineSlice<std::string>> second_phase;
  for (const std::unique_ptr<JobsRun::Share>& share : used) {
    for (const JobsRun::Share::Pass& pass : share->passes) {
      const std::vector<std::string>& lines = pass.lines;
      const std::size_t second_from = std::min(pass.part.second_phase_from, lines.size());
      const std::size_t before = FirstMarked(pass.part.first_phase_lines, second_from);
      const std::size_t first = FirstMarked(pass.part.second_phase_lines, lines.size());
      if (pass.chunk == 0) {
        for (std::size_t l = 0; l < before; ++l) LogLine(s, lines[l]);
        // Lines of the second phase before its first employee.
        for (std::size_t l = second_from; l < first; ++l) LogLine(s, lines[l]);
      }
      AddSlices(pass.part.first_phase_lines, lines, second_from, first_phase);
      AddSlices(pass.part.second_phase_lines, lines, lines.size(), second_phase);
    }
  }
  WriteInOrder(s, first_phase);
  WriteInOrder(s, second_phase);
}

// Ends the run (RunAborted or RunFailed) when a share failed or ended at a
// stop message, the run was interrupted, or a share used did not store its
// rows.
void ThrowWhenNotAllStored(Session& s, Shares used, const RunJobs& options) {
  for (std::size_t i = 0; i < used.size(); ++i) {
    const JobsRun::Share& share = *used[i];
    if (share.aborted) {
      s.aborted = true;
      throw RunAborted{};
    }
    if (!share.error.empty()) {
      throw RunFailed("part " + std::to_string(i + 1) + " of " + std::to_string(used.size()) +
                      " of the run failed: " + share.error);
    }
  }
  if (options.stop != nullptr && *options.stop) throw RunFailed("the run was interrupted");
  for (const std::unique_ptr<JobsRun::Share>& share : used) {
    if (!share->stored) throw RunFailed("a part of the run did not store its rows");
  }
}

// The owner's session and run state as the share that evaluated the run's
// last segment left its own, with the segment count and the policy variables
// named of every share.
// REQUIRES: `used` is not empty.
void TakeOverFromLastSegment(Session& s, RunState& rs, Shares used) {
  const JobsRun::Share* last = used.back().get();
  const QempEntry* last_segment = nullptr;
  for (const std::unique_ptr<JobsRun::Share>& share : used) {
    const std::vector<QempEntry>& qemp = share->rs.qemp;
    if (qemp.empty()) continue;
    const QempEntry& back = qemp.back();
    if (last_segment == nullptr || QempBefore(*last_segment, back)) {
      last_segment = &back;
      last = share.get();
    }
  }
  int64_t segments = 0;
  for (const std::unique_ptr<JobsRun::Share>& share : used) {
    segments += share->rs.segments_done;
    const std::set<std::string>& reported = share->session->reported_variables;
    s.reported_variables.insert(reported.begin(), reported.end());
  }
  s.glo = last->session->glo;
  s.CopyBuffersFrom(*last->session);
  JobsRun* const jobs = rs.jobs;
  const int32_t yield_counter = rs.yield_counter;
  rs = last->rs;
  rs.jobs = jobs;
  rs.part = nullptr;
  rs.segments_done = segments;
  rs.yield_counter = yield_counter;
}

}  // namespace

std::vector<std::vector<std::string>> ChunkEmployees(const std::vector<std::string>& employees,
                                                     int shares) {
  std::vector<std::vector<std::string>> out;
  const std::size_t n = employees.size();
  if (n == 0) return out;
  const std::size_t most = static_cast<std::size_t>(std::max(shares, 1)) * kChunksPerShare;
  const std::size_t k = std::clamp<std::size_t>(n / kMinChunkEmployees, 1, most);
  // Runs of neighbours: a run of the employee pass then stores its rows in
  // one stretch of the ledger's index on budget, employee and concept.
  out.resize(k);
  for (std::size_t c = 0, from = 0; c < k; ++c) {
    const std::size_t size = n / k + (c < n % k ? 1 : 0);
    out[c].assign(employees.begin() + static_cast<std::ptrdiff_t>(from),
                  employees.begin() + static_cast<std::ptrdiff_t>(from + size));
    from += size;
  }
  return out;
}

JobsRun::JobsRun(Session& owner, RunJobs options) : owner_(owner), options_(std::move(options)) {}

JobsRun::~JobsRun() {
  for (const std::unique_ptr<Share>& share : shares_) {
    if (share->thread.joinable()) share->thread.join();
  }
}

std::unique_ptr<JobsRun> JobsRun::Open(Session& owner, const RunJobs& options, std::string* error) {
  Database& db = owner.db();
  if (!db.SplitsRunsOverConnections()) {
    *error = "--jobs " + std::to_string(options.jobs) +
             " needs PostgreSQL: " + std::string(db.Backend()) + " has one writer at a time";
    return nullptr;
  }
  std::unique_ptr<JobsRun> run(new JobsRun(owner, options));
  std::vector<Session*> helpers;
  for (int i = 0; i < options.jobs; ++i) {
    std::string why;
    std::unique_ptr<Database> conn = options.open ? options.open(&why) : nullptr;
    if (!conn) {
      *error = "--jobs " + std::to_string(options.jobs) + ": connection " + std::to_string(i + 1) +
               " could not be opened" + (why.empty() ? std::string() : ": " + why);
      return nullptr;
    }
    // The shares' read caches between them hold what one connection's does.
    conn->ShareMemory(options.jobs);
    auto share = std::make_unique<Share>();
    share->index = i;
    share->session = std::make_unique<Session>(std::move(conn));
    helpers.push_back(share->session.get());
    run->shares_.push_back(std::move(share));
  }
  SpreadKeyStretches(owner, helpers);
  return run;
}

bool JobsRun::Start() {
  snapshot_ = owner_.db().ExportSnapshot();
  return !snapshot_.empty();
}

void JobsRun::EmployeePass(Session& s, RunState& rs, const std::string& conditions) {
  // Every connection writes the run's load; without one, each would have to
  // delete the earlier rows of its employees under the others' feet.
  if (s.ledger_load.empty()) throw RunFailed("a run over several connections writes a load");
  const RunEmployees employees = ReadRunEmployees(s, rs);
  const std::vector<std::vector<std::string>> chunks =
      ChunkEmployees(employees.codes, static_cast<int>(shares_.size()));
  // Read once, in the snapshot every share reads, and shared by them: each
  // share reading the company's events and salary changes of the year for
  // itself held as many copies.
  if (!rs.year) LoadYearFacts(s, rs, s.glo.f_inicial, s.glo.f_final);

  Shared shared;
  shared.chunks = &chunks;
  shared.employee_statement = rs.filtrado;
  shared.conditions = conditions;
  shared.positions = &employees.positions;
  shared.globals = s.glo;
  shared.owner_ui = &s.ui();
  shared.stop = options_.stop;
  const Shares used = Shares(shares_).first(std::min(shares_.size(), chunks.size()));
  for (const std::unique_ptr<Share>& share : used) PrepareShare(*share, s, rs, shared);
  shared.running = static_cast<int>(used.size());
  for (const std::unique_ptr<Share>& share : used) {
    share->thread = std::thread(
        [&share = *share, &shared, this] { RunShare(share, shared, snapshot_, options_); });
  }
  ShowProgressUntilDone(s, shared, used);
  for (const std::unique_ptr<Share>& share : used) share->thread.join();
  for (const std::unique_ptr<Share>& share : used) {
    share->session->set_ui(std::make_unique<HostUi>());
  }

  WriteSharesLog(s, used);
  ThrowWhenNotAllStored(s, used, options_);
  // The shares' connections are free now, and the owner has not written to
  // the load yet: they build its indexes side by side.
  std::vector<Session*> helpers;
  for (const std::unique_ptr<Share>& share : shares_) helpers.push_back(share->session.get());
  IndexLedgerLoad(s, helpers);
  // The office pass goes on from where the employee pass left the session:
  // the share that evaluated the run's last segment has the state a run on
  // one connection has there.
  if (!used.empty()) TakeOverFromLastSegment(s, rs, used);
}

void JobsRun::Decide(Session& /*s*/) {
  if (options_.stop != nullptr && *options_.stop) throw RunFailed("the run was interrupted");
}

}  // namespace ppto
