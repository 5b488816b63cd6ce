// Kind "ESE": only employees registered for the concept's social-security
// service with its entity are computed.
#include "data/state/session.h"
#include "policies/lpp01/settings.h"
#include "policies/lpp01/steps.h"

namespace ppto {

bool EseEligible(Lpp01Call& c) {
  Session& s = c.s;
  c.tbc.essepr = c.Var("PTO:EssEpr", 1);
  if (c.tbc.essepr.Blank()) return false;
  c.tbc.esssrv = c.Var("PTO:EssSrv", 1);
  if (c.tbc.esssrv.Blank()) return false;

  s.ese.Clear();
  s.ese.empleado = s.emp.cod_ese.Trimmed();
  s.ese.servicio = c.tbc.esssrv.Trimmed();
  if (!s.Get(s.ese, "ESELLAVE").found()) return false;
  if (SameCode(s.ese.entidad.View(), c.tbc.essepr.View())) c.w.service_match = 1;
  return c.w.service_match == 1;
}

}  // namespace ppto
