// Hands an item to the policy its code names.
#include <string>

#include "data/state/run_log.h"
#include "data/values/text.h"
#include "items/item_steps.h"
#include "policies/policy_call.h"

namespace ppto {

void DispatchPolicy(Session& s, const QptoiEntry& item) {
  if (const PolicyEntry* policy = FindPolicy(item.politica.View())) {
    policy->run(s);
  } else {
    LogLine(s, "Politica de Generacion de PRESUPUESTOs " + item.politica.Str() +
                   " No encontrada Liquidacion Concepto " +
                   std::string(s.glo.tab_c.concepto.View()));
  }
}

}  // namespace ppto
