/*
 * Turns a command line into one call of an analyst command and keeps its exit status. Each
 * subcommand gets an argument struct on the heap, options that write into that struct while CLI11
 * parses, and a callback that passes the filled struct to the command's function. AddUserCommands
 * only registers; the work happens later, inside the parse of the app. The status then travels
 * through the shared UserCommandContext, where exit_code says something about a command only once
 * ran is true.
 */
#include "report/commands.h"

#include <CLI/CLI.hpp>
#include <functional>
#include <memory>

#include "host/cli_options.h"
#include "report/check.h"
#include "report/compare.h"
#include "report/export.h"
#include "report/import.h"
#include "report/report_command.h"

namespace ppto {

// A CLI11 callback returns nothing, so the status has to leave through ctx. The subcommand stores
// the closure, which owns the command but holds ctx by reference.
void OnRun(CLI::App* sub, UserCommandContext& ctx, std::function<int()> command) {
  sub->callback([&ctx, command = std::move(command)] {
    // Set before the call, so ran is already true if the command throws; exit_code then keeps the
    // value it had.
    ctx.ran = true;
    ctx.exit_code = command();
  });
}

void AddUserCommands(CLI::App& app, UserCommandContext& ctx) {
  const std::string db_help = "SQLite file or PostgreSQL URI";
  // Shared by the subcommands that read a budget or a table. Import words its own text, because
  // there one file can fail while others load.
  const std::string refused =
      "bad arguments, a database that cannot be used, or a budget or table that is not there";

  // The options below write into fields of this struct, and they do so after this function has
  // returned. The lambda given to OnRun copies the shared_ptr and so keeps the struct alive until
  // the callback has run; a local struct would be gone by then. The other subcommands follow the
  // same pattern.
  auto import_args = std::make_shared<ImportArgs>();
  CLI::App* import = app.add_subcommand(
      "import", "Load CSV files named after their table (EMP.csv, ...), each file all or nothing");
  AddDbOption(import, &import_args->db, db_help);
  import->add_flag("--replace", import_args->replace,
                   "Put each file's rows in place of its table's rows (a failed file leaves the "
                   "table as it was; default: add the rows)");
  AddBusyTimeout(import, &import_args->busy_timeout_ms);
  import->add_option("files", import_args->paths, "CSV files, or folders of them")
      ->type_name("FILE.csv|FOLDER")
      ->required();
  import->footer(ExitStatusHelp(
      "bad arguments, a database that cannot be used, or a file that could not be loaded (the "
      "other files still load)",
      false));
  // std::function needs a copyable closure, which a shared_ptr capture allows and a unique_ptr
  // capture would not.
  OnRun(import, ctx, [import_args, &ctx] { return ImportCommand(*import_args, ctx); });

  auto export_args = std::make_shared<ExportArgs>();
  // Called exp because export is a reserved word in C++.
  CLI::App* exp = app.add_subcommand("export", "Write every column of a table as CSV or JSON");
  AddDbOption(exp, &export_args->db, db_help);
  exp->add_option("--table", export_args->table, "Table name (EMP, PTOM, ...)")
      ->type_name("NAME")
      ->required();
  // Not required, unlike the budget of report, compare and check, because a table can also be
  // exported whole.
  exp->add_option("--budget", export_args->budget,
                  "Only this budget's rows, PRESUPUESTO (default: every row)")
      ->type_name("CODE")
      ->check(CodeArgument(kBudgetCode));
  // The default shown in the help is read from the struct at registration, so it follows the
  // initializer in ExportArgs. IsMember refuses other values during the parse, before the
  // callback, so a misspelt format leaves ran false.
  exp->add_option("--format", export_args->format,
                  "Output format (default: " + export_args->format + ")")
      ->check(CLI::IsMember({"csv", "json"}));
  exp->add_option("-o,--output", export_args->output, "Output file (default: standard output)")
      ->type_name("FILE");
  AddBusyTimeout(exp, &export_args->busy_timeout_ms);
  exp->footer(ExitStatusHelp(refused, false));
  OnRun(exp, ctx, [export_args, &ctx] { return ExportCommand(*export_args, ctx); });

  auto report_args = std::make_shared<ReportArgs>();
  CLI::App* report =
      app.add_subcommand("report", "A budget as a pivot by one dimension and month, with totals");
  AddDbOption(report, &report_args->db, db_help);
  report->add_option("--budget", report_args->budget, "Budget code (PTO.PRESUPUESTO)")
      ->type_name("CODE")
      ->check(CodeArgument(kBudgetCode))
      ->required();
  // The chosen name reaches ReportCommand as a plain string. A new dimension must be added to this
  // list too, or the parser refuses it.
  report
      ->add_option("--by", report_args->by,
                   "What the rows are (default: " + report_args->by + ")")
      ->check(CLI::IsMember({"concept", "month", "employee", "cost-center", "office"}));
  report
      ->add_option("--measure", report_args->measure,
                   "What is summed: PTOM.VALORP, HORASP, or headcount (people weighted by the days employed, and open positions; with the headcount walk) (default: " + report_args->measure + ")")
      ->check(CLI::IsMember({"value", "hours", "headcount"}));
  report
      ->add_option("--format", report_args->format,
                   "Output format; xlsx needs -o (default: " + report_args->format + ")")
      ->check(CLI::IsMember({"table", "csv", "json", "xlsx", "html"}));
  report->add_option("-o,--output", report_args->output,
                     "Output file (default: standard output; required for xlsx)")
      ->type_name("FILE");
  AddBusyTimeout(report, &report_args->busy_timeout_ms);
  report->footer(ExitStatusHelp(refused, false));
  OnRun(report, ctx, [report_args, &ctx] { return ReportCommand(*report_args, ctx); });

  auto compare_args = std::make_shared<CompareArgs>();
  CLI::App* compare = app.add_subcommand(
      "compare",
      "Two budgets, or a budget against the paid history (--actual), by concept and month");
  AddDbOption(compare, &compare_args->db, db_help);
  // Bound to a vector, so the order given is kept: --budget A --budget B makes A the base. Only
  // one is demanded here because --actual takes a single budget.
  compare
      ->add_option("--budget", compare_args->budgets,
                   "Budget code; twice for two budgets (the first is the base)")
      ->type_name("CODE")
      ->check(CodeArgument(kBudgetCode))
      ->required();
  compare->add_flag("--actual", compare_args->actual,
                    "Against the amounts paid (HPG) in the same months of the year before");
  compare
      ->add_option("--measure", compare_args->measure,
                   "What is compared: PTOM.VALORP, HORASP, or headcount (each month's people "
                   "once; paid people with --actual) (default: " + compare_args->measure + ")")
      ->check(CLI::IsMember({"value", "hours", "headcount"}));
  compare
      ->add_option("--format", compare_args->format,
                   "Output format (default: " + compare_args->format + ")")
      ->check(CLI::IsMember({"table", "csv", "json"}));
  compare->add_option("-o,--output", compare_args->output,
                      "Output file (default: standard output)")
      ->type_name("FILE");
  AddBusyTimeout(compare, &compare_args->busy_timeout_ms);
  compare->footer(ExitStatusHelp(refused, false));
  OnRun(compare, ctx, [compare_args, &ctx] { return CompareCommand(*compare_args, ctx); });

  auto check_args = std::make_shared<CheckArgs>();
  CLI::App* check = app.add_subcommand(
      "check",
      "What to look at in a budget's inputs before a run or a meeting: joiners and leavers, "
      "salary rows left out, missing affiliations, items without a raise, planned events that "
      "cannot apply");
  AddDbOption(check, &check_args->db, db_help);
  check->add_option("--budget", check_args->budget, "Budget code, PTO.PRESUPUESTO")
      ->type_name("CODE")
      ->required();
  check->add_option("--format", check_args->format,
                    "Output format (default: " + check_args->format + ")")
      ->check(CLI::IsMember({"table", "csv", "json"}));
  check->add_option("-o,--output", check_args->output, "Output file (default: standard output)")
      ->type_name("FILE");
  // Off unless given, so a script that wants warnings to count as a failure has to ask for it.
  check->add_flag("--strict", check_args->strict,
                  "Exit with status 5 when there is any warning (default: 0 with warnings)");
  AddBusyTimeout(check, &check_args->busy_timeout_ms);
  check->footer(ExitStatusHelp(refused, false));
  OnRun(check, ctx, [check_args, &ctx] { return CheckCommand(*check_args, ctx); });
}

}  // namespace ppto
