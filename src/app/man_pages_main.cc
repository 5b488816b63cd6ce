// Writes the manual pages into a folder at build time: ppto.1 from
// `ppto --help` and ppto-COMMAND.1 from `ppto help COMMAND` for each command
// the help lists. Usage: ppto_man_pages FOLDER
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "app/commands.h"
#include "host/cli.h"
#include "host/man_page.h"

namespace {

// What `ppto ARGS` prints on standard output, or nothing when it fails.
bool HelpText(std::vector<std::string> args, std::string* text) {
  args.insert(args.begin(), "ppto");
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  std::ostringstream captured;
  std::streambuf* const saved = std::cout.rdbuf(captured.rdbuf());
  const int status = ppto::PptoMain(static_cast<int>(argv.size()), argv.data(), ppto::PptoCommands());
  std::cout.rdbuf(saved);
  *text = captured.str();
  return status == 0 && !text->empty();
}

bool Write(const std::filesystem::path& file, const std::string& page) {
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out << page;
  out.close();
  if (!out) std::cerr << "ppto_man_pages: cannot write " << file.string() << "\n";
  return static_cast<bool>(out);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: ppto_man_pages FOLDER\n";
    return 2;
  }
  const std::filesystem::path folder = argv[1];
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  // A command that no longer exists must not leave its page behind.
  for (const auto& f : std::filesystem::directory_iterator(folder, ec)) {
    if (f.path().extension() == ".1") std::filesystem::remove(f.path(), ec);
  }
  const std::string version = std::string("ppto ") + PPTO_VERSION;
  const std::string more =
      "The user guide, the table reference and the engine's promises are docs/user-guide.md, "
      "docs/tables.md and docs/promises.md in share/doc/ppto under the installation prefix "
      "(/usr/share/doc/ppto from the Debian package).";

  std::string top;
  if (!HelpText({"--help"}, &top)) {
    std::cerr << "ppto_man_pages: ppto --help printed nothing\n";
    return 1;
  }
  const std::vector<std::string> commands = ppto::CommandsOfHelp(top, ppto::kHelpColumn);
  if (commands.empty()) {
    std::cerr << "ppto_man_pages: ppto --help lists no command\n";
    return 1;
  }
  if (!Write(folder / "ppto.1",
             ppto::ManPageFromHelp(top, {"ppto", version, {}, more}, ppto::kHelpColumn))) {
    return 1;
  }
  for (const std::string& command : commands) {
    std::string help;
    if (!HelpText({"help", command}, &help)) {
      std::cerr << "ppto_man_pages: ppto help " << command << " failed\n";
      return 1;
    }
    const std::string page = "ppto-" + command;
    if (!Write(folder / (page + ".1"),
               ppto::ManPageFromHelp(help, {page, version, {"ppto"}, more}, ppto::kHelpColumn))) {
      return 1;
    }
  }
  return 0;
}
