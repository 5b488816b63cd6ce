#include "data/schema/prs.h"

#include <cstring>

namespace ppto {

void ClearPrs(PrsRecord& prs) {
  // Zero bytes are 0 for the whole numbers, the bytes and the reals alike.
  std::memset(&prs, 0, sizeof prs);
  SetPrsText(prs.cptpag, "");
  SetPrsText(prs.tipo_sal, "");
  SetPrsText(prs.agrup_cpt_ba, "");
  SetPrsText(prs.agrup_cpt_bh, "");
  SetPrsText(prs.tipcld, "");
  SetPrsText(prs.tipdmenos, "");
  SetPrsText(prs.agrup_cpt_bsv, "");
  SetPrsText(prs.tipproy, "");
  SetPrsText(prs.agrup_cpt_pry, "");
  SetPrsText(prs.clasesal, "");
  SetPrsText(prs.ext_agrup, "");
  SetPrsText(prs.ext_aplic, "");
  SetPrsText(prs.ext_fte, "");
  SetPrsText(prs.tipo_prom, "");
  SetPrsText(prs.tipporexc, "");
}

}  // namespace ppto
