// The program `ppto`: the command line's own subcommands, the analyst's
// commands on a computed budget and the web workspace's, composed here so
// that no host includes another.
#include "app/commands.h"
#include "host/cli.h"

int main(int argc, char** argv) { return ppto::PptoMain(argc, argv, ppto::PptoCommands()); }
