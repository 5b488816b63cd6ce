// The budget's structure snapshot: every active employee's organisational
// structure at the time of the run, whatever the kind of run.
#include <cstddef>
#include <string>
#include <vector>

#include "data/state/library.h"
#include "data/state/run_log.h"
#include "run/run_steps.h"
#include "salary/employment.h"

namespace ppto {

namespace {

bool SnapshotHas(std::string_view column) {
  for (const ColumnDesc& c : TableDefOf<PtmcRecord>().columns) {
    if (SameCode(c.name, column)) return true;
  }
  return false;
}

// The structure an employee ends the budget's window with: the snapshot
// takes the planned transfers dated inside the window, in date order.
void SnapshotTransfers(Session& s, RunState& rs) {
  Globals& g = s.glo;
  if (!rs.year) LoadYearFacts(s, rs, g.f_inicial, g.f_final);
  for (const auto& [employee, events] : rs.year->events) {
    for (const PtoeRecord& e : events) {
      if (PlannedEventOf(e) != PlannedEvent::kTransfer || !e.f_inicial.IsSet()) continue;
      if (e.f_inicial > g.f_final) continue;
      std::string set;
#define PPTO_SNAPSHOT_DIMENSION(member, column, dimension)                          \
  if (!e.member.Blank() && SnapshotHas(column)) {                                   \
    set += std::string(set.empty() ? "" : ", ") + column + " = " + FNSQLFMT(e.member.View()); \
  }
      PPTO_STRUCTURE_DIMENSIONS(PPTO_SNAPSHOT_DIMENSION)
#undef PPTO_SNAPSHOT_DIMENSION
      if (set.empty()) continue;
      rs.filtrado = "UPDATE PTMC SET " + set + " WHERE PTMC.PRESUPUESTO = " +
                    FNSQLFMT(g.convenio.View()) + " AND PTMC.EMPLEADO = " +
                    FNSQLFMT(e.empleado.View());
      if (!s.Send(s.ptmc, rs.filtrado)) {
        const DbError err = s.db().LastError();
        StopMessage(s, std::to_string(err.code) + " PTMC " + err.message + " " + rs.filtrado);
      }
    }
  }
}

}  // namespace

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
  SnapshotTransfers(s, rs);
}

}  // namespace ppto
