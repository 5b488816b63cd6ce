/*
 * Declares the import, export, report, compare and check subcommands and carries them out. Each
 * Add function binds its options to an argument struct and registers a closure that calls the
 * matching command function. The commands check their arguments first, then open a session, build
 * the result and, where there is one, write it through an Output that must be opened before and
 * closed after. Failures go through Refuse, whose value is the exit status; import alone carries
 * on after a failed file and reports the failure at the end.
 */
#include "host/report_commands.h"

#include <CLI/CLI.hpp>
#include <algorithm>
#include <cctype>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>

#include "data/state/session.h"
#include "data/values/text.h"
#include "report/check.h"
#include "report/compare.h"
#include "report/export.h"
#include "report/import.h"
#include "report/pivot.h"
#include "report/pivot_output.h"
#include "run/jobs.h"
#include "service/command_line.h"
#include "service/formats.h"
#include "service/user_session.h"

namespace ppto {

namespace {

constexpr const char* kDbHelp = "SQLite file or PostgreSQL URI";
// Shared by the help of the four commands that read a budget or table; import has its own wording
// because it can fail for some files and load others.
constexpr const char* kRefused =
    "bad arguments, a database that cannot be used, or a budget or table that is not there";

void AddImport(CLI::App& app, UserCommandContext& ctx) {
  // CLI11 keeps references to the fields given to add_option and add_flag and fills them during
  // parsing, after this function has returned. The struct is therefore on the heap, and the
  // closure given to OnRun holds a share of it. The other Add functions rely on the same
  // arrangement.
  auto import_args = std::make_shared<ImportArgs>();
  CLI::App* import = app.add_subcommand(
      "import", "Load CSV files named after their table (EMP.csv, ...), each file all or nothing");
  AddDbOption(import, &import_args->db, kDbHelp);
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
  // The pointer is captured by value, to keep the arguments alive, but `ctx` by reference: the
  // context must outlive the parsing and running of `app`.
  OnRun(import, ctx, [import_args, &ctx] { return ImportCommand(*import_args, ctx); });
}

void AddExport(CLI::App& app, UserCommandContext& ctx) {
  auto export_args = std::make_shared<ExportArgs>();
  CLI::App* exp = app.add_subcommand("export", "Write every column of a table as CSV or JSON");
  AddDbOption(exp, &export_args->db, kDbHelp);
  exp->add_option("--table", export_args->table, "Table name (EMP, PTOM, ...)")
      ->type_name("NAME")
      ->required();
  exp->add_option("--budget", export_args->budget,
                  "Only this budget's rows, PRESUPUESTO (default: every row)")
      ->type_name("CODE")
      ->check(CodeArgument(kBudgetCode));
  // The help text is put together now, before anything is parsed, so the format it names is the
  // struct's initial value. Changing that default in ExportArgs changes the help with it.
  exp->add_option("--format", export_args->format,
                  "Output format (default: " + export_args->format + ")")
      ->check(CLI::IsMember(FormatNameList(Product::kExport)));
  exp->add_option("-o,--output", export_args->output, "Output file (default: standard output)")
      ->type_name("FILE");
  AddBusyTimeout(exp, &export_args->busy_timeout_ms);
  exp->footer(ExitStatusHelp(kRefused, false));
  OnRun(exp, ctx, [export_args, &ctx] { return ExportCommand(*export_args, ctx); });
}

void AddReport(CLI::App& app, UserCommandContext& ctx) {
  auto report_args = std::make_shared<ReportArgs>();
  CLI::App* report =
      app.add_subcommand("report", "A budget as a pivot by one dimension and month, with totals");
  AddDbOption(report, &report_args->db, kDbHelp);
  report->add_option("--budget", report_args->budget, "Budget code (PTO.PRESUPUESTO)")
      ->type_name("CODE")
      ->check(CodeArgument(kBudgetCode))
      ->required();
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
      ->check(CLI::IsMember(FormatNameList(Product::kReport)));
  report->add_option("-o,--output", report_args->output,
                     "Output file (default: standard output; required for xlsx)")
      ->type_name("FILE");
  AddBusyTimeout(report, &report_args->busy_timeout_ms);
  report->footer(ExitStatusHelp(kRefused, false));
  OnRun(report, ctx, [report_args, &ctx] { return ReportCommand(*report_args, ctx); });
}

void AddCompare(CLI::App& app, UserCommandContext& ctx) {
  auto compare_args = std::make_shared<CompareArgs>();
  CLI::App* compare = app.add_subcommand(
      "compare",
      "Two budgets, or a budget against the paid history (--actual), by concept and month");
  AddDbOption(compare, &compare_args->db, kDbHelp);
  // The option collects into a list, and its required count depends on --actual, which may come
  // later on the command line. The count is therefore checked in CompareCommand and not here.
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
      ->check(CLI::IsMember(FormatNameList(Product::kCompare)));
  compare->add_option("-o,--output", compare_args->output,
                      "Output file (default: standard output)")
      ->type_name("FILE");
  AddBusyTimeout(compare, &compare_args->busy_timeout_ms);
  compare->footer(ExitStatusHelp(kRefused, false));
  OnRun(compare, ctx, [compare_args, &ctx] { return CompareCommand(*compare_args, ctx); });
}

void AddCheck(CLI::App& app, UserCommandContext& ctx) {
  auto check_args = std::make_shared<CheckArgs>();
  CLI::App* check = app.add_subcommand(
      "check",
      "What to look at in a budget's inputs before a run or a meeting: joiners and leavers, "
      "salary rows left out, missing affiliations, items without a raise, planned events that "
      "cannot apply");
  AddDbOption(check, &check_args->db, kDbHelp);
  check->add_option("--budget", check_args->budget, "Budget code, PTO.PRESUPUESTO")
      ->type_name("CODE")
      ->required();
  check->add_option("--format", check_args->format,
                    "Output format (default: " + check_args->format + ")")
      ->check(CLI::IsMember(FormatNameList(Product::kCheck)));
  check->add_option("-o,--output", check_args->output, "Output file (default: standard output)")
      ->type_name("FILE");
  // The flag affects only the exit status; the list of warnings is written the same way with or
  // without it.
  check->add_flag("--strict", check_args->strict,
                  "Exit with status 5 when there is any warning (default: 0 with warnings)");
  AddBusyTimeout(check, &check_args->busy_timeout_ms);
  check->footer(ExitStatusHelp(kRefused, false));
  OnRun(check, ctx, [check_args, &ctx] { return CheckCommand(*check_args, ctx); });
}

}  // namespace

void AddUserCommands(CLI::App& app, UserCommandContext& ctx) {
  AddImport(app, ctx);
  AddExport(app, ctx);
  AddReport(app, ctx);
  AddCompare(app, ctx);
  AddCheck(app, ctx);
}

// All the words are checked before the database is opened, so a mistyped option is refused without
// waiting for a lock. The strings are parsed again although the command line has limited them,
// because the enum values are needed and a caller can fill ReportArgs directly.
int ReportCommand(const ReportArgs& args, UserCommandContext& ctx) {
  const std::optional<Dimension> by = ParseDimension(args.by);
  if (!by) {
    return Refuse(
        ctx, "unknown --by '" + args.by + "' (concept, month, employee, cost-center or office)");
  }
  std::string error;
  const std::optional<FormatInfo> format = FindFormat(Product::kReport, args.format, &error);
  if (!format) return Refuse(ctx, error);
  const std::optional<Measure> parsed_measure = ParseMeasure(args.measure);
  if (!parsed_measure) {
    return Refuse(ctx, "unknown measure '" + args.measure + "' (value, hours or headcount)");
  }
  // The format's name doubles as the suggested extension, so for xlsx the message ends in "-o
  // FILE.xlsx".
  if (format->file_only && args.output.empty()) {
    return Refuse(ctx, "--format " + std::string(format->name) + " writes a file: name it with -o FILE." +
                           std::string(format->name));
  }
  const Measure measure = *parsed_measure;

  // The second argument is true in the four commands that only read, and false in ImportCommand,
  // which writes.
  std::unique_ptr<Session> s = OpenUserSession(args.db, true, args.busy_timeout_ms, &error);
  if (!s) return Refuse(ctx, error);
  Pivot pivot;
  // The pivot is complete before any output is opened, so an unknown budget is refused before the
  // output file is touched.
  if (!BuildPivot(*s, args.budget, *by, measure, &pivot, &error)) return Refuse(ctx, error);
  // Figures of a run over several connections that ended before it was
  // complete may be missing or still the earlier run's: said beside the
  // report, which itself stays as it is.
  for (const std::string& line : LeftoverSharesState(s->db(), Utf8ToCp1252(args.budget)))
    *ctx.err << "ppto: note: " << Cp1252ToUtf8(line) << "\n";

  // A file-only format is written by path and not to a stream, so Output gets no fallback stream.
  // Reserve names the path to write to, and Close has to succeed before the report counts as
  // written.
  if (format->file_only) {
    Output file(args.output, nullptr);
    const std::string written = file.Reserve(&error);
    if (written.empty()) return Refuse(ctx, error);
    if (!WritePivotFile(*s, pivot, format->format, written, &error)) {
      // Named as the user named it, not as it was written meanwhile.
      for (std::size_t at = error.find(written); at != std::string::npos;
           at = error.find(written, at + args.output.size())) {
        // The search resumes after the inserted name, not at its start. If the user's name
        // contained the reserved one, searching from the same place would find it again and never
        // end. `written` is known not to be empty here, since an empty string would match at every
        // position.
        error.replace(at, written.size(), args.output);
      }
      return Refuse(ctx, error);
    }
    if (!file.Close(&error)) return Refuse(ctx, error);
    return kExitOk;
  }
  Pivot chart;
  // Only HTML needs the second pivot for its chart. For the other formats the call is skipped and
  // WritePivotAs receives an empty `chart`.
  if (format->format == Format::kHtml && !BuildChartPivot(*s, pivot, &chart, &error)) {
    return Refuse(ctx, error);
  }
  Output output(args.output, ctx.out);
  if (!output.Open(&error)) return Refuse(ctx, error);
  if (!WritePivotAs(*s, pivot, chart, format->format, output.stream(), &error)) {
    return Refuse(ctx, error);
  }
  // Close is checked because buffered output can fail as late as this, on a full disk for
  // instance; ignoring it would report success for an incomplete file.
  if (!output.Close(&error)) return Refuse(ctx, error);
  return kExitOk;
}

int CompareCommand(const CompareArgs& args, UserCommandContext& ctx) {
  // These two counts also guard the indexing below: with --actual only budgets[0] is read, without
  // it budgets[0] and budgets[1]. Three --budget options are refused rather than the last one
  // being ignored.
  if (args.actual && args.budgets.size() != 1) {
    return Refuse(
        ctx, "compare --actual takes one --budget (the budget to set against the paid history)");
  }
  if (!args.actual && args.budgets.size() != 2) {
    return Refuse(ctx, "compare takes two --budget options, or one with --actual");
  }
  std::string error;
  const std::optional<FormatInfo> format = FindFormat(Product::kCompare, args.format, &error);
  if (!format) return Refuse(ctx, error);
  const std::optional<Measure> parsed = ParseMeasure(args.measure);
  if (!parsed) {
    return Refuse(ctx, "unknown measure '" + args.measure + "' (value, hours or headcount)");
  }
  const Measure measure = *parsed;
  std::unique_ptr<Session> s = OpenUserSession(args.db, true, args.busy_timeout_ms, &error);
  if (!s) return Refuse(ctx, error);
  Comparison c;
  // The first budget is the base of the comparison, so the order on the command line matters and
  // must be kept in the call.
  const bool ok = args.actual
                      ? CompareWithActual(*s, args.budgets[0], measure, &c, &error)
                      : CompareBudgets(*s, args.budgets[0], args.budgets[1], measure, &c, &error);
  if (!ok) return Refuse(ctx, error);
  Output output(args.output, ctx.out);
  if (!output.Open(&error)) return Refuse(ctx, error);
  WriteComparisonAs(c, format->format, output.stream());
  if (!output.Close(&error)) return Refuse(ctx, error);
  return kExitOk;
}

int CheckCommand(const CheckArgs& args, UserCommandContext& ctx) {
  std::string error;
  const std::optional<FormatInfo> format = FindFormat(Product::kCheck, args.format, &error);
  if (!format) return Refuse(ctx, error);
  std::unique_ptr<Session> s = OpenUserSession(args.db, true, args.busy_timeout_ms, &error);
  if (!s) return Refuse(ctx, error);
  std::vector<CheckWarning> warnings;
  // The stored codes are in code page 1252, so the lookup needs the converted text, while the
  // writer below is given the UTF-8 original.
  const std::string budget = Utf8ToCp1252(args.budget);
  if (!CheckBudget(*s, budget, &warnings, &error)) return Refuse(ctx, error);
  Output output(args.output, ctx.out);
  if (!output.Open(&error)) return Refuse(ctx, error);
  WriteCheckAs(warnings, args.budget, format->format, output.stream());
  if (!output.Close(&error)) return Refuse(ctx, error);
  // Reached only after the list has been written and closed, so with --strict the user still gets
  // the warnings along with the status. Without it, warnings alone give kExitOk.
  return args.strict && !warnings.empty() ? kExitWarnings : kExitOk;
}

int ExportCommand(const ExportArgs& args, UserCommandContext& ctx) {
  std::string error;
  const std::optional<FormatInfo> format = FindFormat(Product::kExport, args.format, &error);
  if (!format) return Refuse(ctx, error);
  std::unique_ptr<Session> s = OpenUserSession(args.db, true, args.busy_timeout_ms, &error);
  if (!s) return Refuse(ctx, error);
  Output output(args.output, ctx.out);
  if (!output.Open(&error)) return Refuse(ctx, error);
  int64_t rows = 0;
  if (!ExportTable(*s, args.table, args.budget, format->format == Format::kJson, output.stream(),
                   &rows, &error)) {
    // Here, unlike in the commands that build their result first, the output is already open while
    // the table is read, so a failure can come after some rows. Discard comes before the refusal
    // so that a partial export is not kept as if it were whole.
    output.Discard();
    return Refuse(ctx, error);
  }
  if (!output.Close(&error)) return Refuse(ctx, error);
  return kExitOk;
}

// Works in three passes: gather the file names, check them for clashes when replacing, then load
// them one by one. The first two passes refuse the whole command before the database is opened; in
// the third, a failure concerns just its own file.
int ImportCommand(const ImportArgs& args, UserCommandContext& ctx) {
  // Every file first, so that a mistyped name stops the command before
  // anything is loaded.
  std::vector<std::string> files;
  for (const std::string& p : args.paths) {
    std::error_code ec;
    if (std::filesystem::is_directory(p, ec)) {
      std::vector<std::string> found;
      for (const auto& entry : std::filesystem::directory_iterator(p, ec)) {
        // The extension is compared in lower case, so "EMP.CSV" is picked up too. Only the
        // folder's direct entries are looked at, not those of its subfolders.
        std::string ext = entry.path().extension().string();
        // The parameter is unsigned char because std::tolower is undefined for negative values,
        // which a plain char can hold for non-ASCII letters.
        std::transform(ext.begin(), ext.end(), ext.begin(),
                       [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
        if (ext == ".csv" && entry.is_regular_file(ec)) found.push_back(entry.path().string());
      }
      if (ec) return Refuse(ctx, "cannot list folder " + p + ": " + ec.message());
      if (found.empty()) return Refuse(ctx, "folder " + p + " holds no .csv file");
      // A directory iterator gives no particular order. Sorting makes the load order, and so the
      // messages, the same on each run; folders and files named separately keep their order from
      // the command line.
      std::sort(found.begin(), found.end());
      files.insert(files.end(), found.begin(), found.end());
    } else if (std::filesystem::is_regular_file(p, ec)) {
      files.push_back(p);
    } else if (!std::filesystem::exists(p, ec)) {
      return Refuse(ctx, p + " does not exist");
    } else {
      return Refuse(ctx, p + " is neither a .csv file nor a folder");
    }
  }

  if (args.replace) {
    // The second file would silently take the place of the first one's rows.
    std::vector<std::pair<const TableDef*, std::string>> filled;
    for (const std::string& f : files) {
      const std::string name = std::filesystem::path(f).filename().string();
      // The table is found from the file name alone, without its folder, so "a/EMP.csv" and
      // "b/EMP.csv" lead to the same definition and clash.
      const TableDef* def = FindTable(Stem(name));
      if (def == nullptr) continue;  // refused when its turn comes
      for (const auto& [other, other_name] : filled) {
        // Compares addresses, which works as long as FindTable returns the same definition object
        // each time for one table.
        if (other == def) {
          return Refuse(ctx, other_name + " and " + name + " both fill table " + def->name +
                                 ": with --replace the second would undo the first");
        }
      }
      filled.emplace_back(def, name);
    }
  }

  std::string error;
  // Opened once, after every check on the names, and shared by all the files.
  std::unique_ptr<Session> s = OpenUserSession(args.db, false, args.busy_timeout_ms, &error);
  if (!s) return Refuse(ctx, error);

  const ImportMode mode = args.replace ? ImportMode::kReplace : ImportMode::kAdd;
  int failed = 0;
  for (const std::string& f : files) {
    const ImportResult r = ImportCsvFile(*s, f, mode);
    if (!r.ok) {
      ++failed;
      // Called here for its message only: the returned status is dropped and the loop goes on to
      // the next file.
      Refuse(ctx, r.error);
      continue;
    }
    *ctx.out << std::filesystem::path(f).filename().string() << ": " << r.rows
             << (r.rows == 1 ? " row" : " rows") << " loaded into " << r.table;
    if (mode == ImportMode::kReplace) {
      *ctx.out << " in place of its " << r.replaced << (r.replaced == 1 ? " row" : " rows");
    }
    *ctx.out << '\n';
    for (const std::string& n : r.notices) *ctx.out << "  " << n << '\n';
  }
  ctx.out->flush();
  // One failure is enough for a failing status, even though the other files stay loaded: with
  // three files and one refused, two are loaded and the result is kExitUsage.
  return failed == 0 ? kExitOk : kExitUsage;
}

}  // namespace ppto
