// The two-phase employee pass: every selected employee's salary segments are
// gathered first, then each segment is handed to item evaluation in the order
// of employee code and first day; the office pass follows.
#include <cstddef>
#include <string>
#include <vector>

#include "data/state/library.h"
#include "data/state/run_log.h"
#include "items/items.h"
#include "run/kriva.h"
#include "run/run_steps.h"
#include "salary/employment.h"
#include "salary/salary.h"

namespace ppto {
namespace {

// On a server, each employee's rows of the per-employee tables are read a
// block of employees at a time (data/state/employee_block.h): one statement per
// table for the block instead of one per employee. The run's transaction
// holds one snapshot, and the run writes none of those tables.
bool UseEmployeeBlocks(Session& s) {
  return s.employee_block.size > 0 && s.db().ReadsAheadInBlocks() && s.db().InTransaction();
}

void GatherSegments(Session& s, RunState& rs) {
  if (!rs.year) LoadYearFacts(s, rs, s.glo.f_inicial, s.glo.f_final);
  if (rs.part != nullptr && !rs.part->statement.empty()) {
    // A share's pass reads only its own employees, and reports as the run
    // on one connection does. A failed statement fetches nothing.
    static_cast<void>(s.Send(s.emp, rs.part->statement));
    SqlErrorReport(s, std::string(TrimRight(rs.filtrado)), rs.TraceStatements());
  } else {
    SendFiltrado(s, rs, s.emp);
  }
  const bool blocks = UseEmployeeBlocks(s);
  // The employees of a block are fetched before the first of them is
  // looked at, so that the block knows them.
  const std::size_t ahead = blocks ? s.employee_block.size : 1;
  std::vector<EmpRecord> fetched;
  std::vector<std::string> codes;
  bool more = true;
  while (more) {
    fetched.clear();
    while (fetched.size() < ahead && s.Fetch(s.emp)) {
      // A split run's owner has named such an employee already.
      if (FetchedEmployeeHolds(s, rs.part == nullptr)) fetched.push_back(s.emp);
    }
    more = fetched.size() == ahead;
    if (blocks && !fetched.empty()) {
      codes.clear();
      for (const EmpRecord& e : fetched) {
        if (rs.part == nullptr || rs.part->employees.contains(e.empleado.Str())) {
          codes.push_back(e.empleado.Str());
        }
      }
      s.employee_block.Start(codes, true, s.glo.convenio.View());
    }
    for (const EmpRecord& e : fetched) {
      s.emp = e;
      if (rs.part != nullptr) {
        // A share of a split run: the other employees are other connections'.
        const auto own = rs.part->employees.find(s.emp.empleado.Str());
        if (own == rs.part->employees.end()) continue;
        rs.part->first_phase_lines.emplace_back(own->second, s.captured_log_size());
      }
      YieldStep(s, rs);
      // One-employee run on an existing budget: the statement returns at most
      // that employee, whose earlier rows go just before they are recomputed.
      if (rs.deletion_mode == 1) DeleteEarlierRows(s, rs);
      if (s.emp.tipo_nom.Blank()) continue;
      if (CurrentSalary(s, rs)) SalarySegments(s, rs);
    }
  }
  s.employee_block.Stop();
  SortQemp(rs);
}

// The block of the evaluation order's employees from `pos` on.
void StartEmployeeBlock(Session& s, const RunState& rs, std::size_t pos) {
  std::vector<std::string> codes;
  for (; pos < rs.qemp.size() && codes.size() < s.employee_block.size; ++pos) {
    const std::string_view code = rs.qemp[pos].empleado.Trimmed();
    if (codes.empty() || codes.back() != code) codes.emplace_back(code);
  }
  s.employee_block.Start(codes, false, s.glo.convenio.View());
}

// The payroll type and salary-history row of the employee in the EMP buffer,
// as the first phase read them: item evaluation divides by the payroll type's
// hours and checks the history row's currency, and the buffers still hold the
// last employee of the first phase.
void ReloadEmployeeBuffers(Session& s, Day window_first) {
  s.tnm.Clear();
  s.tnm.tipo_nom = s.emp.tipo_nom.View();
  if (!s.Get(s.tnm, "TNMLLAVE").found()) s.tnm.Clear();
  // The current history row is the one of the budget's first day, whatever
  // segment the globals hold now.
  s.hsl.Clear();
  if (s.lib().O_CNSHSL(s, window_first) != 0) s.hsl.Clear();
}

void EvaluateSegments(Session& s, RunState& rs, Day window_first) {
  Globals& g = s.glo;
  const std::size_t count = rs.qemp.size();
  std::string reloaded_for;
  bool reloaded = false;
  const bool blocks = UseEmployeeBlocks(s);
  for (std::size_t pos = 0; pos < count; ++pos) {
    rs.qemp_current = rs.qemp[pos];
    if (blocks && !s.employee_block.Holds(rs.qemp_current.empleado.Trimmed())) {
      StartEmployeeBlock(s, rs, pos);
    }
    if (rs.part != nullptr) {
      // A share of a split run: where each employee's lines begin, so that
      // the run's log can be put in the order of a run on one connection.
      std::vector<std::pair<std::string, std::size_t>>& marks = rs.part->second_phase_lines;
      const std::string_view code = rs.qemp_current.empleado.Trimmed();
      if (marks.empty() || marks.back().first != code) {
        marks.emplace_back(std::string(code), s.captured_log_size());
      }
    }
    s.emp.Clear();
    s.emp.empleado = rs.qemp_current.empleado.View();
    if (!s.Get(s.emp, "EMPLLAVE").found()) continue;
    // The segment's structure (after the transfers planned before it), its
    // employed days and paid share are what its items see.
    ApplyTransfers(s, rs, rs.qemp_current);
    s.employment = {};
    s.employment.window = {rs.qemp_current.employed_first, rs.qemp_current.employed_last,
                           rs.qemp_current.employed_first.IsSet()};
    s.employment.employed = {rs.qemp_current.started, rs.qemp_current.ends,
                             rs.qemp_current.started.IsSet()};
    s.employment.paid_share = rs.qemp_current.paid_share;
    // Segments of one employee are consecutive: read its buffers once.
    if (!reloaded || reloaded_for != s.emp.empleado.Trimmed()) {
      ReloadEmployeeBuffers(s, window_first);
      reloaded_for = s.emp.empleado.Str();
      reloaded = true;
      // Its earlier rows are gone (the whole budget, or this employee's, was
      // deleted before the pass): what the pass stores is all it has.
      s.employee_ledger.Start(s.glo.convenio.Trimmed(), s.emp.empleado.Trimmed());
    }
    YieldStep(s, rs);
    g.tab_n.clear();
    ++rs.segments_done;
    g.treg = rs.emp_table_size > 0
                 ? static_cast<int32_t>(rs.segments_done * 1000 / rs.emp_table_size)
                 : 0;
    g.nmbemp = s.emp.nombre1.Str() + " " + s.emp.nombre2.Str();
    s.ui().Refresh(s);
    g.n_nvn = 0;
    g.tp_item = "CONCEPTOS";
    ItemPass(s, rs);
    g.tab_n.clear();
  }
}

}  // namespace

void EmployeePass(Session& s, RunState& rs) {
  const Day window_first = s.glo.f_inicial;
  const Day window_last = s.glo.f_final;
  GatherSegments(s, rs);
  if (rs.part != nullptr) rs.part->second_phase_from = s.captured_log_size();
  if (rs.qemp.empty()) return;
  s.budget_window = {window_first, window_last, true};
  EvaluateSegments(s, rs, window_first);
  s.employee_block.Stop();
  s.employee_ledger.Stop();
  s.budget_window = {};
  s.employment = {};
  // Item evaluation narrows the window to each segment; the office pass and
  // the host see the budget's own window again.
  s.glo.f_inicial = window_first;
  s.glo.f_final = window_last;
}

void OfficePass(Session& s, RunState& rs) {
  s.glo.tp_item = "OFICIOS";
  ItemPass(s, rs);
}

}  // namespace ppto
