#include "service/run_record.h"

#include "data/state/run_log.h"
#include "data/values/text.h"
#include "service/budget.h"

namespace ppto {

void LogHowTheRunEnded(Session& s, const RruRecord& run, std::string_view text) {
  if (s.db().InTransaction() || !s.db().Begin()) return;
  s.rru.proceso = run.proceso.View();
  s.rru.fecha = run.fecha.View();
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

void RecordRun(Session& s, const RruRecord& run, Session::RunOutcome outcome,
               const RunRecordFields& fields) {
  if (s.db().InTransaction() || !s.db().Begin()) return;
  PtorRecord& r = s.ptor;
  r.Clear();
  r.presupuesto = run.proceso.View();
  r.anfitrion = fields.host;
  r.usuario = Utf8ToCp1252(fields.user);
  r.inicio = run.fecha.View();
  r.fin = StartTime(s);
  r.resultado = OutcomeName(outcome);
  r.filas = static_cast<double>(fields.rows);
  r.trabajos = fields.jobs;
  r.segundos = fields.seconds;
  r.avisos = fields.warnings;
  if (s.Insert(r) && s.db().Commit()) return;
  const std::string why = s.db().LastError().message;
  s.db().Rollback();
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

}  // namespace ppto
