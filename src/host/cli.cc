#include "host/cli.h"

#include <CLI/CLI.hpp>
#include <string>

#include "host/commands.h"
#include "report/commands.h"

namespace ppto {

int PptoMain(int argc, char** argv) {
  CLI::App app{"ppto: payroll budgets computed from the company's own tables"};
  app.require_subcommand(1);
  app.failure_message([](const CLI::App*, const CLI::Error& e) {
    return std::string("ppto: ") + e.what() + " (see ppto --help)\n";
  });

  std::string init_db;
  CLI::App* init = app.add_subcommand("init", "Create every table the engine uses (idempotent)");
  init->add_option("--db", init_db, "SQLite file (created when missing) or PostgreSQL URI")->required();

  std::string sample_db;
  CLI::App* sample =
      app.add_subcommand("sample", "Write a small sample company and budget into a database");
  sample->add_option("--db", sample_db, "SQLite file (created when missing) or PostgreSQL URI")->required();

  RunArgs run_args;
  CLI::App* run = app.add_subcommand("run", "Generate a budget: compute and store its rows");
  run->add_option("--db", run_args.db, "SQLite file or PostgreSQL URI")->required();
  run->add_option("--budget", run_args.budget, "Budget code (PTO.PRESUPUESTO)")->required();
  CLI::Option* employee =
      run->add_option("--employee", run_args.employee, "Partial run for one employee");
  CLI::Option* office = run->add_option("--office", run_args.office, "Partial run for one office");
  employee->excludes(office);
  run->add_flag("--by-division", run_args.by_division,
                "Limit a complete run to the budget's division");
  run->add_option("--company", run_args.company,
                  "Company of the company calendar (default: the budget's)");
  CLI::Option* yes = run->add_flag("--yes", run_args.yes, "Answer OK to every question");
  CLI::Option* no = run->add_flag("--no", run_args.no, "Answer No to every question");
  yes->excludes(no);
  run->add_flag("--web", run_args.web, "Run as the web host does: log instead of asking");
  run->add_flag("--trace", run_args.trace, "Write the policies' trace lines to the run log");
  run->add_flag("--quiet", run_args.quiet, "No progress line and no summary");
  run->add_flag("--dry-run", run_args.dry_run,
                "Compute and show a summary, then roll back: nothing is stored");
  run->add_option("--busy-timeout", run_args.busy_timeout_ms,
                  "Milliseconds to wait for another process writing to the database "
                  "(default: as long as it takes)")
      ->check(CLI::NonNegativeNumber);

  DemoArgs demo_args;
  CLI::App* demo = app.add_subcommand(
      "demo", "Write the demo company (once), generate its budget and show a summary");
  demo->add_option("--db", demo_args.db, "SQLite file or PostgreSQL URI (default ppto-demo.db)");
  demo->add_option("--employees", demo_args.employees, "Employees of the demo company")
      ->check(CLI::Range(1, 1000000));

  ExplainArgs explain_args;
  CLI::App* explain = app.add_subcommand(
      "explain", "Show how each value of one employee came about (nothing is stored)");
  explain->add_option("--db", explain_args.db, "SQLite file or PostgreSQL URI")->required();
  explain->add_option("--budget", explain_args.budget, "Budget code (PTO.PRESUPUESTO)")->required();
  explain->add_option("--employee", explain_args.employee, "Employee code")->required();
  explain->add_option("--concept", explain_args.concept_code, "Only this concept");
  explain->add_option("--busy-timeout", explain_args.busy_timeout_ms,
                      "Milliseconds to wait for another process writing to the database")
      ->check(CLI::NonNegativeNumber);

  LogArgs log_args;
  CLI::App* log = app.add_subcommand("log", "Print the run log");
  log->add_option("--db", log_args.db, "SQLite file or PostgreSQL URI")->required();
  log->add_option("--budget", log_args.budget, "Only the lines of this budget's runs");
  log->add_option("--tail", log_args.tail, "Only the last N lines")->check(CLI::PositiveNumber);

  // import, export, report and compare run as callbacks while parsing.
  UserCommandContext user_commands;
  AddUserCommands(app, user_commands);

  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    // Help is a success; every other parse error is a bad argument.
    return app.exit(e) == 0 ? kExitOk : kExitUsage;
  }

  if (user_commands.ran) return user_commands.exit_code;
  if (*init) return InitCommand(init_db);
  if (*sample) return SampleCommand(sample_db);
  if (*run) {
    run_args.employee_given = employee->count() > 0;
    run_args.office_given = office->count() > 0;
    return RunCommand(run_args);
  }
  if (*log) return LogCommand(log_args);
  if (*demo) return DemoCommand(demo_args);
  if (*explain) return ExplainCommand(explain_args);
  return kExitUsage;
}

}  // namespace ppto
