// Manual pages made from the text `ppto --help` and `ppto help COMMAND`
// print, so that the installed pages say what the program says and cannot
// drift from it.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace ppto {

struct ManPageNames {
  std::string page;     // "ppto" or "ppto-run": the page's name, also its file name
  std::string version;  // "ppto 0.1.0", shown in the page's footer
  // Pages named at the end, e.g. {"ppto"}; the top page names its commands'
  // pages in its list of commands.
  std::vector<std::string> see_also;
  std::string more;  // a last paragraph for SEE ALSO (blank: none)
};

// Returns a man(7) page for the help text `help`, as CLI11 lays it out with
// option names in a column `column` characters wide: the description line,
// "Usage: ...", then sections headed "Positionals:", "Options:",
// "Subcommands:" and, from the footer, "Exit status:" (lines "  CODE  what");
// other footer lines become paragraphs of the description. A subcommand's
// entry refers to its page, "ppto-NAME(1)".
std::string ManPageFromHelp(const std::string& help, const ManPageNames& names, std::size_t column);

// Returns the names of the entries of the "Subcommands:" section of `help`,
// in order.
std::vector<std::string> CommandsOfHelp(const std::string& help, std::size_t column);

}  // namespace ppto
