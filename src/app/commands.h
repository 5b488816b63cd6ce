// Every subcommand of `ppto`, from every host, in the order the help lists
// them.
#pragma once

#include "host/bridge_command.h"
#include "host/cli.h"
#include "host/report_commands.h"
#include "service/command_line.h"
#include "web/commands.h"

namespace ppto {

inline CommandRegistry PptoCommands() {
  CommandRegistry commands;
  commands.Add(&AddHostCommands);
  commands.Add(&AddUserCommands);
  commands.Add(&AddWebCommands);
  commands.Add(&AddScenarioCommand);
  commands.Add(&AddBridgeCommand);
  return commands;
}

}  // namespace ppto
