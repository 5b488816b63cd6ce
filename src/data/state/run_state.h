// The working state of one budget run, created at the start of KRIVA and
// released at every exit of it. The employee pass, salary determination and
// item evaluation read and write it while the run lasts.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "data/values/day.h"
#include "data/state/run_log.h"
#include "data/state/session.h"
#include "data/values/text.h"

namespace ppto {

// One salary segment of one employee (an entry of QEMP or QEMPR).
struct QempEntry {
  Text<20> empleado;
  Day fii;                     // first day of the segment
  Day ffi;                     // last day of the segment
  double w_sala_act = 0;       // monthly salary without the segment's increment
  double w_salh_act = 0;       // hourly salary without the segment's increment
  double salario = 0;          // the employee's GLO:SALARIO
  Text<1> aplicageneral;
  Text<1> rango;               // "E" whole window, "P" increment row, "R" filler
  double tasa = 0;             // "P" only
  Text<20> moneda;             // "P" only
  double incrementomes = 0;    // "P" only
  double incrementohrs = 0;    // "P" only
  // The part of the budget's window the employee is employed in (start to
  // planned exit), the same for each of the employee's segments.
  Day employed_first;
  Day employed_last;
  // The first and last day actually employed: inside the months above, which
  // a start or an exit in the middle of a month rounds out.
  Day started;
  Day ends;
  // Share of the segment's days that are paid: below 1 only for a segment of
  // one month holding unpaid leave.
  double paid_share = 1;
};

// What the budget's year holds beyond the employee's first day: the budget's
// planned events (PTOE), the salary rows dated inside the window and the
// unpaid absences recorded there, each by employee (code upper-cased, trailing
// blanks removed). Read once per run, before the first employee.
struct YearFacts {
  std::unordered_map<std::string, std::vector<PtoeRecord>> events;
  std::unordered_map<std::string, std::vector<HslRecord>> window_salaries;
  std::unordered_map<std::string, std::vector<AusRecord>> unpaid_absences;
};

// The share of a run that one connection computes when a complete run is
// split over several (see run/jobs.h).
struct RunPart {
  // The employees of the share, by code with trailing blanks removed, each
  // with its position among the rows of the run's employee statement.
  std::unordered_map<std::string, int64_t> employees;
  // The statement the pass reads its employees with: the run's employee
  // statement narrowed to them (the log names the run's, rs.filtrado).
  std::string statement;
  // For each of the share's employees in the first phase of the employee
  // pass: its position among the rows of the run's employee statement, and
  // how many log lines were captured before it; the lines from there on are
  // its own.
  std::vector<std::pair<int64_t, std::size_t>> first_phase_lines;
  // Log lines captured before the second phase.
  std::size_t second_phase_from = 0;
  // For each of the share's employees in the second phase: its code and how
  // many log lines were captured before its first segment.
  std::vector<std::pair<std::string, std::size_t>> second_phase_lines;
};

class JobsRun;

struct RunState {
  std::string filtrado;        // LOC:FILTRADO, the statement being built and sent
  uint8_t debug = 0;           // LOC:DEBUG
  Text<40> debugemp;           // LOC:DEBUGEMP
  Text<4> verificmndd;         // LOC:VERIFICMNDD
  double tasa = 0;             // LOC:TASA
  double salmesact = 0;        // LOC:SALMESACT
  double salhrsact = 0;        // LOC:SALHRSACT
  Text<4> tbc_mnjagrupemp;     // TBC:MNJAGRUPEMP
  Text<20> tbc_agrupemp;       // TBC:AGRUPEMP
  uint8_t tbc_debug = 0;       // TBC:DEBUG, the item trace switch

  // QEMP. The first phase of the employee pass appends each employee's
  // segments (in ascending first day) and then puts the whole list in
  // ascending order of employee code, then first day (SortQemp); the second
  // phase reads it in that order.
  std::vector<QempEntry> qemp;
  QempEntry qemp_current;      // the QEMP buffer: the segment being evaluated
  // The company's planned events, salary changes and unpaid absences of the
  // window (LoadYearFacts), read once per run: null until then. Read only
  // once loaded, and shared by the run states of a run's connections.
  std::shared_ptr<const YearFacts> year;

  std::string division;        // PTO.DIVISION, trailing blanks removed
  int32_t budget_exists = 0;
  int32_t deletion_mode = 0;   // 0 nothing, 1 partial on existing, 2 whole deleted
  int32_t period_count = 0;
  int32_t yield_counter = 0;
  int64_t emp_table_size = 0;
  int64_t segments_done = 0;
  int32_t excluded = 0;        // item-exclusion flag of the structure restrictions
  // The run found nothing to budget after deleting the earlier budget: it is
  // rolled back, keeping its log lines.
  bool roll_back = false;
  // The question was answered No.
  bool declined = false;

  // A complete run split over several connections: the run that shares
  // them out (the session that owns the run), or the share a connection
  // computes (nullptr otherwise).
  JobsRun* jobs = nullptr;
  RunPart* part = nullptr;

  // The statement log and error report of the run follow either switch.
  bool TraceStatements() const { return debug != 0 || tbc_debug != 0; }
};

// One cooperative-yield step: in an interactive run every 100th step lets the
// host process its pending events. Nothing in a web run.
void YieldStep(Session& s, RunState& rs);

// `steps` yield steps at once, with the same effect as that many calls of
// YieldStep (for bulk operations that stand for one step per row).
void YieldSteps(Session& s, RunState& rs, int64_t steps);

// Sends rs.filtrado (trailing blanks removed) on `rec`'s table and runs the SQL
// error report with the run's switches.
template <class R>
bool SendFiltrado(Session& s, RunState& rs, R& rec) {
  const std::string statement(TrimRight(rs.filtrado));
  const bool ok = s.Send(rec, statement);
  SqlErrorReport(s, statement, rs.TraceStatements());
  return ok;
}

}  // namespace ppto
