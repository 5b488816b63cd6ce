// Placeholder until the ledger lands.
#include "ledger/ledger.h"

namespace ppto {
void GrabaPtom(Session&, std::string_view) {}
double BasePtom(Session&, std::string_view, uint8_t) { return 0; }
}  // namespace ppto
