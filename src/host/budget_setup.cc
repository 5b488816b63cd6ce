// Placeholder until the host lands.
#include "host/budget_setup.h"

namespace ppto {
bool LoadBudget(Session&, std::string_view, std::string* error) {
  if (error) *error = "not built yet";
  return false;
}
}  // namespace ppto
