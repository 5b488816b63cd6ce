#include "report/change_count.h"

#include <cstdint>

#include "data/schema/tables.h"
#include "data/storage/database.h"

namespace ppto {

bool CountStoredChange(Database& db) {
  const int64_t updated = db.Execute("UPDATE PTOC SET CAMBIOS = PTOC.CAMBIOS + 1");
  if (updated < 0) return false;
  if (updated > 0) return true;
  // The first change of this database: two first writers at once each add
  // a row, and the sum the readers compare still grows with every change.
  PtocRecord first;
  first.cambios = 1;
  return db.Insert(Ref(first));
}

std::string_view StoredChangeCountSelect() {
  return "SELECT -1, CAST(COALESCE(SUM(PTOC.CAMBIOS), 0) AS TEXT) FROM PTOC";
}

}  // namespace ppto
