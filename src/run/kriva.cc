// KRIVA, the budget run: run options, the earlier budget, the period check,
// the employee and office passes and the structure snapshot, as one
// transaction.
#include "run/kriva.h"

#include <cmath>
#include <exception>
#include <string>
#include <vector>

#include "data/state/library.h"
#include "data/state/run_context.h"
#include "data/state/run_log.h"
#include "run/jobs.h"
#include "run/run_steps.h"

namespace ppto {
namespace {

void ReadRunOptions(Session& s, RunState& rs) {
  PayrollLibrary& lib = s.lib();
  const double debug = ReadNumber(
      lib.LeerVsv(s, "Kriva:Debug", "Visualizar poltitica de Presupuestacion ", "Numerica", "0"));
  // Stored in a byte, as the switch is everywhere else.
  rs.debug = static_cast<uint8_t>(static_cast<int64_t>(std::trunc(debug)) & 0xFF);
  rs.debugemp =
      lib.LeerVsv(s, "Kriva:DebugEmp", "Visualizar poltitica de Presupuestacion por Empleado",
                  "Alfanumerica", "");
  rs.verificmndd = lib.LeerVsv(s, "Kriva:VerificMNDD", "Verificar Moneda para Hsl otramoneda",
                               "Alfanumerica", "S");
}

bool BudgetExists(Session& s, RunState& rs) {
  rs.filtrado = " SELECT * FROM PTOM  WHERE  PTOM.PRESUPUESTO = " + FNSQLFMT(s.glo.convenio.View());
  SendFiltrado(s, rs, s.ptom);
  return s.Fetch(s.ptom);
}

void DeleteWholeBudget(Session& s, RunState& rs) {
  rs.deletion_mode = 2;
  s.glo.hraini = s.clock().Now().time;
  DeleteEarlierRows(s, rs);
}

// Confirmation and deletion of an earlier budget. False when the user
// declines: the run then ends without deleting or writing anything.
bool ConfirmAndDelete(Session& s, RunState& rs) {
  const bool web = IsWebRun(s);
  const bool exists = rs.budget_exists != 0;
  if (CompleteRun(s)) {
    if (!exists) return true;
    if (web) {
      LogLine(s, "Existe Presupuesto Generado - Borrar y Continuar Generacion de Presupuesto");
    } else if (!s.ui().AskOkNo("Existe Presupuesto Generado - Borrar y Continuar ?",
                               "Generacion de Presupuesto")) {
      return false;
    }
    DeleteWholeBudget(s, rs);
    return true;
  }
  if (exists) {
    // The employee pass deletes the selected rows before recomputing them.
    rs.deletion_mode = 1;
    return true;
  }
  if (web) {
    LogLine(s,
            "No Existe Presupuesto Generado - Continua RECURDE QUE Debe hacer Una Generacion "
            "Completa");
    return true;
  }
  return s.ui().AskOkNo("No Existe Presupuesto Generado - Continua?",
                        "Debe hacer Una Generacion Completa");
}

void RunSteps(Session& s, RunState& rs, JobsRun* jobs) {
  Globals& g = s.glo;
  s.ui().Refresh(s);
  g.nmbemp = "Inicio Liquidacion";
  ReadRunOptions(s, rs);
  rs.jobs = jobs;
  rs.division = std::string(s.pto.division.Trimmed());

  rs.budget_exists = BudgetExists(s, rs) ? 1 : 0;
  if (!ConfirmAndDelete(s, rs)) {
    rs.declined = true;
    g.dsccpt = "Proceso no Continuado";
    s.ui().Refresh(s);
    return;
  }
  s.ui().WaitCursor(false);
  g.nmbemp = "Inicio Liquidacion";
  s.ui().Refresh(s);

  rs.period_count = 0;
  PeriodCheck(s, rs);
  if (rs.period_count == 0) {
    LogLine(s, "Periodos entre Fechas de Vigencia No Existen Revise Periodos");
    LogLine(s, "Revise Calendarios");
    // Nothing can be budgeted: the earlier budget, deleted above, stays as
    // it was (the run is rolled back; these lines are kept).
    rs.roll_back = true;
    return;
  }

  EmployeePasses(s, rs);
  RebuildSnapshot(s, rs);
  g.nmbemp = "Fin Liquidacion";
  s.ui().Refresh(s);
}

// After a rollback the run's log lines are gone with everything else; they
// are written again, as the host's log record carried them, so the user can
// still read why the run ended.
void RewriteLog(Session& s, const std::vector<std::string>& lines, const RruRecord& host_rru) {
  if (lines.empty()) return;
  const bool own = !s.db().InTransaction() && s.db().Begin();
  for (const std::string& line : lines) {
    LogUnderRun(s, host_rru);
    LogLine(s, line);
  }
  if (own && !s.db().Commit()) s.db().Rollback();
}

}  // namespace

bool CompleteRun(const Session& s) { return RunKindOf(s.glo) == RunKind::kComplete; }

void Kriva(Session& s) { Kriva(s, RunJobs{}); }

void Kriva(Session& s, const RunJobs& jobs_wanted) {
  s.aborted = false;
  s.run_error.clear();
  s.outcome = Session::RunOutcome::kFailed;
  s.lib().Reset();
  const RruRecord host_rru = s.rru;
  // A host that already holds a transaction keeps it; the run then commits
  // and rolls back nothing of its own.
  const bool own = !s.db().InTransaction();
  std::unique_ptr<JobsRun> jobs;
  if (jobs_wanted.jobs > 1) {
    // Checked before anything is done, so that a refusal changes nothing.
    if (!own || !CompleteRun(s)) {
      s.run_error = !own ? "a run over several connections cannot join the caller's transaction"
                         : "a run over several connections is a complete run";
      return;
    }
    jobs = JobsRun::Open(s, jobs_wanted, &s.run_error);
    if (!jobs) return;
  }
  // Runs of one budget take turns: two at once would each delete what they
  // see and store their rows next to the other's.
  const std::string turn = "ppto budget " + s.glo.convenio.Str();
  if (own && !s.db().TakeTurn(turn)) {
    s.run_error = "the run cannot start: " + DescribeFailure(s.db().LastError());
    return;
  }
  // Parts of an earlier run of the budget that ended between preparing and
  // committing them are decided before anything reads the budget.
  const std::string leftovers = own ? ResolveLeftoverShares(s) : std::string();
  if (own && !s.db().Begin()) {
    // Without its transaction a run could leave half a budget behind: it does
    // not start (the database is locked by another writer, or read-only).
    s.run_error = "the run cannot start: " + DescribeFailure(s.db().LastError());
    s.db().ReleaseTurn(turn);
    return;
  }
  if (jobs && !jobs->Start()) {
    s.run_error = "the run cannot start: " + DescribeFailure(s.db().LastError());
    s.db().Rollback();
    s.db().ReleaseTurn(turn);
    return;
  }
  s.StartLogCapture();
  if (!leftovers.empty()) LogLine(s, leftovers);
  s.ClearRunCaches();
  s.ptom_key_unchecked = true;
  s.run_active = true;

  bool failed = false;
  bool roll_back = false;
  Session::RunOutcome outcome = Session::RunOutcome::kFailed;
  try {
    RunState rs;
    RunSteps(s, rs, jobs.get());
    roll_back = rs.roll_back;
    outcome = rs.declined    ? Session::RunOutcome::kDeclined
              : rs.roll_back ? Session::RunOutcome::kNoPeriod
                             : Session::RunOutcome::kStored;
    if (const DbError* fatal = s.db().FatalError()) {
      // Some statement of the run was lost (disk full, I/O error, a lock not
      // granted): storing the rest would present a partial budget as a
      // complete one.
      throw RunFailed(DescribeFailure(*fatal));
    }
    if (jobs && !rs.roll_back && !rs.declined) jobs->Decide(s);
  } catch (const RunAborted&) {
    s.aborted = true;
    failed = true;
    outcome = Session::RunOutcome::kStopped;
  } catch (const std::exception& e) {
    failed = true;
    outcome = Session::RunOutcome::kFailed;
    s.run_error = std::string("the run failed and was rolled back: ") + e.what();
    try {
      LogLine(s, std::string(" Error ") + e.what());
    } catch (...) {
    }
  } catch (...) {
    failed = true;
    outcome = Session::RunOutcome::kFailed;
    s.run_error = "the run failed and was rolled back";
  }

  if (!failed && roll_back && own) {
    s.db().Rollback();
    failed = true;  // only the log lines are written again
  }
  if (!failed && own && !s.db().Commit()) {
    const DbError err = s.db().LastError();
    s.run_error = "the run could not be stored and was rolled back: " + err.text + " - " +
                  err.message;
    LogLine(s, " Error " + err.text + " - " + err.message + " - COMMIT");
    failed = true;
    outcome = Session::RunOutcome::kFailed;
  }
  if (jobs) {
    if (failed) {
      // The shares' prepared work goes once the owner's own is gone.
      if (s.db().InTransaction()) s.db().Rollback();
      jobs->RollBack(s);
    } else {
      jobs->CommitShares(s);
    }
  }
  s.outcome = outcome;
  s.run_active = false;
  s.ClearRunCaches();
  std::vector<std::string> lines = s.StopLogCapture();
  if (failed) {
    s.ui().WaitCursor(false);
    if (own) {
      if (s.db().InTransaction()) s.db().Rollback();
      try {
        RewriteLog(s, lines, host_rru);
      } catch (...) {
      }
    }
  }
  if (own) s.db().ReleaseTurn(turn);
}

}  // namespace ppto
