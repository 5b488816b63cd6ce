// Deletion of a budget's earlier ledger rows before they are computed again.
#include <string>

#include "data/state/library.h"
#include "data/state/run_log.h"
#include "run/kriva.h"
#include "run/run_steps.h"

namespace ppto {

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
