// `ppto run`: one budget run, as a host program prepares it.
#include <fmt/format.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <mutex>
#include <string>
#include <thread>

#include "data/library/library.h"
#include "data/state/run_log.h"
#include "data/state/session.h"
#include "data/values/text.h"
#include "host/budget_setup.h"
#include "host/cli_ui.h"
#include "host/commands.h"
#include "report/check.h"
#include "report/pivot.h"
#include "report/pivot_output.h"
#include "run/jobs.h"
#include "run/kriva.h"

namespace ppto {
namespace {

void OnWait(void* ctx) {
  static_cast<CliUi*>(ctx)->ClearProgress();
  std::fputs("ppto: another process is writing to the database; waiting...\n", stderr);
}

// The count a COUNT(*) statement gives, or -1 when it cannot be read.
int64_t CountOf(Session& s, const std::string& sql) {
  s.wdum.Clear();
  if (!s.Send(s.wdum, sql) || !s.Fetch(s.wdum)) return -1;
  return ReadWhole(s.wdum.c1.Trimmed());
}

int64_t BudgetRows(Session& s) {
  return CountOf(s, "SELECT COUNT(*) FROM PTOM WHERE PTOM.PRESUPUESTO = " +
                        FNSQLFMT(s.glo.convenio.View()));
}

// Why a complete run stored no employee's row, or empty when it stored some.
// `a` names the database for the hint.
std::string WhyNobodyWasBudgeted(Session& s, const RunArgs& a) {
  const std::string budget = FNSQLFMT(s.glo.convenio.View());
  // Whether there is such a row, not how many: counting would read them all.
  if (CountOf(s, "SELECT CASE WHEN EXISTS (SELECT 1 FROM PTOM WHERE PTOM.PRESUPUESTO = " +
                     budget + " AND PTOM.TP_ITEM = 'CONCEPTOS') THEN 1 ELSE 0 END") != 0) {
    return "";
  }
  if (CountOf(s, "SELECT COUNT(*) FROM EMP WHERE EMP.ESTADO = ''") == 0) {
    return "nobody is active in EMP (ESTADO blank)";
  }
  if (CountOf(s, "SELECT COUNT(*) FROM EMP WHERE EMP.ESTADO = '' AND EMP.TIPO_NOM <> ''") == 0) {
    return "no active employee has a payroll type (EMP.TIPO_NOM)";
  }
  if (CountOf(s, "SELECT COUNT(*) FROM EMP WHERE EMP.ESTADO = '' AND EXISTS (SELECT 1 FROM HSL "
                 "WHERE HSL.EMPLEADO = EMP.EMPLEADO AND HSL.SALARIO > 0)") == 0) {
    return "no active employee has a salary above 0 in the salary history (HSL)";
  }
  return "no item gave an active employee a value above 0 (see `ppto log --db " +
         ShellWord(a.db) + " --budget " + ShellWord(a.budget) + "`, or run with --trace)";
}

// Why `--jobs` cannot be used for this run, or empty when it can.
std::string JobsRefusal(Session& s, const RunArgs& a) {
  if (a.jobs <= 1) return "";
  const std::string option = "--jobs " + std::to_string(a.jobs);
  if (!s.db().SplitsRunsOverConnections()) {
    return option + " needs a PostgreSQL database: " + std::string(s.db().Backend()) +
           " lets one connection write at a time";
  }
  if (!a.employee.empty() || !a.office.empty()) {
    return option + " splits a complete run by employee; a run of one " +
           (a.employee.empty() ? "office" : "employee") + " is one job";
  }
  if (a.dry_run) return option + " commits its connections as one; a dry run is one transaction";
  return "";
}

// Ctrl-C (or a stop signal) during a run asks the run to end and roll every
// connection back; a second one ends the program.
std::atomic<bool> interrupted{false};

// While a run goes on, a thread of its own watches for Ctrl-C and then has
// the server cancel the statements the run's connections wait on (a lock
// another writer holds would keep the run from ever seeing the request).
// The run itself stops at its next step (CliUi) or at the failed statement.
class CancelOnInterrupt {
 public:
  CancelOnInterrupt()
      : watcher_([this] {
          std::unique_lock<std::mutex> lock(mutex_);
          while (!done_) {
            // Again until the run ends: a read that fails without ending
            // the run may be followed by another that waits.
            if (interrupted) {
              if (!cancelled_) {
                std::fprintf(stderr,
                             "\nppto: interrupted: cancelling the run's statements and rolling "
                             "it back\n");
              }
              cancelled_ = true;
              CancelRunningStatements();
            }
            wake_.wait_for(lock, std::chrono::milliseconds(cancelled_ ? 200 : 50));
          }
        }) {}
  ~CancelOnInterrupt() {
    {
      const std::lock_guard<std::mutex> lock(mutex_);
      done_ = true;
    }
    wake_.notify_all();
    watcher_.join();
  }
  CancelOnInterrupt(const CancelOnInterrupt&) = delete;
  CancelOnInterrupt& operator=(const CancelOnInterrupt&) = delete;

