/*
 * Builds the options, checks and help texts that subcommands share, on top of CLI11. Options write
 * through the caller's pointers during the parse, so those targets must still exist then. A check
 * answers with an empty string to accept a value, or with the reason for refusing it. Commands run
 * inside the parse as callbacks and leave their status in the context.
 */
#include "service/command_line.h"

#include <CLI/CLI.hpp>
#include <charconv>
#include <cstdio>
#include <system_error>

#include "service/exit_codes.h"

namespace ppto {

// A maximum of INT32_MAX or more is left out of the words but still enforced.
CLI::Validator WholeNumber(int64_t min, int64_t max) {
  // CLI11's own range checks print their bounds as doubles with six
  // decimals (and the largest double in full): the words here are the ones
  // a user would use.
  const std::string wanted = max >= INT32_MAX
                                 ? "a whole number of at least " + std::to_string(min)
                                 : "a whole number from " + std::to_string(min) + " to " +
                                       std::to_string(max);
  // Captured by value, since the check runs long after this function has returned.
  return CLI::Validator(
      [min, max, wanted](std::string& text) -> std::string {
        int64_t n = 0;
        const char* end = text.data() + text.size();
        const auto [ptr, ec] = std::from_chars(text.data(), end, n);
        // Parsing stops at the first character that is no digit, so "12x" leaves ptr before the
        // end and is refused. A number too large for 64 bits sets ec.
        if (text.empty() || ec != std::errc() || ptr != end || n < min || n > max) {
          return text + " is not " + wanted;
        }
        return "";
      },
      "");
}

CLI::Validator CodeArgument(CodeKind kind) {
  return CLI::Validator([kind](std::string& text) { return CodeProblem(text, kind); }, "");
}

CLI::Option* AddDbOption(CLI::App* sub, std::string* db, const std::string& what, bool required) {
  CLI::Option* o = sub->add_option("--db", *db, what)->type_name("PATH|URI");
  if (required) o->required();
  return o;
}

CLI::Option* AddBusyTimeout(CLI::App* sub, int* ms, bool zero_waits_forever) {
  // The default is read from *ms now, so it must be set before this call: 5000 shows as "5000 ms",
  // -1 as words.
  std::string fallback =
      *ms < 0 ? std::string("as long as it takes") : std::to_string(*ms) + " ms";
  if (zero_waits_forever) fallback += "; 0: as long as it takes";
  return sub
      ->add_option("--busy-timeout", *ms,
                   "Milliseconds to wait for another process writing to the database (default: " +
                       fallback + ")")
      ->type_name("MS")
      ->check(WholeNumber(0));
}

std::string ExitStatusHelp(const std::string& two, bool runs) {
  std::string text = "Exit status:\n  " + std::to_string(kExitOk) + "  done\n  " +
                     std::to_string(kExitUsage) + "  " + two + "\n";
  if (runs) {
    text += "  " + std::to_string(kExitEndedEarly) +
            "  the run ended early: its question was answered No, or the validity window "
            "holds no period\n  " +
            std::to_string(kExitAborted) + "  the run was ended at a stop message and rolled back\n";
  }
  text.pop_back();  // the help adds the last line break itself
  return text;
}

void OnRun(CLI::App* sub, UserCommandContext& ctx, std::function<int()> command) {
  // The context is held by reference and must outlive the parse, while the command is moved into
  // the callback.
  sub->callback([&ctx, command = std::move(command)] {
    ctx.ran = true;
    ctx.exit_code = command();
  });
}

void AddRaiseRange(CLI::App* command, std::string* range) {
  // Only stores the text; MIN:MAX is not parsed here.
  command->add_option("--raise-range", *range,
                      "The plausible general raise in percent (default -50:100); a scenario's "
                      "raise outside it is refused unless forced")
      ->type_name("MIN:MAX");
}

// The reason is an argument, not the format, so a percent sign in it prints unchanged.
void PrintReason(const std::string& reason) { std::fprintf(stderr, "ppto: %s\n", reason.c_str()); }

}  // namespace ppto
