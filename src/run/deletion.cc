// Deletion of a budget's earlier ledger rows before they are computed again.
#include <string>

#include "data/state/library.h"
#include "data/state/run_log.h"
#include "run/kriva.h"
#include "run/run_steps.h"

namespace ppto {
namespace {

// Whether the ledger holds a row of another budget than `budget` (a literal).
// The two ranges either side of the budget in the column's own collation
// are the complement of the equality the deletion selects by, and each is a
// descent of PTOMBASE, whatever the size of the ledger. A failed read
// answers yes: the deletion then selects the budget's rows as always.
bool OtherBudgetsStored(Session& s, const std::string& budget) {
  const std::string probe = "SELECT 1 FROM PTOM WHERE PTOM.PRESUPUESTO < " + budget +
                            " OR PTOM.PRESUPUESTO > " + budget + " LIMIT 1";
  s.wdum.Clear();
  if (!s.Send(s.wdum, probe)) return true;
  const bool found = s.Fetch(s.wdum);
  while (s.Fetch(s.wdum)) {
  }
  s.wdum.Clear();
  return found;
}

// The deletion of a complete run's earlier budget on one connection. When
// the budget is every row of the ledger, as in a company with one budget,
// the table is emptied without a condition: the database drops its pages
// and those of its indexes whole, where removing the rows one by one from
// the table and both indexes made a re-run of 600,000 rows take 1.4 to 1.9
// times its first run. Either way it is one statement of the run's
// transaction, so a run that fails or is killed leaves the earlier budget
// whole.
void DeleteEarlierBudget(Session& s, RunState& rs, const std::string& conditions) {
  const std::string budget = FNSQLFMT(s.glo.convenio.View());
  if (s.db().EmptiesTablesWhole() && !OtherBudgetsStored(s, budget)) {
    DeleteLedgerRows(s, rs, "DELETE FROM PTOM");
    return;
  }
  DeleteLedgerRows(s, rs, "DELETE FROM PTOM WHERE" + conditions);
}

}  // namespace

void DeleteEarlierRows(Session& s, RunState& rs) {
  Globals& g = s.glo;
  g.nmbemp = "BORRANDO Liquidacion";
  s.ui().Refresh(s);
  s.ui().WaitCursor(true);

  // A run that loads its rows beside the earlier ones deletes nothing: its
  // load takes their place at the end.
  if (!s.ledger_load.empty()) return;
  std::string conditions = " PTOM.PRESUPUESTO = " + FNSQLFMT(g.convenio.View());
  if (!CompleteRun(s)) {
    conditions += std::string(" AND ") + " PTOM.EMPLEADO = " + FNSQLFMT(g.e_d.View());
  }
  rs.filtrado = " SELECT * FROM PTOM  WHERE " + conditions;
  // The select is still sent, so that the statement log and the error report
  // see the rows this deletion stands for.
  if (!SendFiltrado(s, rs, s.ptom)) return;
  // A run split over several connections deletes the rows later, each
  // connection those of its own employees.
  if (rs.jobs != nullptr) return;

  // One set statement removes the same rows as deleting each fetched row, in
  // a fraction of the time a budget of millions of rows takes row by row.
  if (CompleteRun(s)) {
    DeleteEarlierBudget(s, rs, conditions);
    return;
  }
  DeleteLedgerRows(s, rs, "DELETE FROM PTOM WHERE" + conditions);
}

void DeleteLedgerRows(Session& s, RunState& rs, const std::string& statement) {
  const int64_t deleted = s.db().Execute(statement);
  if (deleted < 0) {
    SqlErrorReport(s, statement, false);
    // A budget stored on top of rows that are still there would count them
    // twice: the run ends and is rolled back.
    const DbError err = s.db().LastError();
    throw RunFailed("the earlier budget could not be deleted: " + err.text + " - " + err.message);
  }
  YieldSteps(s, rs, deleted);
}

}  // namespace ppto
