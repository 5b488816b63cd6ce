// Structure restrictions: an item limited to one place of the organisation
// applies only to the employees (or the office) that sit there.
#include <string_view>

#include "data/library.h"
#include "data/text.h"
#include "items/items.h"

namespace ppto {

namespace {

struct Dimension {
  std::string_view name;
  // Null for the dimensions that are recognised but restrict nobody.
  std::string_view (*item_value)(const PtoiRecord&);
  std::string_view (*employee_value)(const EmpRecord&);
};

// The names a restriction row may carry, tested in this order.
constexpr Dimension kDimensions[] = {
    {"AREA", [](const PtoiRecord& r) { return r.area.View(); },
     [](const EmpRecord& e) { return e.area.View(); }},
    {"CCOSTO", [](const PtoiRecord& r) { return r.ccosto.View(); },
     [](const EmpRecord& e) { return e.ccosto.View(); }},
    {"DEPTO", [](const PtoiRecord& r) { return r.dpto.View(); },
     [](const EmpRecord& e) { return e.dpto.View(); }},
    {"GRUPO", [](const PtoiRecord& r) { return r.grupo.View(); },
     [](const EmpRecord& e) { return e.grupo.View(); }},
    {"SUBGRUPO", [](const PtoiRecord& r) { return r.subgrupo.View(); },
     [](const EmpRecord& e) { return e.subgrupo.View(); }},
    {"SECCION", [](const PtoiRecord& r) { return r.seccion.View(); },
     [](const EmpRecord& e) { return e.seccion.View(); }},
    {"UBICACION", [](const PtoiRecord& r) { return r.ubicacion.View(); },
     [](const EmpRecord& e) { return e.ubicacion.View(); }},
    {"Nivel", [](const PtoiRecord& r) { return r.nivel.View(); },
     [](const EmpRecord& e) { return e.nivel.View(); }},
    {"Division", [](const PtoiRecord& r) { return r.division.View(); },
     [](const EmpRecord& e) { return e.division.View(); }},
    {"Subdivision", [](const PtoiRecord& r) { return r.subdivision.View(); },
     [](const EmpRecord& e) { return e.subdivision.View(); }},
    {"Proyecto", [](const PtoiRecord& r) { return r.proyecto.View(); },
     [](const EmpRecord& e) { return e.proyecto.View(); }},
    {"OFICIO", [](const PtoiRecord& r) { return r.oficio.View(); },
     [](const EmpRecord& e) { return e.oficio.View(); }},
    {"Sucursal", [](const PtoiRecord& r) { return r.suc_cia.View(); },
     [](const EmpRecord& e) { return e.suc_cia.View(); }},
    {"RelacionSindical", [](const PtoiRecord& r) { return r.rel_sindical.View(); },
     [](const EmpRecord& e) { return e.rel_sindical.View(); }},
    {"RelacionLaboral", [](const PtoiRecord& r) { return r.rel_laboral.View(); },
     [](const EmpRecord& e) { return e.rel_laboral.View(); }},
    {"ContratoTrabajo", [](const PtoiRecord& r) { return r.tp_contr.View(); },
     [](const EmpRecord& e) { return e.tp_contr.View(); }},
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
