// Which employees a run processes: every active employee (optionally only the
// budget's division), one employee, or none (a run for one office).
#include <chrono>
#include <string>

#include "data/state/library.h"
#include "data/state/run_context.h"
#include "run/jobs.h"
#include "run/kriva.h"
#include "run/run_steps.h"

namespace ppto {

std::string EmployeeStatement(const std::string& conditions) {
  return "Select * FROM EMP  WHERE " + conditions + " ORDER BY EMP.APELLIDO,EMP.EMPLEADO";
}

void EmployeePasses(Session& s, RunState& rs) {
  Globals& g = s.glo;
  g.hraini = s.clock().Now().time;
  // The divisor for treg in EvaluateSegments: with 200 here, the 50th segment gives 50 * 1000 /
  // 200 = 250, and 0 leaves treg at 0.
  rs.emp_table_size = s.Count<EmpRecord>();
  s.ui().WaitCursor(true);

  if (CompleteRun(s)) {
    std::string conditions = " EMP.ESTADO  = " + FNSQLFMT(" ");
    if (!g.trcindicecia.Blank() && SameCode(g.trcindicecia.View(), "DIVISION")) {
      conditions += std::string(" AND ") + " EMP.DIVISION  = " + FNSQLFMT(rs.division);
    }
    // Set before the pass starts, because GatherSegments sends its select from rs.filtrado.
    rs.filtrado = EmployeeStatement(conditions);
    const auto start = std::chrono::steady_clock::now();
    if (rs.jobs != nullptr) {
      rs.jobs->EmployeePass(s, rs, conditions);
    } else {
      EmployeePass(s, rs);
    }
    // One reading both ends the employee time and starts the office time.
    const auto employees = std::chrono::steady_clock::now();
    OfficePass(s, rs);
    s.step_times.employees_seconds = std::chrono::duration<double>(employees - start).count();
    s.step_times.offices_seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - employees).count();
  } else if (RunKindOf(g) == RunKind::kOneEmployee) {
    // This run has no office pass. GatherSegments deletes earlier rows only once the employee is
    // fetched, so a non-blank ESTADO fetches nothing and deletes nothing.
    rs.filtrado = "Select * FROM EMP  WHERE  EMP.EMPLEADO  = " + FNSQLFMT(g.e_d.View()) + " AND " +
                  " EMP.ESTADO  = " + FNSQLFMT(" ") + " ORDER BY EMP.EMPLEADO";
    EmployeePass(s, rs);
  } else {
    // With no employee pass to trigger it, the deletion happens here, before the office items are
    // evaluated.
    if (rs.deletion_mode == 1) DeleteEarlierRows(s, rs);
    OfficePass(s, rs);
  }

  s.ui().WaitCursor(false);
}

}  // namespace ppto
