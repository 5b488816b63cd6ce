// KRIVA, the budget run: run options, the earlier budget, the period check,
// the employee and office passes and the structure snapshot, as one
// transaction.
#include "run/kriva.h"

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <exception>
#include <memory>
#include <string>
#include <vector>

#include "data/state/library.h"
#include "data/state/run_context.h"
#include "data/state/run_log.h"
#include "run/jobs.h"
#include "run/ledger_load.h"
#include "run/run_guards.h"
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
  // A run that loads its rows beside the earlier ones asked before its
  // transaction began: its own statements on the ledger read the load.
  if (!s.ledger_load.empty()) return s.ledger_had_rows;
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

  s.step_times = {};
  EmployeePasses(s, rs);
  const auto snapshot = std::chrono::steady_clock::now();
  RebuildSnapshot(s, rs);
  s.step_times.snapshot_seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - snapshot).count();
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

// The helper connections of a run split over several: none for a run on one
// connection. False (run_error says why) when the split is refused or its
// connections cannot be opened; nothing has changed then.
bool OpenJobs(Session& s, const RunJobs& wanted, bool own, std::unique_ptr<JobsRun>& jobs) {
  if (wanted.jobs <= 1) return true;
  // Checked before anything is done, so that a refusal changes nothing.
  if (!own || !CompleteRun(s)) {
    s.run_error = !own ? "a run over several connections cannot join the caller's transaction"
                       : "a run over several connections is a complete run";
    return false;
  }
  jobs = JobsRun::Open(s, wanted, &s.run_error);
  return jobs != nullptr;
}

// The run's own transaction (none when the host holds one), and the helper
// connections' snapshot of it. False (run_error says why) when the run cannot
// start; nothing is left begun then.
bool BeginRunTransaction(Session& s, bool own, JobsRun* jobs) {
  if (own && !s.db().Begin()) {
    // Without its transaction a run could leave half a budget behind: it does
    // not start (the database is locked by another writer, or read-only).
    s.run_error = "the run cannot start: " + DescribeFailure(s.db().LastError());
    return false;
  }
  if (jobs != nullptr && !jobs->Start()) {
    s.run_error = "the run cannot start: " + DescribeFailure(s.db().LastError());
    s.db().Rollback();
    return false;
  }
  return true;
}

// How the steps of a run ended, before anything is committed.
struct StepsEnd {
  bool failed = false;
  bool roll_back = false;  // nothing to store: the window holds no period
  bool switched = false;   // the run's load took the place of the earlier rows
  Session::RunOutcome outcome = Session::RunOutcome::kFailed;
};

// The exit status of the process a test asks to end at a point of the run,
// as a killed run would.
constexpr int kTestExitStatus = 86;

void ExitForTestAt(const RunJobs& options, RunJobs::Exit at) {
  if (options.exit_at == at) std::_Exit(kTestExitStatus);
}

// The run's steps, with every failure they end in caught and told in
// run_error (and the run log). A run that loads its rows beside the
// earlier ones switches them in last (`end.switched`).
StepsEnd RunStepsCaught(Session& s, JobsRun* jobs, const RunJobs& options) {
  StepsEnd end;
  try {
    RunState rs;
    RunSteps(s, rs, jobs);
    end.roll_back = rs.roll_back;
    end.outcome = rs.declined    ? Session::RunOutcome::kDeclined
                  : rs.roll_back ? Session::RunOutcome::kNoPeriod
                                 : Session::RunOutcome::kStored;
    if (const DbError* fatal = s.db().FatalError()) {
      // Some statement of the run was lost (disk full, I/O error, a lock not
      // granted): storing the rest would present a partial budget as a
      // complete one.
      throw RunFailed(DescribeFailure(*fatal));
    }
    if (!rs.roll_back && !rs.declined) {
      if (jobs != nullptr) jobs->Decide(s);
      ExitForTestAt(options, RunJobs::Exit::kLoaded);
      SwitchInLedgerLoad(s);
      end.switched = !s.ledger_load.empty();
      ExitForTestAt(options, RunJobs::Exit::kSwitched);
    }
  } catch (const RunAborted&) {
    s.aborted = true;
    end.failed = true;
    end.outcome = Session::RunOutcome::kStopped;
  } catch (const std::exception& e) {
    end.failed = true;
    end.outcome = Session::RunOutcome::kFailed;
    s.run_error = std::string("the run failed and was rolled back: ") + e.what();
    try {
      LogLine(s, std::string(" Error ") + e.what());
    } catch (...) {
    }
  } catch (...) {
    end.failed = true;
    end.outcome = Session::RunOutcome::kFailed;
    s.run_error = "the run failed and was rolled back";
  }
  return end;
}

// Commits what the steps stored, or rolls it back when they stored nothing
// to keep (end.failed then says so, as it does when the commit fails).
void SettleTransaction(Session& s, StepsEnd& end, bool own) {
  if (!end.failed && end.roll_back && own) {
    s.db().Rollback();
    end.failed = true;  // only the log lines are written again
  }
  if (!end.failed && own && !s.db().Commit()) {
    const DbError err = s.db().LastError();
    s.run_error = "the run could not be stored and was rolled back: " + err.text + " - " +
                  err.message;
    LogLine(s, " Error " + err.text + " - " + err.message + " - COMMIT");
    end.failed = true;
    end.outcome = Session::RunOutcome::kFailed;
  }
  if (end.failed && s.db().InTransaction()) s.db().Rollback();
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
  if (!OpenJobs(s, jobs_wanted, own, jobs)) return;
  // Runs of one budget take turns: two at once would each delete what they
  // see and store their rows next to the other's. Released when the run
  // returns, after its commit or rollback.
  RunTurn turn;
  if (own && !turn.Take(s.db(), "ppto budget " + s.glo.convenio.Str())) {
    s.run_error = "the run cannot start: " + DescribeFailure(s.db().LastError());
    return;
  }
  // Parts of a run of an earlier release that ended between preparing and
  // committing them are decided before anything reads the budget.
  const std::string leftovers = own ? ResolveLeftoverShares(s) : std::string();
  // Planned on what the company holds now: a company just imported has no
  // statistics yet, and the run's statements would be planned blind. Only
  // the speed of the run depends on it.
  if (own && CompleteRun(s)) (void)s.db().RefreshStatistics();
  if (own && !MakeLedgerLoad(s, jobs ? jobs_wanted.jobs : 1)) return;
  if (!BeginRunTransaction(s, own, jobs.get())) {
    EndLedgerLoad(s, false);
    return;
  }
  s.StartLogCapture();
  if (!leftovers.empty()) LogLine(s, leftovers);
  ActiveRun active(s);
  active.Start();
  s.ptom_key_unchecked = true;

  StepsEnd end = RunStepsCaught(s, jobs.get(), jobs_wanted);
  SettleTransaction(s, end, own);
  EndLedgerLoad(s, end.switched && !end.failed);
  s.outcome = end.outcome;
  active.End();
  std::vector<std::string> lines = s.StopLogCapture();
  if (end.failed) {
    s.ui().WaitCursor(false);
    if (own) {
      if (s.db().InTransaction()) s.db().Rollback();
      try {
        RewriteLog(s, lines, host_rru);
      } catch (...) {
      }
    }
  }
}

}  // namespace ppto
