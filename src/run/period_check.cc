// The budget's validity window must hold at least one period of the calendar
// the budget uses, or nothing computed could be spread over periods.
#include "data/state/library.h"
#include "run/kriva.h"

namespace ppto {
namespace {

// A period counts when it starts inside the window; one that began before the
// window and runs into it does not.
bool PeriodCounts(Day start, Day end, Day wi, Day wf) {
  return !(start > wf) && !(end < wi) && !(start < wi);
}

template <class R>
void CountFirstPeriod(Session& s, RunState& rs, R& rec) {
  SendFiltrado(s, rs, rec);
  while (s.Fetch(rec)) {
    if (PeriodCounts(rec.f_inicial, rec.f_final, s.glo.f_inicial, s.glo.f_final)) {
      ++rs.period_count;
      return;
    }
  }
}

}  // namespace

void PeriodCheck(Session& s, RunState& rs) {
  if (SameCode(s.pto.calendario.View(), "P")) {
    rs.filtrado =
        "Select * from CPR  ORDER BY CPR.TIPO_NOM,CPR.CLASE_NOM,CPR.ANO,CPR.MES,CPR.PERIODO";
    CountFirstPeriod(s, rs, s.cpr);
  } else {
    rs.filtrado = "SELECT * from CPC  WHERE  CPC.COMPANIA = " + FNSQLFMT(s.glo.ciausr.View()) +
                  " ORDER BY CPC.ANO,CPC.MES";
    CountFirstPeriod(s, rs, s.cpc);
  }
}

}  // namespace ppto
