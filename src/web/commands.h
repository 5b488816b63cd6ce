// The web workspace's commands: `ppto serve`, `ppto user add|remove|list` and
// `ppto scenario`. Registered on the host's command line like the report
// commands; they run as callbacks while it parses and leave their status in
// the context.
#pragma once

#include "service/command_line.h"

namespace ppto {

void AddWebCommands(CLI::App& app, UserCommandContext& ctx);

}  // namespace ppto
