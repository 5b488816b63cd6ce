/*
 * Decides whether the employee just fetched can take part in the run, from what the database
 * recorded as altered in that fetch.
 */
#include <string>

#include "data/state/run_log.h"
#include "data/state/session.h"
#include "run/run_steps.h"

namespace ppto {

bool FetchedEmployeeHolds(Session& s, bool report) {
  const AlteredText& altered = s.db().LastFetchAltered();
  static const int kCode = TableDefOf<EmpRecord>().ColumnIndex("EMPLEADO");
  // An alteration recorded for another column leaves the code intact, so the employee stays in.
  if (!altered.any() || altered.column != kCode) return true;
  if (report) {
    LogLine(s, " Employee '" + ShownInCp1252(altered.stored) + "' left out of the run: its code " +
                   std::string(FaultText(altered.fault)) + " in EMP.EMPLEADO, so the run would "
                   "read it as '" + s.emp.empleado.Str() +
                   "', another code; correct it in EMP and in the tables that name it");
  }
  return false;
}

}  // namespace ppto
