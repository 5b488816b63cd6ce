// Placeholder until policy LPP01 lands.
#include "policies/lpp01/lpp01.h"

namespace ppto {
void LiquidaLPP01(Session&) {}
}  // namespace ppto
