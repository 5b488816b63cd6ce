#include "service/run_record.h"

#include <algorithm>
#include <map>
#include <set>
#include <tuple>
#include <utility>

#include "data/state/library.h"
#include "data/state/run_log.h"
#include "data/values/text.h"
#include "service/budget.h"

namespace ppto {

void LogHowTheRunEnded(Session& s, const RruRecord& run, std::string_view text) {
  if (s.db().InTransaction() || !s.db().Begin()) return;
  LogUnderRun(s, run);
  LogLine(s, text);
  if (!s.db().Commit()) s.db().Rollback();
}

std::string_view OutcomeName(Session::RunOutcome outcome) {
  switch (outcome) {
    case Session::RunOutcome::kStored:
      return "stored";
    case Session::RunOutcome::kDeclined:
      return "declined";
    case Session::RunOutcome::kNoPeriod:
      return "no-period";
    case Session::RunOutcome::kStopped:
      return "stopped";
    case Session::RunOutcome::kFailed:
      break;
  }
  return "failed";
}

namespace {

// The record of the run `run` names as it starts: who ran it, and when.
void StartRecord(PtorRecord& r, const RruRecord& run, const RunRecordFields& fields) {
  r.Clear();
  r.presupuesto = run.proceso.View();
  r.anfitrion = fields.host;
  r.usuario = Utf8ToCp1252(fields.user);
  r.inicio = run.fecha.View();
  r.resultado = kRunningOutcome;
  r.filas = -1;
  r.trabajos = fields.jobs;
}

// The key a run's lines are known by when they carry no id: their budget as
// the database compares it, and their start time.
std::string BudgetAndStart(std::string_view budget, std::string_view start) {
  return Upper(TrimRight(budget)) + '\x1f' + std::string(TrimRight(start));
}

}  // namespace

int64_t OpenRunRecord(Session& s, const RunRecordFields& fields) {
  s.rru.ejecucion = 0;
  if (s.db().InTransaction() || !s.db().Begin()) return 0;
  PtorRecord& r = s.ptor;
  StartRecord(r, s.rru, fields);
  int64_t id = 0;
  if (s.Insert(r)) {
    // Read back in the transaction that stored it, the newest running row of
    // this budget and start is this one: SQLite lets one transaction write at
    // a time, and a PostgreSQL transaction reads from a snapshot taken no
    // later than its insert, which cannot hold a row given a later id.
    s.wdum.Clear();
    if (s.Send(s.wdum, "SELECT MAX(PTOR.EJECUCION) FROM PTOR WHERE PTOR.RESULTADO = " +
                           FNSQLFMT(kRunningOutcome) +
                           " AND PTOR.PRESUPUESTO = " + FNSQLFMT(r.presupuesto.Trimmed()) +
                           " AND PTOR.INICIO = " + FNSQLFMT(r.inicio.Trimmed())) &&
        s.Fetch(s.wdum)) {
      id = static_cast<int64_t>(ReadNumber(s.wdum.c1.Trimmed()));
    }
    s.wdum.Clear();
  }
  r.Clear();
  if (id <= 0 || !s.db().Commit()) {
    s.db().Rollback();
    return 0;
  }
  s.rru.ejecucion = static_cast<int32_t>(id);
  return id;
}

void RecordRun(Session& s, const RruRecord& run, Session::RunOutcome outcome,
               const RunRecordFields& fields) {
  if (s.db().InTransaction() || !s.db().Begin()) return;
  const std::string end = StartTime(s);
  Database& db = s.db();
  bool stored = false;
  if (run.ejecucion > 0) {
    stored = db.Execute("UPDATE PTOR SET FIN = " + FNSQLFMT(end) +
                        ", RESULTADO = " + FNSQLFMT(OutcomeName(outcome)) +
                        ", FILAS = " + db.RealAsText(static_cast<double>(fields.rows)) +
                        ", TRABAJOS = " + std::to_string(fields.jobs) +
                        ", SEGUNDOS = " + db.RealAsText(fields.seconds) +
                        ", AVISOS = " + std::to_string(fields.warnings) +
                        " WHERE PTOR.EJECUCION = " + std::to_string(run.ejecucion)) == 1;
  }
  if (!stored && db.LastError().ok()) {
    // Not opened as the run started (or removed since): the record is stored
    // whole now, under an id the run's lines do not carry.
    PtorRecord& r = s.ptor;
    StartRecord(r, run, fields);
    r.fin = end;
    r.resultado = OutcomeName(outcome);
    r.filas = static_cast<double>(fields.rows);
    r.segundos = fields.seconds;
    r.avisos = fields.warnings;
    stored = s.Insert(r);
    r.Clear();
  }
  if (stored && db.Commit()) return;
  const std::string why = db.LastError().message;
  db.Rollback();
  LogHowTheRunEnded(s, run, "the run's record could not be stored: " + why);
}

std::string_view OutcomeLogText(Session::RunOutcome outcome) {
  switch (outcome) {
    case Session::RunOutcome::kDeclined:
      return "run declined: the question was answered No; nothing was changed";
    case Session::RunOutcome::kNoPeriod:
      return "run ended early: the validity window holds no period of the budget's calendar; "
             "the earlier budget is as it was";
    case Session::RunOutcome::kStopped:
      return "run ended at a stop message and rolled back; the earlier budget is as it was";
    case Session::RunOutcome::kStored:
    case Session::RunOutcome::kFailed:
      break;
  }
  return "";
}

bool ListRuns(Database& db, std::string_view budget, std::vector<LoggedRun>* runs,
              std::string* error) {
  runs->clear();
  const auto failed = [&] {
    *error = "cannot read the run log: " + db.LastError().message;
    return false;
  };
  PtorRecord record;
  if (!db.Send(Ref(record), "SELECT * FROM PTOR" +
                                (budget.empty() ? std::string()
                                                : " WHERE PTOR.PRESUPUESTO = " + FNSQLFMT(budget)) +
                                " ORDER BY PTOR.EJECUCION")) {
    return failed();
  }
  std::set<int64_t> ids;
  std::multimap<std::string, std::size_t> recorded_starts;  // the records' places in `runs`
  while (db.Fetch(Ref(record))) {
    ids.insert(record.ejecucion);
    recorded_starts.emplace(BudgetAndStart(record.presupuesto.View(), record.inicio.View()),
                            runs->size());
    runs->push_back({record, true});
  }
  if (!db.LastError().ok()) return failed();

  // Lines whose run has no record: grouped by their id, or without one by
  // budget and start time. Lines of no id beside a record of their budget and
  // start time are that run's, from before its lines had ids.
  RruRecord group;
  if (!db.Send(Ref(group),
               "SELECT MIN(RRU.ID) AS ID, RRU.EJECUCION AS EJECUCION, RRU.PROCESO AS PROCESO, "
               "RRU.FECHA AS FECHA FROM RRU" +
                   (budget.empty() ? std::string() : " WHERE RRU.PROCESO = " + FNSQLFMT(budget)) +
                   " GROUP BY RRU.EJECUCION, RRU.PROCESO, RRU.FECHA ORDER BY MIN(RRU.ID)")) {
    return failed();
  }
  std::set<int64_t> unrecorded_ids;
  while (db.Fetch(Ref(group))) {
    if (group.ejecucion != 0) {
      if (ids.count(group.ejecucion) > 0 || !unrecorded_ids.insert(group.ejecucion).second) {
        continue;
      }
    } else {
      const auto [from, to] =
          recorded_starts.equal_range(BudgetAndStart(group.proceso.View(), group.fecha.View()));
      for (auto it = from; it != to; ++it) (*runs)[it->second].lines_without_id = true;
      if (from != to) continue;
    }
    LoggedRun run;
    run.record.ejecucion = group.ejecucion;
    run.record.presupuesto = group.proceso.View();
    run.record.inicio = group.fecha.View();
    runs->push_back(run);
  }
  if (!db.LastError().ok()) return failed();

  // Start times are "YYYY-MM-DD HH:MM:SS": their text orders them.
  const auto order = [](const LoggedRun& run) {
    const bool of_no_run = run.record.presupuesto.Blank() && run.record.inicio.Blank();
    return std::make_tuple(of_no_run, std::string(run.record.inicio.Trimmed()),
                           run.record.ejecucion != 0, run.record.ejecucion);
  };
  std::stable_sort(runs->begin(), runs->end(),
                   [&](const LoggedRun& a, const LoggedRun& b) { return order(a) < order(b); });
  return true;
}

std::string RunLinesCondition(const LoggedRun& run) {
  const PtorRecord& r = run.record;
  const std::string by_start =
      "RRU.EJECUCION = 0 AND RRU.PROCESO = " + FNSQLFMT(r.presupuesto.Trimmed()) +
      " AND RRU.FECHA = " + FNSQLFMT(r.inicio.Trimmed());
  const std::string by_id = "RRU.EJECUCION = " + std::to_string(r.ejecucion);
  if (!run.recorded) return r.ejecucion != 0 ? by_id : by_start;
  if (!run.lines_without_id) return by_id;
  return "(" + by_id + " OR (" + by_start + "))";
}

int64_t CountRunLines(Session& s, LoggedRun run) {
  const auto count = [&s](const std::string& where) {
    s.wdum.Clear();
    int64_t lines = 0;
    if (s.Send(s.wdum, "SELECT COUNT(*) FROM RRU WHERE " + where) && s.Fetch(s.wdum)) {
      lines = static_cast<int64_t>(ReadNumber(s.wdum.c1.Trimmed()));
    }
    s.wdum.Clear();
    return lines;
  };
  run.lines_without_id = false;
  const int64_t lines = count(RunLinesCondition(run));
  if (lines > 0 || !run.recorded) return lines;
  run.recorded = false;
  run.record.ejecucion = 0;
  return count(RunLinesCondition(run));
}

}  // namespace ppto
