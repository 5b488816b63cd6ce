/*
 * Defines the command line of `ppto`: its own subcommands, the help command and the path from
 * arguments to an exit status. Each Add function declares one subcommand, lets CLI11 write the
 * parsed values into a shared argument object, and leaves a callback with OnRun that passes this
 * object to the command's function. PptoMain registers everything, parses once and then looks at
 * the UserCommandContext to see whether a command ran. Registration must be complete before
 * parsing, and the context must live until its exit code has been read.
 */
#include "host/cli.h"

#include <CLI/CLI.hpp>
#include <iostream>
#include <memory>
#include <string>

#include "service/command_line.h"
#include "host/commands.h"

#ifndef PPTO_VERSION
#error "PPTO_VERSION comes from the project version in CMakeLists.txt"
#endif

namespace ppto {
namespace {

constexpr const char* kDbFile = "SQLite file or PostgreSQL URI";
// Used by init, sample and demo; the commands that read or compute an existing budget use kDbFile.
constexpr const char* kDbCreated = "SQLite file (created when missing) or PostgreSQL URI";

// The subcommand `name` of `app`, or nullptr.
CLI::App* FindCommand(CLI::App& app, const std::string& name) {
  // The empty filter makes CLI11 return every subcommand. Without an argument it would return only
  // those found on the parsed command line, and a help topic would not be among them.
  for (CLI::App* sub : app.get_subcommands({})) {
    if (sub->get_name() == name) return sub;
  }
  return nullptr;
}

// The two values live on the heap because the option pointers and the callback use them after this
// function has returned. The callback copies the shared pointers, which keeps the values alive as
// long as the subcommand can run.
void AddInit(CLI::App& app, UserCommandContext& ctx) {
  auto init_db = std::make_shared<std::string>();
  auto init_busy = std::make_shared<int>(5000);
  CLI::App* init = app.add_subcommand("init", "Create every table the engine uses (idempotent)");
  AddDbOption(init, init_db.get(), kDbCreated);
  AddBusyTimeout(init, init_busy.get());
  init->footer(ExitStatusHelp("bad arguments, or a database that cannot be used", false));
  OnRun(init, ctx, [init_db, init_busy] { return InitCommand(*init_db, *init_busy); });
}

void AddSample(CLI::App& app, UserCommandContext& ctx) {
  auto sample_db = std::make_shared<std::string>();
  auto sample_busy = std::make_shared<int>(5000);
  CLI::App* sample =
      app.add_subcommand("sample", "Write a small sample company and budget into a database");
  AddDbOption(sample, sample_db.get(), kDbCreated);
  AddBusyTimeout(sample, sample_busy.get());
  sample->footer(ExitStatusHelp("bad arguments, or a database that cannot be used", false));
  OnRun(sample, ctx, [sample_db, sample_busy] { return SampleCommand(*sample_db, *sample_busy); });
}

// Most options write straight into the request inside RunArgs; only the answers to questions, the
// quiet flag, the database and its wait stay outside it. What the options cannot express by
// themselves is settled in the callback, just before RunCommand.
void AddRun(CLI::App& app, UserCommandContext& ctx) {
  auto run_args = std::make_shared<RunArgs>();
  CLI::App* run = app.add_subcommand("run", "Generate a budget: compute and store its rows");
  AddDbOption(run, &run_args->db, kDbFile);
  run->add_option("--budget", run_args->request.budget, "Budget code (PTO.PRESUPUESTO)")
      ->type_name("CODE")
      ->check(CodeArgument(kBudgetCode))
      ->required();
  // The option itself is kept, as is the one for the office, for the exclusion below and so that
  // the callback can ask whether it was given.
  CLI::Option* employee =
      run->add_option("--employee", run_args->request.employee,
                      "Recompute one employee only (default: a complete run)")
          ->type_name("CODE")
          ->check(CodeArgument(kEmployeeCode));
  CLI::Option* office =
      run->add_option("--office", run_args->request.office,
                      "Recompute the position items of one office only (default: a complete run)")
          ->type_name("CODE")
          ->check(CodeArgument(kOfficeCode));
  // CLI11 refuses a command line with both, so a partial run is narrowed by employee or by office,
  // never by the two together.
  employee->excludes(office);
  run->add_flag("--by-division", run_args->request.by_division,
                "Limit a complete run to the budget's division");
  run->add_option("--company", run_args->request.company,
                  "Company of the company calendar (default: the budget's, PTO.COMPANIA)")
      ->type_name("CODE")
      ->check(CodeArgument(kCompanyCode));
  CLI::Option* yes = run->add_flag("--yes", run_args->yes, "Answer OK to every question");
  CLI::Option* no = run->add_flag("--no", run_args->no,
                                  "Answer No to every question (default: ask on a terminal, "
                                  "otherwise No)");
  yes->excludes(no);
  run->add_flag("--web", run_args->request.web, "Run as the web host does: log instead of asking");
  run->add_flag("--trace", run_args->request.trace, "Write the policies' trace lines to the run log");
  run->add_flag("--quiet", run_args->quiet, "No progress line and no summary");
  run->add_flag("--dry-run", run_args->request.dry_run,
                "Compute and show a summary, then roll back: nothing is stored");
  // The check refuses 0 as well as 257; the database kind is not checked at this point.
  run->add_option("--jobs", run_args->request.jobs.jobs,
                  "Compute a complete run on N connections at once, stored as one "
                  "(PostgreSQL only; default: 1)")
      ->type_name("N")
      ->check(WholeNumber(1, 256));
  // The last argument makes the help say that 0 waits as long as it takes. The callback has to
  // keep that promise by turning 0 into -1.
  AddBusyTimeout(run, &run_args->busy_timeout_ms, true);
  run->footer(ExitStatusHelp(
      "bad arguments, a database that cannot be used, a selection that matches nothing, or a "
      "run that could not start or failed (rolled back)",
      true));
  OnRun(run, ctx, [run_args, employee, office] {
    // Counting occurrences tells an option that was given from one left out, which the stored text
    // alone could not do if the value given were blank.
    run_args->request.employee_given = employee->count() > 0;
    run_args->request.office_given = office->count() > 0;
    // Must come before RunCommand, for which -1 stands for an unlimited wait. A value such as 5000
    // passes through unchanged.
    if (run_args->busy_timeout_ms == 0) run_args->busy_timeout_ms = -1;
    return RunCommand(*run_args);
  });
}

// Like the other commands, but it can be started without any option: the database and the number
// of employees have initial values in DemoArgs, and the help quotes them from there.
void AddDemo(CLI::App& app, UserCommandContext& ctx) {
  auto demo_args = std::make_shared<DemoArgs>();
  CLI::App* demo = app.add_subcommand(
      "demo", "Write the demo company (once), generate its budget and show a summary");
  // The false makes --db optional, so the initial name in demo_args->db is used when none is
  // given.
  AddDbOption(demo, &demo_args->db,
              std::string(kDbCreated) + " (default: " + demo_args->db + ")", false);
  demo->add_option("--employees", demo_args->employees,
                   "Employees of the demo company, 1 to 1000000 (default: " +
                       std::to_string(demo_args->employees) + ")")
      ->type_name("N")
      ->check(WholeNumber(1, 1000000));
  AddBusyTimeout(demo, &demo_args->busy_timeout_ms);
  demo->footer(ExitStatusHelp(
      "bad arguments, a database that cannot be used, or a run that could not start or failed",
      true));
  OnRun(demo, ctx, [demo_args] { return DemoCommand(*demo_args); });
}

void AddExplain(CLI::App& app, UserCommandContext& ctx) {
  auto explain_args = std::make_shared<ExplainArgs>();
  CLI::App* explain = app.add_subcommand(
      "explain", "Show how each value of one employee or office came about (nothing is stored)");
  AddDbOption(explain, &explain_args->db, kDbFile);
  explain->add_option("--budget", explain_args->budget, "Budget code (PTO.PRESUPUESTO)")
      ->type_name("CODE")
      ->check(CodeArgument(kBudgetCode))
      ->required();
  // One option serves both kinds of item, so an office is also checked against the limits of an
  // employee code.
  explain->add_option("--employee", explain_args->employee,
                      "Employee code (EMP.EMPLEADO), or the office of office items (PTOI.ITEM)")
      ->type_name("CODE")
      ->check(CodeArgument(kEmployeeCode))
      ->required();
  explain->add_option("--concept", explain_args->concept_code,
                      "Only this concept (default: every concept of the budget)")
      ->type_name("CODE")
      ->check(CodeArgument(kConceptCode));
  AddBusyTimeout(explain, &explain_args->busy_timeout_ms);
  explain->footer(ExitStatusHelp(
      "bad arguments, a database that cannot be used, a selection that matches nothing, or a "
      "recomputation that failed",
      false));
  OnRun(explain, ctx, [explain_args] { return ExplainCommand(*explain_args); });
}

// No filter is required. The values of --run and --tail must be at least 1, so 0 is refused while
// parsing and cannot be taken for a request to show nothing.
void AddLog(CLI::App& app, UserCommandContext& ctx) {
  auto log_args = std::make_shared<LogArgs>();
  CLI::App* log = app.add_subcommand("log", "Print the run log, oldest line first, by run");
  AddDbOption(log, &log_args->db, kDbFile);
  log->add_option("--budget", log_args->budget,
                  "Only the lines of this budget's runs (default: every budget)")
      ->type_name("CODE")
      ->check(CodeArgument(kBudgetCode));
  log->add_option("--run", log_args->run,
                  "Only the N-th run shown, 1 being the oldest, as the run headers number them "
                  "(default: every run)")
      ->type_name("N")
      ->check(WholeNumber(1));
  log->add_option("--tail", log_args->tail, "Only the last N lines (default: every line)")
      ->type_name("N")
      ->check(WholeNumber(1));
  AddBusyTimeout(log, &log_args->busy_timeout_ms);
  log->footer(ExitStatusHelp(
      "bad arguments, a database that cannot be used, or a budget that is not in PTO and has no "
      "run log lines",
      false));
  OnRun(log, ctx, [log_args] { return LogCommand(*log_args); });
}

}  // namespace

// The help lists subcommands in the order they are added, so this order is what the user sees.
void AddHostCommands(CLI::App& app, UserCommandContext& ctx) {
  AddInit(app, ctx);
  AddSample(app, ctx);
  AddRun(app, ctx);
  AddDemo(app, ctx);
  AddExplain(app, ctx);
  AddLog(app, ctx);
}

// Returns kExitUsage for a parse error or an unknown help topic, kExitOk for help and the version,
// and otherwise the code left by the command that ran.
int PptoMain(int argc, char** argv, const CommandRegistry& commands) {
  CLI::App app{"ppto: payroll budgets computed from the company's own tables"};
  // Named here: CLI11 would otherwise name the usage lines after argv[0], the
  // full path the program was started by.
  app.name("ppto");
  app.get_formatter()->column_width(kHelpColumn);
  // Exactly one subcommand: a bare `ppto` ends as a parse error and never reaches the code after
  // the parse.
  app.require_subcommand(1);
  app.set_version_flag("--version", std::string("ppto ") + PPTO_VERSION,
                       "Print the version and exit");
  // Points at the most specific help there is. For `ppto run --jobs 0` the subcommand was already
  // recognised when the check failed, so the hint names `ppto run --help`; for an unknown command
  // the list is empty and the hint is `ppto --help`.
  app.failure_message([](const CLI::App* a, const CLI::Error& e) {
    const std::vector<CLI::App*> chosen = a->get_subcommands();
    const std::string help =
        chosen.empty() ? "ppto --help" : "ppto " + chosen.front()->get_name() + " --help";
    return std::string("ppto: ") + e.what() + " (see `" + help + "`)\n";
  });
  app.footer("Every command's options: ppto COMMAND --help, or ppto help COMMAND.\n\n" +
             ExitStatusHelp("bad arguments, a database that cannot be used, a selection that "
                            "matches nothing, or a run that could not start or failed",
                            true));

  // Bound to the option by reference, so it has to outlive the parse; it stays empty when no
  // command is named.
  std::string help_topic;
  CLI::App* help = app.add_subcommand("help", "Show the help of ppto or of one command");
  help->add_option("command", help_topic, "The command (default: ppto itself)")
      ->type_name("COMMAND");
  help->footer(ExitStatusHelp("a command that does not exist", false));

  // The callbacks keep a reference to this context and report through it, so it is declared before
  // the commands are added and read after the parse.
  UserCommandContext ran;
  commands.AddTo(app, ran);

  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    // Help and the version are a success; every other parse error is a bad
    // argument.
    return app.exit(e) == 0 ? kExitOk : kExitUsage;
  }

  // Comes before the help branch: once a command has run, its own exit code decides.
  if (ran.ran) return ran.exit_code;
  // True only when `help` was the subcommand parsed.
  if (*help) {
    // Printed as --help prints it: the parsed `help` subcommand would
    // otherwise be the one app.help() describes.
    if (help_topic.empty()) {
      std::cout << app.get_formatter()->make_help(&app, app.get_name(), CLI::AppFormatMode::Normal);
      return kExitOk;
    }
    CLI::App* topic = FindCommand(app, help_topic);
    if (topic == nullptr) {
      PrintReason("no command is called '" + help_topic + "' (see `ppto --help`)");
      return kExitUsage;
    }
    // The program's name is passed as the prefix so that the usage line reads `ppto run` and not
    // just `run`.
    std::cout << topic->help(app.get_name());
    return kExitOk;
  }
  // Reached only when parsing succeeded but neither a command reported that it ran nor help was
  // chosen.
  return kExitUsage;
}

}  // namespace ppto
