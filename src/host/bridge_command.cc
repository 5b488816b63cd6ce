/*
 * Turns the arguments of `ppto bridge` into a request, has the bridge built in a user session and
 * writes it in the chosen format. AddBridgeCommand ties each option to a field of one shared
 * BridgeArgs, which BridgeCommand reads when the callback given to OnRun is called. Checks that
 * need no database come first, then the session, the build and last the output, so a refusal at
 * one step never reaches the later ones.
 */
#include "host/bridge_command.h"

#include <CLI/CLI.hpp>
#include <memory>
#include <optional>
#include <string>

#include "data/state/session.h"
#include "service/bridge.h"
#include "service/formats.h"
#include "service/user_session.h"

namespace ppto {
namespace {

// The initial values of by and format double as the defaults printed in the help, which reads them
// while the options are added.
struct BridgeArgs {
  std::string db;
  std::string budget;
  std::string from;
  bool actual = false;
  std::string by = "concept";
  std::string format = "table";
  std::string output;
  int busy_timeout_ms = 5000;
};

int BridgeCommand(const BridgeArgs& a, UserCommandContext& ctx) {
  // The flag serves only this check and is not passed on: without --from, the request's from stays
  // blank whether or not --actual was given.
  if (a.actual && !a.from.empty()) {
    return Refuse(ctx, "--from and --actual name two starting points: give one");
  }
  std::string error;
  const std::optional<FormatInfo> format = FindFormat(Product::kBridge, a.format, &error);
  if (!format) return Refuse(ctx, error);
  if (format->file_only && a.output.empty()) {
    return Refuse(ctx, "--format " + std::string(format->name) + " writes a file: name it with -o FILE." +
                           std::string(format->name));
  }
  const std::optional<Dimension> by = ParseDimension(a.by);
  // Parsing alone is not enough: a dimension that parses but is none of these three is refused
  // like an unknown word.
  if (!by || (*by != Dimension::kConcept && *by != Dimension::kCostCenter &&
              *by != Dimension::kEmployee)) {
    return Refuse(ctx, "unknown --by '" + a.by + "' (concept, cost-center or employee)");
  }
  // The counterfactual runs write inside a transaction that is rolled back.
  std::unique_ptr<Session> s = OpenUserSession(a.db, false, a.busy_timeout_ms, &error);
  if (!s) return Refuse(ctx, error);
  BridgeRequest request;
  request.budget = a.budget;
  request.from = a.from;
  request.by = *by;
  Bridge bridge;
  // The exit status comes from the kind of refusal; what Refuse returns is dropped here.
  if (const Refusal why = BuildBridge(*s, request, &bridge, &error); why != Refusal::kNone) {
    Refuse(ctx, error);
    return ExitStatusOf(why);
  }
  Output output(a.output, ctx.out);
  if (!output.Open(&error)) return Refuse(ctx, error);
  // Close runs only after a successful write, and its failure is refused in the same way.
  if (!WriteBridgeAs(bridge, format->format, output.stream(), &error) || !output.Close(&error)) {
    return Refuse(ctx, error);
  }
  return kExitOk;
}

}  // namespace

void AddBridgeCommand(CLI::App& app, UserCommandContext& ctx) {
  // Shared with the callback because the options write through pointers into it during parsing,
  // after this function has returned.
  auto args = std::make_shared<BridgeArgs>();
  CLI::App* bridge = app.add_subcommand(
      "bridge",
      "From a starting point to a budget, step by step: counterfactual runs, rolled back");
  AddDbOption(bridge, &args->db, "SQLite file or PostgreSQL URI");
  bridge->add_option("--budget", args->budget, "The budget the walk ends at")
      ->required()
      ->type_name("CODE")
      ->check(CodeArgument(kBudgetCode));
  bridge->add_option("--from", args->from, "The budget the walk starts from, as stored")
      ->type_name("CODE")
      ->check(CodeArgument(kBudgetCode));
  bridge->add_flag("--actual", args->actual,
                   "Start from last year's pay (HPG), as compare --actual (the default)");
  bridge->add_option("--by", args->by,
                     "What the amounts are split by: concept, cost-center or employee (default: " +
                         args->by + ")")
      ->type_name("DIMENSION");
  bridge->add_option("--format", args->format,
                     "Output format: " + FormatNames(Product::kBridge) + " (default: " +
                         args->format + ")")
      ->type_name("FORMAT");
  bridge->add_option("-o,--output", args->output, "Output file (default: standard output)")
      ->type_name("FILE");
  AddBusyTimeout(bridge, &args->busy_timeout_ms);
  bridge->footer(ExitStatusHelp(
      "bad arguments, a database that cannot be used, a budget that is not there, or a "
      "counterfactual run that failed (nothing is changed in any case)",
      false));
  OnRun(bridge, ctx, [args, &ctx] { return BridgeCommand(*args, ctx); });
}

}  // namespace ppto
