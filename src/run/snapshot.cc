// The budget's structure snapshot: every active employee's organisational
// structure at the time of the run, whatever the kind of run.
#include <string>

#include "data/library.h"
#include "data/run_log.h"
#include "run/run_steps.h"

namespace ppto {

void RebuildSnapshot(Session& s, RunState& rs) {
  Globals& g = s.glo;
  s.ptmc.Clear();

  rs.filtrado = " DELETE FROM PTMC  WHERE  PRESUPUESTO = " + FNSQLFMT(g.convenio.View());
  s.Send(s.ptmc, rs.filtrado);
  if (s.db().LastError().code != 0) {
    const DbError err = s.db().LastError();
    StopMessage(s, std::to_string(err.code) + " PTMC " + err.message);
  }

  // No target column list: PTMC's columns are declared in this order.
  rs.filtrado = "INSERT INTO PTMC SELECT EMPLEADO, " + FNSQLFMT(g.convenio.View()) +
                ",AREA,OFICIO,TIPO_NOM,CLASE_NOM,REL_LABORAL," +
                "REL_SINDICAL,GRUPO,SUBGRUPO,DPTO,CCOSTO,TP_CONTR,NIVEL,SECCION,CLASE_EMP,DIVISION,"
                "SUBDIVISION," +
                "PROYECTO,PRODUCTO,CDGCIA " + "FROM EMP WHERE EMP.ESTADO = " + FNSQLFMT("");
  s.Send(s.ptmc, rs.filtrado);
  if (s.db().LastError().code != 0) {
    const DbError err = s.db().LastError();
    s.ui().SetClipboard(rs.filtrado);
    StopMessage(s, std::to_string(err.code) + " PTMC " + err.message + " " + rs.filtrado);
  }
}

}  // namespace ppto