 private:
  std::mutex mutex_;
  std::condition_variable wake_;
  bool done_ = false;
  bool cancelled_ = false;
  std::thread watcher_;
};

extern "C" void OnInterrupt(int) { interrupted = true; }

class InterruptsStopTheRun {
 public:
  InterruptsStopTheRun() {
    struct sigaction action {};
    action.sa_handler = OnInterrupt;
    action.sa_flags = SA_RESETHAND;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, &old_int_);
    sigaction(SIGTERM, &action, &old_term_);
  }
  ~InterruptsStopTheRun() {
    sigaction(SIGINT, &old_int_, nullptr);
    sigaction(SIGTERM, &old_term_, nullptr);
  }
  InterruptsStopTheRun(const InterruptsStopTheRun&) = delete;
  InterruptsStopTheRun& operator=(const InterruptsStopTheRun&) = delete;

 private:
  struct sigaction old_int_ {};
  struct sigaction old_term_ {};
};

// PPTO_TEST_RUN_JOBS_FAULT, for the tests only: "fail:K" makes share K
// (from 0) fail once computed; "exit:prepared" and "exit:decided" end the
// program when every share is prepared, before and after the run's decision.
void ApplyTestFault(RunJobs& jobs) {
  const char* fault = std::getenv("PPTO_TEST_RUN_JOBS_FAULT");
  if (fault == nullptr) return;
  const std::string f = fault;
  if (f.rfind("fail:", 0) == 0) jobs.fail_share = ReadWhole(f.substr(5));
  if (f == "exit:prepared") jobs.exit_at = RunJobs::Exit::kPrepared;
  if (f == "exit:decided") jobs.exit_at = RunJobs::Exit::kDecided;
}

}  // namespace

bool ApplyRunOptions(Session& s, const RunArgs& a, std::string* error) {
  Globals& g = s.glo;
  if ((a.employee_given && IsBlank(a.employee)) || (a.office_given && IsBlank(a.office))) {
    // A one-employee run of nobody would delete and recompute nothing, but a
    // blank code reads as no option at all: a complete run.
    *error = std::string(a.employee_given ? "--employee" : "--office") + " needs a code";
    return false;
  }
  if (!a.employee.empty()) {
    const std::string code = Utf8ToCp1252(a.employee);
    s.emp.Clear();
    s.emp.empleado = code;
    const ReadStatus read = s.Get(s.emp, "EMPLLAVE");
    const bool found = read.found();
    const bool active = found && s.emp.estado.Blank();
    const std::string estado = s.emp.estado.Str();
    s.emp.Clear();
    if (read.failed()) {
      *error = CannotRead(s.db(), "employee " + a.employee + " from EMP");
      return false;
    }
    if (!found) {
      *error = "employee " + a.employee + " is not in EMP";
      return false;
    }
    if (!active) {
      *error = "employee " + a.employee + " is not active (EMP.ESTADO " +
               Cp1252ToUtf8(estado) + "): a run budgets active employees only";
      return false;
    }
    g.tipprc = "P";
    g.tipnmn = "E";
    g.e_d = code;
  } else if (!a.office.empty()) {
    const std::string code = Utf8ToCp1252(a.office);
    bool has_item = false;
    for (const QptoiEntry& e : g.qptoi) {
      s.ptoi.Clear();
      s.ptoi.codigo = e.codigo.Trimmed();
      if (s.Get(s.ptoi, "PTOILLAVE").found() && SameCode(s.ptoi.tp_item.View(), "OFICIOS") &&
          SameCode(s.ptoi.item.View(), code)) {
        has_item = true;
      }
    }
    s.ptoi.Clear();
    if (!has_item) {
      *error = "office " + a.office + " has no position item in budget " + a.budget;
      return false;
    }
    g.tipprc = "P";
    g.tipnmn = "O";
    g.e_d = code;
  }
  if (a.by_division) g.trcindicecia = "DIVISION";
  if (!a.company.empty()) g.ciausr = Utf8ToCp1252(a.company);
  if (a.web) g.proceso_web = "Vesk.exe";
  if (a.trace) g.mdldebug = 1;
  return true;
}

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

