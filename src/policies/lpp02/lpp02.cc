// Placeholder until policy LPP02 lands.
#include "policies/lpp02/lpp02.h"

namespace ppto {
void LiquidaLPP02(Session&) {}
}  // namespace ppto
