// Item evaluation: one walk over the budget's items for one salary segment of
// the EMP employee (concept items) or for the offices (office items).
#include <algorithm>
#include <cstdint>
#include <string>

#include "data/state/run_context.h"
#include "data/state/run_log.h"
#include "data/values/text.h"
#include "items/item_steps.h"
#include "items/items.h"

namespace ppto {

std::string ConceptVar(Session& s, std::string_view name) {
  return s.lib().VarCptGen(s, name, "No", "No", s.glo.tab_c.concepto.View());
}

namespace {

// The fields every item trace line carries after its caption.
std::string ItemTraceFields(const Session& s, const QptoiEntry& item) {
  return std::string(s.glo.tab_c.concepto.View()) + " Para Empleado " + s.emp.empleado.Str() +
         " POLITICA " + item.politica.Str() + " glo:TP_ITEM " + s.glo.tp_item.Str() +
         " pRESUPUESTO " + std::string(s.glo.convenio.View());
}

// Employee grouping of the concept (concept items). False when the concept is
// not computed for this employee.
bool PassesEmployeeGrouping(Session& s, RunState& rs) {
  Globals& g = s.glo;
  rs.tbc_mnjagrupemp = ConceptVar(s, "PTO:MnjAgrupEmp");
  if (SameCode(rs.tbc_mnjagrupemp.View(), "S")) {
    rs.tbc_agrupemp = ConceptVar(s, "PTO:AgrupEmp");
    if (rs.tbc_debug) LogLine(s, "Tbc:AgrupEmp " + std::string(rs.tbc_agrupemp.View()));
    if (rs.tbc_agrupemp.Blank()) {
      if (rs.tbc_debug) {
        LogLine(s, " Concepto no Liquidado  por Agrupacion " + std::string(rs.tbc_agrupemp.View()));
      }
      return false;
    }
  } else if (SameCode(rs.tbc_mnjagrupemp.View(), "O")) {
    s.ogr.Clear();
    s.ogr.empleado = s.emp.empleado.View();
    s.ogr.grupo_agrup = g.tab_c.grupo_agrup.View();
    if (!s.Get(s.ogr, "OGRLLAVE").found()) return false;
    // The keyed read ignores letter case; the value the employee holds must
    // match as it stands.
    if (!SameText(s.ogr.valor_agrup.View(), g.tab_c.valor_agrup.View())) return false;
  }
  return true;
}

// Office items: the office must exist and have a salary. Leaves the substitute
// employee in the EMP buffer and the office salary in GLO:W_SALA_ACT.
bool PrepareOffice(Session& s, RunState& rs) {
  s.ofi.Clear();
  s.ofi.oficio = s.ptoi.item.View();
  if (!s.Get(s.ofi, "OFILLAVE").found()) {
    LogLine(s, " Oficio No encontrado " + s.ptoi.item.Str());
    return false;
  }
  BuildOfficeEmployee(s);
  OfficeSalary(s, rs);
  if (!(s.glo.w_sala_act > 0)) {
    LogLine(s, " Salario no encontrado para el oficio " + s.ptoi.item.Str());
    return false;
  }
  s.glo.cvrxoficio = ConceptVar(s, "PTO:MnjCvrxOfi");
  return true;
}

// The salary the policy budgets with; the salary to put back afterwards is
// kept in LOC:SALMESACT / LOC:SALHRSACT.
void SalaryForItem(Session& s, RunState& rs, const QptoiEntry& item, bool office_item) {
  Globals& g = s.glo;
  if (office_item) {
    rs.salmesact = g.w_sala_act;
    g.basicomesppto = g.w_sala_act;
    rs.salhrsact = g.w_salh_act;
    ItemIncrement(s, rs, item, true);
    return;
  }
  const QempEntry& seg = rs.qemp_current;
  rs.salmesact = seg.w_sala_act;
  g.basicomesppto = seg.w_sala_act;
  rs.salhrsact = seg.w_salh_act;
  if (SameCode(seg.rango.View(), "P")) {
    // The segment's own increase is already in its increased salary; the
    // item's increment row is not used. Its rate and currency are the ones the
    // policies and the ledger rows must see, not whatever an earlier item left.
    g.w_sala_act = seg.incrementomes;
    g.w_salh_act = seg.incrementohrs;
    g.tasa = seg.tasa;
    g.moneda = seg.moneda.View();
  } else {
    g.w_sala_act = seg.w_sala_act;
    g.w_salh_act = seg.w_salh_act;
    ItemIncrement(s, rs, item, false);
  }
}

// One item, from the item row to the salary put back. Returning early skips
// the item.
void EvaluateItem(Session& s, RunState& rs, const QptoiEntry& item, bool office_pass) {
  Globals& g = s.glo;
  if (item.politica.Blank()) return;

  s.ptoi.Clear();
  s.ptoi.codigo = item.codigo.Trimmed();
  if (!s.Get(s.ptoi, "PTOILLAVE").found()) return;
  if (!SameCode(s.ptoi.tp_item.View(), g.tp_item.View())) return;
  // A one-office run computes only that office's items.
  if (RunKindOf(g) == RunKind::kOneOffice && !SameCode(s.ptoi.item.View(), g.e_d.View())) {
    return;
  }

  g.tab_c.concepto = item.concepto.View();
  s.cpt.Clear();
  s.cpt.concepto = g.tab_c.concepto.Trimmed();
  if (!s.Get(s.cpt, "CPTLLAVE").found()) return;
  g.tab_c.grupo_agrup = s.cpt.grupo_agrup.View();
  g.tab_c.valor_agrup = s.cpt.valor_agrup.View();

  g.w_vlr_liq = 0;
  g.w_vlr_aso = 0;
  g.w_hrs_liq = 0;
  g.w_nvp_est.Clear();
  g.tbw1.Clear();
  g.tbw2.Clear();
  g.cvrxoficio = "N";

  if (office_pass) {
    if (!PrepareOffice(s, rs)) return;
  } else {
    if (!PassesEmployeeGrouping(s, rs)) return;
    g.f_inicial = rs.qemp_current.fii;
    g.f_final = rs.qemp_current.ffi;
  }

  // The lines from here to the end of the item are the concept's.
  struct ConceptScope {
    Session& s;
    ~ConceptScope() { s.trace_concept.clear(); }
  } scope{s};
  s.trace_concept = std::string(g.tab_c.concepto.Trimmed());
  if (rs.tbc_debug) LogLine(s, "---Inicia Liquidacion del Concepto " + ItemTraceFields(s, item));
  CheckRestrictions(s, rs, item);
  if (rs.excluded != 0) return;
  if (rs.tbc_debug) LogLine(s, " Despues de Estructura " + ItemTraceFields(s, item));

  SalaryForItem(s, rs, item, office_pass);
  s.employment.ledger_base = false;
  DispatchPolicy(s, item);
  if (rs.tbc_debug) {
    LogLine(s, "---Fin Liquidacion del Concepto " + std::string(g.tab_c.concepto.View()) +
                   " Para Empleado " + s.emp.empleado.Str() + " POLITICA " + item.politica.Str());
  }
  // Whatever the policy did to the working salary, the next item starts from
  // the segment's (or the office's).
  g.w_sala_act = rs.salmesact;
  g.w_salh_act = rs.salhrsact;
}

}  // namespace

void ItemPass(Session& s, RunState& rs) {
  Globals& g = s.glo;
  // The item traces follow the policies' switch.
  rs.tbc_debug = g.mdldebug;
  g.valor_a = 0;
  const bool office_pass = ItemKindOf(g) == ItemKind::kOffices;
  const int64_t divisor = static_cast<int64_t>(g.qptoi.size()) * rs.emp_table_size;
  // The host sets GLO:N_CPT to the length of the list; never walk past it.
  const int64_t count = std::min<int64_t>(g.n_cpt, static_cast<int64_t>(g.qptoi.size()));
  int64_t examined = 0;
  for (int64_t pos = 0; pos < count; ++pos) {
    // A copy: the entry must stay as read whatever the policy does to the list.
    const QptoiEntry item = g.qptoi[static_cast<std::size_t>(pos)];
    YieldStep(s, rs);
    g.dsccpt = item.descripcion.View();
    ++examined;
    g.regcpt = divisor > 0 ? static_cast<int32_t>(examined * 1000 / divisor) : 0;
    g.hrafnl = s.clock().Now().time;
    g.hrattl = g.hrafnl - g.hraini;
    s.ui().Refresh(s);
    EvaluateItem(s, rs, item, office_pass);
  }
}

}  // namespace ppto
