#include "report/commands.h"

#include <CLI/CLI.hpp>
#include <functional>
#include <memory>

#include "report/compare.h"
#include "report/export.h"
#include "report/import.h"
#include "report/report_command.h"

namespace ppto {
namespace {

// Runs `command` as the subcommand's callback and keeps its status.
void OnRun(CLI::App* sub, UserCommandContext& ctx, std::function<int()> command) {
  sub->callback([&ctx, command = std::move(command)] {
    ctx.ran = true;
    ctx.exit_code = command();
  });
}

}  // namespace

void AddUserCommands(CLI::App& app, UserCommandContext& ctx) {
  auto import_args = std::make_shared<ImportArgs>();
  CLI::App* import = app.add_subcommand(
      "import", "Load CSV files named after their table (EMP.csv, ...), each file all or nothing");
  import->add_option("--db", import_args->db, "SQLite file or PostgreSQL URI")->required();
  import->add_flag("--replace", import_args->replace,
                   "Put each file's rows in place of its table's rows (a failed file leaves the "
                   "table as it was)");
  import->add_option("files", import_args->paths, "CSV files, or folders of them")->required();
  OnRun(import, ctx, [import_args, &ctx] { return ImportCommand(*import_args, ctx); });

  auto export_args = std::make_shared<ExportArgs>();
  CLI::App* exp = app.add_subcommand("export", "Write every column of a table as CSV or JSON");
  exp->add_option("--db", export_args->db, "SQLite file or PostgreSQL URI")->required();
  exp->add_option("--table", export_args->table, "Table name (EMP, PTOM, ...)")->required();
  exp->add_option("--budget", export_args->budget, "Only this budget's rows (PRESUPUESTO)");
  exp->add_option("--format", export_args->format, "csv (default) or json")
      ->check(CLI::IsMember({"csv", "json"}));
  exp->add_option("-o,--output", export_args->output, "Output file (default: standard output)");
  OnRun(exp, ctx, [export_args, &ctx] { return ExportCommand(*export_args, ctx); });

  auto report_args = std::make_shared<ReportArgs>();
  CLI::App* report =
      app.add_subcommand("report", "A budget as a pivot by one dimension and month, with totals");
  report->add_option("--db", report_args->db, "SQLite file or PostgreSQL URI")->required();
  report->add_option("--budget", report_args->budget, "Budget code (PTO.PRESUPUESTO)")->required();
  report
      ->add_option("--by", report_args->by,
                   "concept (default), month, employee, cost-center or office")
      ->check(CLI::IsMember({"concept", "month", "employee", "cost-center", "office"}));
  report->add_option("--measure", report_args->measure, "value (default) or hours")
      ->check(CLI::IsMember({"value", "hours"}));
  report->add_option("--format", report_args->format, "table (default), csv, json, xlsx or html")
      ->check(CLI::IsMember({"table", "csv", "json", "xlsx", "html"}));
  report->add_option("-o,--output", report_args->output,
                     "Output file (default: standard output; required for xlsx)");
  OnRun(report, ctx, [report_args, &ctx] { return ReportCommand(*report_args, ctx); });

  auto compare_args = std::make_shared<CompareArgs>();
  CLI::App* compare = app.add_subcommand(
      "compare",
      "Two budgets, or a budget against the paid history (--actual), by concept and month");
  compare->add_option("--db", compare_args->db, "SQLite file or PostgreSQL URI")->required();
  compare
      ->add_option("--budget", compare_args->budgets,
                   "Budget code; twice for two budgets (the first is the base)")
      ->required();
  compare->add_flag("--actual", compare_args->actual,
                    "Against the amounts paid (HPG) in the same months of the year before");
  compare->add_option("--measure", compare_args->measure, "value (default) or hours")
      ->check(CLI::IsMember({"value", "hours"}));
  compare->add_option("--format", compare_args->format, "table (default), csv or json")
      ->check(CLI::IsMember({"table", "csv", "json"}));
  compare->add_option("-o,--output", compare_args->output,
                      "Output file (default: standard output)");
  OnRun(compare, ctx, [compare_args, &ctx] { return CompareCommand(*compare_args, ctx); });
}

}  // namespace ppto
