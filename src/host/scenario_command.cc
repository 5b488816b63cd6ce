// `ppto scenario`: a new budget copied from another with other assumptions,
// run at once when asked.
#include <CLI/CLI.hpp>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "data/state/session.h"
#include "host/cli.h"
#include "host/commands.h"
#include "service/command_line.h"
#include "service/scenario.h"
#include "service/user_session.h"

namespace ppto {
namespace {

// Options as typed. The raise is optional so that leaving it out differs from asking for 0
// percent; positions, validity and the raise range stay text until ScenarioCommand parses them.
struct ScenarioArgs {
  std::string db;
  std::string from;
  std::string to;
  std::string description;
  std::optional<double> raise;
  std::vector<std::string> positions;
  std::vector<std::string> validity;
  std::string raise_range;
  bool force = false;
  bool run = false;
  int busy_timeout_ms = 5000;
};

// Parses all the arguments into a plan before it opens the database, so a malformed one is refused
// with nothing touched. The first error ends the command.
int ScenarioCommand(const ScenarioArgs& a, UserCommandContext& ctx) {
  ScenarioPlan plan;
  plan.from = a.from;
  plan.to = a.to;
  plan.description = a.description;
  plan.raise = a.raise;
  plan.force = a.force;
  std::string error;
  // Without the option the plan keeps the range it was built with.
  if (!a.raise_range.empty() && !ParseRaiseRange(a.raise_range, &plan, &error)) {
    return Refuse(ctx, error);
  }
  for (const std::string& p : a.positions) {
    // Declared inside the loop, so that nothing from one change carries over into the next.
    PositionChange change;
    if (!ParsePositionChange(p, &change, &error)) return Refuse(ctx, error);
    plan.positions.push_back(change);
  }
  for (const std::string& v : a.validity) {
    ValidityChange change;
    if (!ParseValidityChange(v, &change, &error)) return Refuse(ctx, error);
    plan.validity.push_back(change);
  }
  {
    // The session lives only in this block: it is closed before RunCommand opens the same database
    // with a connection of its own.
    std::unique_ptr<Session> s = OpenUserSession(a.db, false, a.busy_timeout_ms, &error);
    if (!s) return Refuse(ctx, error);
    ScenarioResult result;
    if (CreateScenario(*s, plan, &result, &error) != Refusal::kNone) {
      return Refuse(ctx, error);
    }
    *ctx.out << "budget " << a.to << " copied from " << a.from << ": " << result.items
             << " items, " << result.increments << " increments, " << result.restrictions
             << " restrictions, " << result.events << " planned events\n";
    // RunCommand also prints through stdio, so the flush puts this line out ahead of the run's
    // output.
    ctx.out->flush();
  }
  if (!a.run) return kExitOk;
  RunArgs run;
  run.db = a.db;
  run.request.budget = a.to;
  run.busy_timeout_ms = a.busy_timeout_ms;
  run.no = true;  // a new budget has nothing to overwrite: no question is expected
  // The run's status becomes the command's. Should a question come up after all, it is answered
  // No, and a declined run returns kExitEndedEarly.
  return RunCommand(run);
}

}  // namespace

// Only registers the options; the work happens in the callback once the command line is parsed.
// The options write into the fields of sc by address, so it lives on the heap and must last beyond
// this function.
void AddScenarioCommand(CLI::App& app, UserCommandContext& ctx) {
  const std::string db_help = "SQLite file or PostgreSQL URI";
  auto sc = std::make_shared<ScenarioArgs>();
  CLI::App* scenario = app.add_subcommand(
      "scenario", "A new budget copied from another with other assumptions (one transaction)");
  AddDbOption(scenario, &sc->db, db_help);
  scenario->add_option("--from", sc->from, "The budget to copy")
      ->required()
      ->type_name("CODE")
      ->check(CodeArgument(kBudgetCode));
  scenario->add_option("--to", sc->to, "The new budget's code")
      ->required()
      ->type_name("CODE")
      ->check(CodeArgument(kBudgetCode));
  scenario->add_option("--description", sc->description,
                       "The new budget's description (default: the source's, marked scenario)")
      ->type_name("TEXT");
  scenario->add_option("--raise", sc->raise,
                       "The general raise in percent (the factor of the general increments)")
      ->type_name("PERCENT");
  // Each use adds a string: two uses give two changes, parsed in the order typed.
  scenario->add_option("--positions", sc->positions,
                       "Head-count change of an office's open positions; repeatable")
      ->type_name("OFFICE=+N");
  scenario->add_option("--validity", sc->validity,
                       "New validity of an item of the source (either date may be left out)")
      ->type_name("ITEM=FIRST:LAST");
  AddRaiseRange(scenario, &sc->raise_range);
  scenario->add_flag("--force", sc->force, "Take a raise outside the plausible range as meant");
  scenario->add_flag("--run", sc->run, "Run the new budget once it is stored");
  AddBusyTimeout(scenario, &sc->busy_timeout_ms);
  scenario->footer(ExitStatusHelp(
      "bad arguments, a database that cannot be used, a source that is not there, a code that is "
      "taken, or a run that could not start or failed",
      true));
  // The lambda holds its own share of sc, which keeps the bound fields alive after this function
  // returns. ctx is captured by reference and must outlive the parsing.
  OnRun(scenario, ctx, [sc, &ctx] { return ScenarioCommand(*sc, ctx); });
}

}  // namespace ppto
