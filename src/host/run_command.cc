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

#include "data/state/library.h"
#include "data/state/run_log.h"
#include "data/state/session.h"
#include "data/values/text.h"
#include "service/budget.h"
#include "host/cli_ui.h"
#include "host/commands.h"
#include "service/run_record.h"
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
         ShellWord(a.db) + " --budget " + ShellWord(a.request.budget) + "`, or run with --trace)";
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
// (from 0) fail once computed; "exit:loaded" and "exit:switched" end the
// program when every row is in the run's load, before its indexes are built
// and after it is switched in (before the commit).
void ApplyTestFault(RunJobs& jobs) {
  const char* fault = std::getenv("PPTO_TEST_RUN_JOBS_FAULT");
  if (fault == nullptr) return;
  const std::string f = fault;
  if (f.rfind("fail:", 0) == 0) jobs.fail_share = ReadWhole(f.substr(5));
  if (f == "exit:loaded") jobs.exit_at = RunJobs::Exit::kLoaded;
  if (f == "exit:switched") jobs.exit_at = RunJobs::Exit::kSwitched;
}

}  // namespace

namespace {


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


// What the terminal shows once the run has computed: the progress line at
// 100 % (or cleared), the summary line and the check's count of warnings,
// a note when nobody was budgeted, and a dry run's figures before they are
// rolled back.
void ShowWhatTheRunComputed(Session& s, const RunArgs& a, const RunResult& result, CliUi* ui) {
  // The summary is of a run that completed: after a failure, a declined
  // question or an early end the stored budget is not this run's.
  const bool completed = result.outcome == Session::RunOutcome::kStored;
  if (completed) {
    ui->FinishProgress(s);
  } else {
    ui->ClearProgress();
  }
  if (!a.quiet && completed) {
    if (result.rows >= 0) {
      std::printf("budget %s: %lld rows in PTOM, %.2f s%s\n", a.request.budget.c_str(),
                  static_cast<long long>(result.rows), result.seconds,
                  a.request.dry_run ? " (dry run: nothing stored)" : "");
      std::fflush(stdout);
    }
    // What the analyst should look at before presenting the figures.
    std::vector<CheckWarning> warnings;
    std::string check_error;
    if (CheckBudget(s, Utf8ToCp1252(a.request.budget), &warnings, &check_error) && !warnings.empty()) {
      std::printf("%zu warning%s: ppto check --db %s --budget %s\n", warnings.size(),
                  warnings.size() == 1 ? "" : "s", ShellWord(a.db).c_str(),
                  ShellWord(a.request.budget).c_str());
      std::fflush(stdout);
    }
  }
  for (const std::string& w : result.warnings) std::fprintf(stderr, "ppto: %s\n", w.c_str());
  if (completed && SameCode(s.glo.tipprc.View(), "L")) {
    const std::string why = WhyNobodyWasBudgeted(s, a);
    if (!why.empty()) {
      std::fprintf(stderr, "ppto: note: the run budgeted no employee: %s\n", why.c_str());
    }
  }
  if (a.request.dry_run && completed) PrintDryRunSummary(s, a.request.budget);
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

  RunRequest request = a.request;
  // The shares' connections wait for locks as the run's own does, without
  // drawing on the terminal from their threads.
  OpenOptions share_options = options;
  share_options.on_wait = nullptr;
  request.jobs.open = [&a, share_options](std::string* why) {
    return OpenExistingDatabase(a.db, share_options, why);
  };
  request.jobs.stop = &interrupted;
  ApplyTestFault(request.jobs);
  request.computed = [&a, cli_ui](Session& run, const RunResult& result) {
    ShowWhatTheRunComputed(run, a, result, cli_ui);
  };

  RunResult result;
  {
    const InterruptsStopTheRun interrupts;
    const CancelOnInterrupt cancel;
    result = RunBudget(s, request);
  }
  if (result.refused != Refusal::kNone) {
    PrintReason(result.error);
    return ExitStatusOf(result.refused);
  }
  if (interrupted && result.outcome == Session::RunOutcome::kFailed) {
    cli_ui->ClearProgress();
    PrintReason("the run was interrupted (Ctrl-C or a stop signal): its statements were "
                "cancelled and it was rolled back; the earlier budget is as it was");
    return kExitAborted;
  }
  switch (result.outcome) {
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
          " --budget " + ShellWord(a.request.budget) + "`)");
      return kExitEndedEarly;
    case Session::RunOutcome::kFailed:
      break;
  }
  // A run that could not take its transaction, or failed and was rolled
  // back: the database could not be used for it.
  PrintReason(result.error);
  return kExitUsage;
}

}  // namespace ppto
