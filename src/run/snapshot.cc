// The budget's structure snapshot: every active employee's organisational
// structure at the time of the run, whatever the kind of run.
#include <cstddef>
#include <string>
#include <vector>

#include "data/library.h"
#include "data/run_log.h"
#include "run/run_steps.h"

namespace ppto {

void RebuildSnapshot(Session& s, RunState& rs) {
  Globals& g = s.glo;
  s.ptmc.Clear();

  rs.filtrado = " DELETE FROM PTMC  WHERE  PRESUPUESTO = " + FNSQLFMT(g.convenio.View());
  if (!s.Send(s.ptmc, rs.filtrado)) {
    const DbError err = s.db().LastError();
    StopMessage(s, std::to_string(err.code) + " PTMC " + err.message);
  }

  // No target column list: the select gives PTMC's columns in their declared
  // order, each taken from the EMP column of the same name but the budget.
  rs.filtrado = "INSERT INTO PTMC SELECT ";
  const std::vector<ColumnDesc>& columns = TableDefOf<PtmcRecord>().columns;
  for (std::size_t i = 0; i < columns.size(); ++i) {
    if (i > 0) rs.filtrado += i == 1 ? ", " : ",";
    rs.filtrado +=
        columns[i].name == "PRESUPUESTO" ? FNSQLFMT(g.convenio.View()) : columns[i].name;
  }
  rs.filtrado += " FROM EMP WHERE EMP.ESTADO = " + FNSQLFMT("");
  if (!s.Send(s.ptmc, rs.filtrado)) {
    const DbError err = s.db().LastError();
    s.ui().SetClipboard(rs.filtrado);
    StopMessage(s, std::to_string(err.code) + " PTMC " + err.message + " " + rs.filtrado);
  }
}

}  // namespace ppto
