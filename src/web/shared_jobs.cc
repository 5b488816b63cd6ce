/*
 * Carries the state of web jobs between server instances through the database. On the running
 * side, JobPublisher's thread takes a snapshot of the job each second and hands it to a Writer,
 * which updates the PTOR record and appends new lines to PTRL in one transaction. On the reading
 * side, SharedJobs borrows a pooled connection and turns the record back into a JobState. LATIDO,
 * stamped at each write, tells a live job from a lost one, and CAMBIOS, the job's version, tells a
 * waiting reader that there is news.
 */
#include "web/shared_jobs.h"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cstdio>

#include "data/schema/tables.h"
#include "data/state/library.h"
#include "data/values/text.h"
#include "service/run_record.h"

namespace ppto {
namespace {

bool Final(std::string_view state) { return state != "queued" && state != "running"; }

// What selects the web jobs still going on: their state, and an instance
// that still writes them.
std::string GoingOn(double now) {
  // Records with an empty TAREA carry no web job and are left out. At now = 1000 a job counts only
  // if it was written after second 985.
  return "PTOR.TAREA <> '' AND PTOR.ESTADO IN ('queued', 'running') AND PTOR.LATIDO > " +
         SecondsSql(now - SharedJobs::kLostAfterSeconds);
}

// The job a record holds, without its lines. A job whose instance stopped
// writing it before it ended has ended for good: nothing is left to end it.
JobState JobOfRecord(const PtorRecord& r, double now) {
  JobState st;
  st.id = r.tarea.Trimmed();
  st.budget = Cp1252ToUtf8(r.presupuesto.Trimmed());
  st.kind = r.clase.Trimmed();
  st.target = Cp1252ToUtf8(r.objeto.Trimmed());
  st.state = r.estado.Trimmed();
  st.done = Final(st.state);
  st.employee = Cp1252ToUtf8(r.empleado.Trimmed());
  st.item = Cp1252ToUtf8(r.concepto.Trimmed());
  st.share = r.avance;
  st.elapsed = r.transcurrido;
  st.error = Cp1252ToUtf8(r.motivo.Trimmed());
  st.rows = st.state == "stored" ? static_cast<int64_t>(r.filas) : -1;
  // A negative count cast to uint64_t would become a huge version, and WaitForChange would then
  // see a change at every poll.
  st.version = static_cast<uint64_t>(std::max(0, r.cambios));
  // Last written at second 100 and read at 116, an unfinished job is reported as failed. Only the
  // returned JobState says so; the record stays as it is.
  if (!st.done && now - r.latido > SharedJobs::kLostAfterSeconds) {
    st.done = true;
    st.state = "failed";
    st.error = "the server that ran this run stopped while it was going on";
  }
  return st;
}

}  // namespace

struct SharedJobs::Head {
  PtorRecord record;
};

SharedJobs::SharedJobs(std::shared_ptr<ConnectionPool> pool, const SteadyNow& now)
    : pool_(std::move(pool)), now_(now), wall_(now) {}

// Gives nullopt both for a missing record and for a failed read; callers look at db.LastError() to
// tell them apart.
std::optional<SharedJobs::Head> SharedJobs::ReadHead(Database& db, const std::string& id) {
  Head head;
  if (!ReadOne(db, head.record, "SELECT * FROM PTOR WHERE PTOR.TAREA = " + FNSQLFMT(id))) {
    return std::nullopt;
  }
  return head;
}

bool SharedJobs::Running(const std::string& budget) {
  bool running = false;
  pool_->Use([&](Database& db) {
    PtorRecord r;
    running = db.Send(Ref(r), "SELECT * FROM PTOR WHERE PTOR.PRESUPUESTO = " +
                                  FNSQLFMT(Utf8ToCp1252(budget)) + " AND " +
                                  GoingOn(wall_.Seconds())) &&
              db.Fetch(Ref(r));
    // Fetches the remaining rows, so that the connection does not go back to the pool with a
    // result half read.
    while (db.Fetch(Ref(r))) {
    }
    return db.LastError().ok();
  });
  return running;
}

std::optional<JobState> SharedJobs::Read(const std::string& id, std::size_t from_line) {
  std::optional<JobState> out;
  pool_->Use([&](Database& db) {
    const std::optional<Head> head = ReadHead(db, id);
    if (!head) return db.LastError().ok();
    JobState st = JobOfRecord(head->record, wall_.Seconds());
    const std::string run = std::to_string(head->record.ejecucion);
    PtrlRecord line;
    st.log_first = from_line;
    if (!db.Send(Ref(line), "SELECT * FROM PTRL WHERE PTRL.EJECUCION = " + run +
                                " AND (PTRL.NUMERO >= " + std::to_string(from_line) +
                                " OR PTRL.AVISO = 1) ORDER BY PTRL.NUMERO")) {
      return false;
    }
    std::size_t end = 0;
    while (db.Fetch(Ref(line))) {
      const auto number = static_cast<std::size_t>(line.numero);
      const std::string text = Cp1252ToUtf8(line.mensaje.Trimmed());
      if (line.aviso == 1) st.warnings.push_back(text);
      if (number >= from_line) st.log.push_back(text);
      end = std::max(end, number + 1);
    }
    if (st.log.empty()) {
      // Nothing new: the watcher is at the end, or asked past it.
      if (db.Send(Ref(line), "SELECT * FROM PTRL WHERE PTRL.EJECUCION = " + run +
                                 " ORDER BY PTRL.NUMERO DESC LIMIT 1") &&
          db.Fetch(Ref(line))) {
        end = static_cast<std::size_t>(line.numero) + 1;
      }
      while (db.Fetch(Ref(line))) {
      }
      st.log_first = std::min(from_line, end);
    }
    out = std::move(st);
    return true;
  });
  return out;
}

std::optional<JobState> SharedJobs::WaitForChange(const std::string& id, uint64_t version,
                                                  int max_wait_ms, std::size_t from_line) {
  // Measured on the real steady clock and not on now_, since the sleep below takes real time too.
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::milliseconds(max_wait_ms);
  while (true) {
    bool known = false;
    bool changed = false;
    pool_->Use([&](Database& db) {
      const std::optional<Head> head = ReadHead(db, id);
      if (head) {
        known = true;
        const JobState st = JobOfRecord(head->record, wall_.Seconds());
        changed = st.version > version || st.done;
      }
      return db.LastError().ok();
    });
    if (!known) return std::nullopt;
    // Tested after at least one look at the record, so a wait of 0 ms still answers. No connection
    // is held during the sleep.
    if (changed || std::chrono::steady_clock::now() >= give_up) return Read(id, from_line);
    std::this_thread::sleep_for(std::chrono::milliseconds(250));
  }
}

std::vector<JobState> SharedJobs::ListRunning() {
  std::vector<JobState> out;
  pool_->Use([&](Database& db) {
    PtorRecord r;
    const double now = wall_.Seconds();
    if (!db.Send(Ref(r), "SELECT * FROM PTOR WHERE " + GoingOn(now) + " ORDER BY PTOR.EJECUCION")) {
      return false;
    }
    while (db.Fetch(Ref(r))) out.push_back(JobOfRecord(r, now));
    return true;
  });
  return out;
}

SharedJobs::Writer::Writer(SharedJobs* jobs, int64_t run) : jobs_(jobs), run_(run) {}

bool SharedJobs::Writer::Write(const JobState& st) {
  if (!db_) {
    OpenOptions open;
    open.busy_timeout_ms = 2000;
    std::string error;
    db_ = OpenDatabase(jobs_->pool_->db(), open, &error);
    if (!db_) return false;
  }
  Database& db = *db_;
  // Drops the connection, so the next Write opens a new one. first_ and lines_ change only after a
  // commit, so that call also repeats the cleanup and the lines that were rolled back.
  auto failed = [&] {
    if (db.InTransaction()) db.Rollback();
    db_.reset();
    return false;
  };
  if (!db.Begin()) return failed();
  const std::string run = std::to_string(run_);
  // Done once per Writer, before this run has lines of its own. With lines of runs 1 to 250
  // stored, the newest 200 begin at 51, so those of runs 1 to 50 go; with 200 runs or fewer, none
  // do.
  if (first_) {
    // Only the newest runs' lines are kept: a run's own lines stay in RRU.
    if (db.Execute("DELETE FROM PTRL WHERE PTRL.EJECUCION < (SELECT MIN(kept.EJECUCION) FROM "
                   "(SELECT DISTINCT PTRL.EJECUCION FROM PTRL ORDER BY PTRL.EJECUCION DESC "
                   "LIMIT " +
                   std::to_string(kKeptRuns) + ") AS kept)") < 0) {
      return failed();
    }
  }
  // LATIDO is stamped even when nothing else in the job has changed: a quiet run would otherwise
  // be taken as lost.
  const std::string sql = fmt::format(
      "UPDATE PTOR SET TAREA = {}, CLASE = {}, OBJETO = {}, ESTADO = {}, AVANCE = {}, "
      "EMPLEADO = {}, CONCEPTO = {}, TRANSCURRIDO = {}, LATIDO = {}, "
      "CAMBIOS = {}, MOTIVO = {} WHERE PTOR.EJECUCION = {}",
      FNSQLFMT(st.id), FNSQLFMT(st.kind), FNSQLFMT(Utf8ToCp1252(st.target)), FNSQLFMT(st.state),
      SecondsSql(st.share), FNSQLFMT(Utf8ToCp1252(st.employee)),
      FNSQLFMT(Utf8ToCp1252(st.item)), SecondsSql(st.elapsed),
      SecondsSql(jobs_->wall_.Seconds()), st.version, FNSQLFMT(Utf8ToCp1252(st.error)), run);
  if (db.Execute(sql) < 0) return failed();
  const std::size_t end = st.log_first + st.log.size();
  PtrlRecord line;
  for (std::size_t i = std::max(lines_, st.log_first); i < end; ++i) {
    ClearRecord(Ref(line));
    line.ejecucion = static_cast<int32_t>(run_);
    line.numero = static_cast<int32_t>(i);
    const std::string& text = st.log[i - st.log_first];
    // A line is a warning when its text equals one of the job's warnings, so a repeated text is
    // marked each time.
    line.aviso = std::find(st.warnings.begin(), st.warnings.end(), text) != st.warnings.end();
    line.mensaje = Utf8ToCp1252(text);
    if (!db.Insert(Ref(line))) return failed();
  }
  if (!db.Commit()) return failed();
  first_ = false;
  lines_ = std::max(lines_, end);
  return true;
}

JobPublisher::JobPublisher(SharedJobs* jobs, std::function<JobState(std::size_t)> snapshot)
    : jobs_(jobs), snapshot_(std::move(snapshot)) {}

JobPublisher::~JobPublisher() { Stop(); }

// Asks the snapshot only for lines not yet stored. Begin writes before the thread starts and
// Finish after it is joined, so the Writer is never used by two threads at once.
void JobPublisher::WriteNow() {
  if (writer_) writer_->Write(snapshot_(writer_->lines_written()));
}

bool JobPublisher::Begin(int64_t run) {
  writer_ = std::make_unique<SharedJobs::Writer>(jobs_, run);
  const bool written = writer_->Write(snapshot_(0));
  thread_ = std::thread([this] {
    std::unique_lock<std::mutex> lock(mu_);
    while (!wake_.wait_for(lock, std::chrono::seconds(1), [this] { return finishing_; })) {
      // Unlocked during the write, so that Stop can set finishing_ meanwhile; its join then waits
      // for the write to end.
      lock.unlock();
      WriteNow();
      lock.lock();
    }
  });
  return written;
}

// May be called again, or without Begin: the thread is then not joinable. finishing_ is never set
// back, so a publisher serves one run.
void JobPublisher::Stop() {
  {
    std::lock_guard<std::mutex> lock(mu_);
    finishing_ = true;
  }
  wake_.notify_all();
  if (thread_.joinable()) thread_.join();
}

void JobPublisher::Finish() {
  Stop();
  WriteNow();
}

}  // namespace ppto