namespace {

// `ppto log` tells runs apart by their budget and start time, to the second.
// A run about to start in the second in which a run of the same budget wrote
// the log's last line (a declined run, say, followed at once by another)
// waits for the next second, so that the two do not read as one.
void StartInASecondOfItsOwn(Session& s) {
  s.wdum.Clear();
  if (!s.Send(s.wdum, "SELECT RRU.PROCESO, RRU.FECHA FROM RRU ORDER BY RRU.ID DESC LIMIT 1") ||
      !s.Fetch(s.wdum)) {
    return;
  }
  const std::string last = s.wdum.c2.Str();
  const bool same_budget = SameCode(s.wdum.c1.View(), s.rru.proceso.View());
  s.wdum.Clear();
  if (!same_budget || last != s.rru.fecha.Trimmed()) return;
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(2);
  while (std::chrono::steady_clock::now() < give_up) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    StampRunStart(s);
    if (s.rru.fecha.Trimmed() != last) return;
  }
}

// The budget the dry run computed, by concept and month, read before the
// rollback.
void PrintDryRunSummary(Session& s, const std::string& budget) {
  Pivot pivot;
  std::string error;
  if (!BuildPivot(s, budget, Dimension::kConcept, Measure::kValue, &pivot, &error)) {
    PrintReason(error);
    return;
  }
  std::cout << '\n';
  WritePivotTable(pivot, std::cout);
  std::cout.flush();
}

}  // namespace

