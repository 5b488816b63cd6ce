// Placeholder until item evaluation lands.
#include "items/items.h"

namespace ppto {
void ItemPass(Session&, RunState&) {}
void CheckRestrictions(Session&, RunState& rs, const QptoiEntry&) { rs.excluded = 0; }
}  // namespace ppto
