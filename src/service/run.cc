#include "service/run.h"

#include <fmt/format.h>

#include <chrono>
#include <optional>

#include "data/state/library.h"
#include "data/state/run_log.h"
#include "data/state/session.h"
#include "data/values/text.h"
#include "run/kriva.h"
#include "service/answers.h"
#include "service/budget.h"
#include "service/run_record.h"

namespace ppto {
namespace {

int64_t RowsOf(Session& s, std::string_view budget) {
  return CountOf(s, "SELECT COUNT(*) FROM PTOM WHERE PTOM.PRESUPUESTO = " + FNSQLFMT(budget));
}

// Why the request's --jobs cannot be used for this run, or empty when it can.
std::string JobsRefusal(Session& s, const RunRequest& r) {
  if (r.jobs.jobs <= 1) return "";
  const std::string option = "--jobs " + std::to_string(r.jobs.jobs);
  if (!s.db().SplitsRunsOverConnections()) {
    return option + " needs a PostgreSQL database: " + std::string(s.db().Backend()) +
           " lets one connection write at a time";
  }
  if (!r.employee.empty() || !r.office.empty()) {
    return option + " splits a complete run by employee; a run of one " +
           (r.employee.empty() ? "office" : "employee") + " is one job";
  }
  if (r.dry_run) return option + " commits its connections as one; a dry run is one transaction";
  return "";
}


RunResult Refused(Refusal why, std::string error) {
  RunResult result;
  result.refused = why;
  result.error = std::move(error);
  return result;
}

// The warning of a stored complete run with far fewer rows than the budget
// it is compared with had before it, or empty.
std::string FewerRowsWarning(const RunRequest& r, int64_t rows, int64_t rows_before) {
  if (rows < 0 || rows_before <= 0 || rows * kFewerRowsFactor >= rows_before) return "";
  return fmt::format("warning: the run stored {} rows, far fewer than the {} of {}", rows,
                     rows_before,
                     r.compare_with.empty() ? std::string("the budget's previous run")
                                            : "budget " + r.compare_with + ", its source");
}

}  // namespace

RunResult RunBudget(Session& s, const RunRequest& r) {
  std::string error;
  if (!LoadBudget(s, Utf8ToCp1252(r.budget), &error)) {
    const DbError& e = s.db().LastError();
    return Refused(e.ok() ? Refusal::kNotFound : DatabaseRefusal(e.locked), error);
  }
  if (const Refusal why = ApplyRunOptions(s, r, &error); why != Refusal::kNone) {
    return Refused(why, error);
  }
  if (std::string why = JobsRefusal(s, r); !why.empty()) {
    return Refused(Refusal::kBadInput, std::move(why));
  }
  const bool complete = !r.employee_given && !r.office_given && r.employee.empty() &&
                        r.office.empty();
  const int64_t rows_before =
      complete && !r.dry_run
          ? RowsOf(s, Utf8ToCp1252(r.compare_with.empty() ? r.budget : r.compare_with))
          : -1;
  RunRecordFields record;
  record.host = r.host;
  record.user = r.user;
  record.jobs = r.jobs.jobs;
  RunResult result;
  const auto start = std::chrono::steady_clock::now();
  // A dry run holds the transaction itself; the run joins it and everything
  // it wrote goes when it is rolled back below. Any other run's record is
  // opened first, so that every line it logs carries its id.
  if (r.dry_run && !s.db().Begin()) {
    return Refused(Refusal::kFailed, "the run cannot start: " + s.db().LastError().message);
  }
  // This process's kept answers of the budget stay in use while the run's
  // record says running, until its commit (see answers.h).
  std::optional<BudgetWrite> write;
  if (!r.dry_run) write.emplace(r.budget);
  if (!r.dry_run) OpenRunRecord(s, record);
  if (write) write->Opened(s.rru.ejecucion);
  result.run = s.rru;  // the budget, start time and id of the run
  if (!r.dry_run && r.opened) r.opened(result.run);
  Kriva(s, r.jobs);
  if (write) write->Settle();
  result.outcome = s.outcome;
  result.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  if (s.outcome == Session::RunOutcome::kStored) {
    result.rows = BudgetRows(s);
    if (std::string w = FewerRowsWarning(r, result.rows, rows_before); !w.empty()) {
      result.warnings.push_back(std::move(w));
    }
  } else if (s.outcome == Session::RunOutcome::kFailed) {
    result.error = s.run_error.empty() ? std::string("the run failed and was rolled back")
                                       : s.run_error;
  }
  if (r.computed) r.computed(s, result);
  if (r.dry_run) {
    // A dry run keeps no log line and no record: everything it wrote goes
    // with its rollback.
    s.db().Rollback();
    return result;
  }
  const std::string_view ended = OutcomeLogText(s.outcome);
  if (!ended.empty()) LogHowTheRunEnded(s, result.run, ended);
  for (const std::string& w : result.warnings) LogHowTheRunEnded(s, result.run, Utf8ToCp1252(w));
  record.rows = result.rows;
  record.seconds = result.seconds;
  record.warnings = static_cast<int>(result.warnings.size());
  // A record that could not be opened is stored whole now, unless the run
  // was stopped: that would wait for the writer it was stopped waiting for.
  const bool stopped = r.jobs.stop != nullptr && r.jobs.stop->load();
  if (result.run.ejecucion > 0 || !stopped) RecordRun(s, result.run, s.outcome, record);
  return result;
}

int64_t CountOf(Session& s, const std::string& sql) {
  s.wdum.Clear();
  if (!s.Send(s.wdum, sql) || !s.Fetch(s.wdum)) return -1;
  return ReadWhole(s.wdum.c1.Trimmed());
}

int64_t BudgetRows(Session& s) { return RowsOf(s, s.glo.convenio.View()); }

Refusal ApplyRunOptions(Session& s, const RunRequest& a, std::string* error) {
  Globals& g = s.glo;
  if ((a.employee_given && IsBlank(a.employee)) || (a.office_given && IsBlank(a.office))) {
    // A one-employee run of nobody would delete and recompute nothing, but a
    // blank code reads as no option at all: a complete run.
    *error = std::string(a.employee_given ? "--employee" : "--office") + " needs a code";
    return Refusal::kBadInput;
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
      return FailedRead(s.db());
    }
    if (!found) {
      *error = "employee " + a.employee + " is not in EMP";
      return Refusal::kNotFound;
    }
    if (!active) {
      *error = "employee " + a.employee + " is not active (EMP.ESTADO " +
               Cp1252ToUtf8(estado) + "): a run budgets active employees only";
      return Refusal::kBadInput;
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
      return Refusal::kNotFound;
    }
    g.tipprc = "P";
    g.tipnmn = "O";
    g.e_d = code;
  }
  if (a.by_division) g.trcindicecia = "DIVISION";
  if (!a.company.empty()) g.ciausr = Utf8ToCp1252(a.company);
  if (a.web) g.proceso_web = "Vesk.exe";
  if (a.trace) g.mdldebug = 1;
  return Refusal::kNone;
}

}  // namespace ppto
