// `ppto bridge`: the steps from a starting point (another budget, or last
// year's pay) to a budget, each the change between two counterfactual runs
// rolled back, adding up exactly to the difference.
#pragma once

#include "service/command_line.h"

namespace ppto {

// Adds the subcommand bridge.
void AddBridgeCommand(CLI::App& app, UserCommandContext& ctx);

}  // namespace ppto
