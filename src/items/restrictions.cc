// Structure restrictions: an item limited to one place of the organisation
// applies only to the employees (or the office) that sit there.
#include <string_view>

#include "data/state/library.h"
#include "data/values/text.h"
#include "items/items.h"

namespace ppto {

namespace {

struct Dimension {
  std::string_view name;
  // Null for the dimensions that are recognised but restrict nobody.
  std::string_view (*item_value)(const PtoiRecord&);
  std::string_view (*employee_value)(const EmpRecord&);
};

// The names a restriction row may carry (no two alike, so the order they are
// tested in does not matter).
constexpr Dimension kDimensions[] = {
#define PPTO_DIMENSION(member, column, dimension)                   \
  {dimension, [](const PtoiRecord& r) { return r.member.View(); }, \
   [](const EmpRecord& e) { return e.member.View(); }},
    PPTO_STRUCTURE_DIMENSIONS(PPTO_DIMENSION)
#undef PPTO_DIMENSION
    // The item row carries no payroll type, payroll class or employee class, so
    // there is nothing to hold the employee's against: such rows restrict nobody.
    {"TipoNomina", nullptr, nullptr},
    {"ClaseNomina", nullptr, nullptr},
    {"ClaseEmpleado", nullptr, nullptr},
};

// One PTIR row: excludes the item when the employee's value of the named
// dimension differs from the item's. Values are compared with their letter case.
void ApplyRestriction(Session& s, RunState& rs) {
  for (const Dimension& d : kDimensions) {
    if (!SameCode(s.ptir.dimension.View(), d.name)) continue;
    if (d.item_value != nullptr && !SameText(d.item_value(s.ptoi), d.employee_value(s.emp))) {
      rs.excluded = 1;
    }
    return;
  }
}

}  // namespace

void CheckRestrictions(Session& s, RunState& rs, const QptoiEntry& item) {
  rs.excluded = 0;
  if (item.restringe.Blank()) return;
  rs.filtrado = "SELECT * FROM PTIR WHERE PTIR.CNSPTIP = " + FNSQLFMT(s.ptoi.cnsptip.View());
  SendFiltrado(s, rs, s.ptir);
  // Every row is applied, also once the item is already excluded.
  while (s.Fetch(s.ptir)) ApplyRestriction(s, rs);
}

}  // namespace ppto
