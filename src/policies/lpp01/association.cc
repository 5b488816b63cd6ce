// Kind "ASC": association dues from the employee's membership row, a share of
// the salary or a fixed value, optionally plus a salary; the fixed parts are
// raised by the rate, and everything by the factor.
#include "data/state/session.h"
#include "policies/lpp01/settings.h"
#include "policies/lpp01/steps.h"
#include "policies/lpp01/traces.h"

namespace ppto {

Flow AssociationStep(Lpp01Call& c) {
  Session& s = c.s;
  c.w.w_vlr_liq = 0;
  c.tbc.aseasociacion = c.Var("Pto:Asociacion");
  if (c.tbc.aseasociacion.Blank()) return Flow::kGoOn;
  c.tbc.cptasociacion = c.Var("Pto:CptAsociacion");
  if (c.tbc.cptasociacion.Blank()) return Flow::kGoOn;

  s.ase.Clear();
  s.ase.empleado = s.emp.empleado.Trimmed();
  s.ase.concepto = c.tbc.cptasociacion.Trimmed();
  s.ase.asociacion = c.tbc.aseasociacion.Trimmed();
  if (!s.Get(s.ase, "ASELLAVE").found()) {
    TraceD1(c);
    return Flow::kGoOn;
  }

  c.tbc.tipobaseasoc = c.Var("Pto:TipoBaseAsoc");
  // The part of the base taken from the policy's salary, which already holds
  // the segment's (or the item's) increment: the rate is not applied to it a
  // second time. Fixed values and the basic salary are raised by the rate.
  double raised = 0;
  if (s.ase.porcent > 0) {
    // A percentage membership pays that share of the monthly salary.
    c.w.wbaseasoc = c.w.w_sala_act * s.ase.porcent / 100;
    raised = c.w.wbaseasoc;
  } else if (SameCode(c.tbc.tipobaseasoc.View(), "M")) {
    c.w.wbaseasoc = s.ase.vr_fijo;
  } else {
    // A fixed value per pay period, turned into a monthly one.
    const double period_hours = s.tnm.dias_periodo * s.tnm.horas_dia;
    if (period_hours == 0) {
      c.NotComputed("TNM:DIAS_PERIODO o TNM:HORAS_DIA en Cero en Asociacion");
      return Flow::kEnd;
    }
    c.w.wbaseasoc = s.ase.vr_fijo * s.tnm.horas_mes / period_hours;
  }
  TraceD2(c);

  c.tbc.sumbasasoc = c.Var("Pto:SumBasAsoc");
  if (SameCode(c.tbc.sumbasasoc.View(), "B")) {
    c.w.wbaseasoc = c.w.wbaseasoc + s.glo.basicomesppto;
  } else if (SameCode(c.tbc.sumbasasoc.View(), "S")) {
    c.w.wbaseasoc = c.w.wbaseasoc + c.w.w_sala_act;
    raised += c.w.w_sala_act;
  }
  c.w.w_vlr_liq =
      ((c.w.wbaseasoc - raised) * (1 + s.glo.tasa / 100) + raised) * c.tbc.factora;
  TraceD3(c);
  return Flow::kGoOn;
}

}  // namespace ppto