int RunCommand(const RunArgs& a) {
  const bool tty_err = isatty(STDERR_FILENO) != 0;
  CliUiOptions ui_options;
  ui_options.answer = a.yes ? Answer::kYes : a.no ? Answer::kNo : Answer::kAsk;
  ui_options.terminal = tty_err && isatty(STDIN_FILENO) != 0;
  ui_options.progress = tty_err && !a.quiet;
  // Beside a database file; a server's database has no folder of its own, so
  // its clipboard is kept in the current one.
  ui_options.stop = &interrupted;
  ui_options.clipboard_path = IsFilePath(a.db) ? a.db + ".clipboard.txt" : "ppto.clipboard.txt";
  auto ui = std::make_unique<CliUi>(ui_options);
  CliUi* cli_ui = ui.get();

  OpenOptions options;
  options.busy_timeout_ms = a.busy_timeout_ms;
  options.on_wait = &OnWait;
  options.on_wait_ctx = cli_ui;
  std::string error;
  std::unique_ptr<Database> db = OpenExistingDatabase(a.db, options, &error);
  if (!db) {
    PrintReason(error);
    return kExitUsage;
  }
  Session s(std::move(db), nullptr, std::move(ui));
  if (!LoadBudget(s, Utf8ToCp1252(a.budget), &error) || !ApplyRunOptions(s, a, &error)) {
    PrintReason(error);
    return kExitUsage;
  }
  if (const std::string refused = JobsRefusal(s, a); !refused.empty()) {
    PrintReason(refused);
    return kExitUsage;
  }
  RunJobs jobs;
  jobs.jobs = a.jobs;
  // The shares' connections wait for locks as the run's own does, without
  // drawing on the terminal from their threads.
  OpenOptions share_options = options;
  share_options.on_wait = nullptr;
  jobs.open = [&a, share_options](std::string* why) {
    return OpenExistingDatabase(a.db, share_options, why);
  };
  jobs.stop = &interrupted;
  ApplyTestFault(jobs);

  if (!a.dry_run) StartInASecondOfItsOwn(s);
  const RruRecord run_record = s.rru;  // the budget and start time of the run
  const auto start = std::chrono::steady_clock::now();
  // A dry run holds the transaction itself; the run joins it and everything
  // it wrote goes when it is rolled back below.
  if (a.dry_run && !s.db().Begin()) {
    PrintReason("the run cannot start: " + s.db().LastError().message);
    return kExitUsage;
  }
  {
    const InterruptsStopTheRun interrupts;
    const CancelOnInterrupt cancel;
    if (a.jobs > 1) {
      Kriva(s, jobs);
    } else {
      Kriva(s);
    }
  }
  if (interrupted && s.outcome == Session::RunOutcome::kFailed) {
    cli_ui->ClearProgress();
    PrintReason("the run was interrupted (Ctrl-C or a stop signal): its statements were "
                "cancelled and it was rolled back; the earlier budget is as it was");
    return kExitAborted;
  }
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  // The summary is of a run that completed: after a failure, a declined
  // question or an early end the stored budget is not this run's.
  const bool completed = s.outcome == Session::RunOutcome::kStored;
  // A stored run leaves its progress line at 100 %; any other is cleared.
  if (completed) {
    cli_ui->FinishProgress(s);
  } else {
    cli_ui->ClearProgress();
  }
  if (!a.quiet && completed) {
    const int64_t rows = BudgetRows(s);
    if (rows >= 0) {
      std::printf("budget %s: %lld rows in PTOM, %.2f s%s\n", a.budget.c_str(),
                  static_cast<long long>(rows), seconds,
                  a.dry_run ? " (dry run: nothing stored)" : "");
      std::fflush(stdout);
    }
    // What the analyst should look at before presenting the figures.
    std::vector<CheckWarning> warnings;
    std::string check_error;
    if (CheckBudget(s, Utf8ToCp1252(a.budget), &warnings, &check_error) && !warnings.empty()) {
      std::printf("%zu warning%s: ppto check --db %s --budget %s\n", warnings.size(),
                  warnings.size() == 1 ? "" : "s", ShellWord(a.db).c_str(),
                  ShellWord(a.budget).c_str());
      std::fflush(stdout);
    }
  }
  if (completed && SameCode(s.glo.tipprc.View(), "L")) {
    const std::string why = WhyNobodyWasBudgeted(s, a);
    if (!why.empty()) {
      std::fprintf(stderr, "ppto: note: the run budgeted no employee: %s\n", why.c_str());
    }
  }
  if (a.dry_run) {
    if (completed) PrintDryRunSummary(s, a.budget);
    s.db().Rollback();
  }

  // A dry run keeps no log line: everything it wrote went with its rollback.
  const std::string_view ended = OutcomeLogText(s.outcome);
  if (!a.dry_run && !ended.empty()) LogHowTheRunEnded(s, run_record, ended);
  if (!a.dry_run) {
    RunRecordFields record;
    record.host = a.host;
    record.rows = completed ? BudgetRows(s) : -1;
    record.jobs = a.jobs;
    record.seconds = seconds;
    RecordRun(s, run_record, s.outcome, record);
  }

  switch (s.outcome) {
    case Session::RunOutcome::kStored:
      return kExitOk;
    case Session::RunOutcome::kStopped:
      PrintReason("the run was ended at a stop message and rolled back; its log lines are kept");
      return kExitAborted;
    case Session::RunOutcome::kDeclined:
      PrintReason("the run was not carried on (the question was answered No); nothing was changed");
      return kExitEndedEarly;
    case Session::RunOutcome::kNoPeriod:
      PrintReason(
          "the run ended early: the validity window holds no period of the budget's calendar; "
          "the earlier budget is as it was (see `ppto log --db " + ShellWord(a.db) +
          " --budget " + ShellWord(a.budget) + "`)");
      return kExitEndedEarly;
    case Session::RunOutcome::kFailed:
      break;
  }
  // A run that could not take its transaction, or failed and was rolled
  // back: the database could not be used for it.
  PrintReason(s.run_error.empty() ? std::string("the run failed and was rolled back")
                                  : s.run_error);
  return kExitUsage;
}

}  // namespace ppto
