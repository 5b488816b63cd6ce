// Hands an item to the policy its code names.
#include <string>

#include "data/run_log.h"
#include "data/text.h"
#include "items/item_steps.h"
#include "policies/lpp01/lpp01.h"
#include "policies/lpp02/lpp02.h"

namespace ppto {

void DispatchPolicy(Session& s, const QptoiEntry& item) {
  const std::string code = Upper(item.politica.Trimmed());
  if (code == "LPP01") {
    LiquidaLPP01(s);
  } else if (code == "LPP02") {
    LiquidaLPP02(s);
  } else {
    LogLine(s, "Politica de Generacion de PRESUPUESTOs " + item.politica.Str() +
                   " No encontrada Liquidacion Concepto " +
                   std::string(s.glo.tab_c.concepto.View()));
  }
}

}  // namespace ppto
