#include "report/report_command.h"

#include <memory>
#include <string>
#include <vector>

#include "data/state/session.h"
#include "data/values/text.h"
#include "report/commands.h"
#include "report/pivot.h"
#include "report/pivot_output.h"
#include "report/user_session.h"
#include "run/jobs.h"

namespace ppto {

bool BuildChartPivot(Session& s, const Pivot& p, Pivot* chart, std::string* error) {
  // The page's chart shows the monthly budget by concept, which every
  // dimension but office adds up to; by office the table holds only the office
  // items, so the chart shows those same rows.
  if (p.by == Dimension::kConcept || p.by == Dimension::kOffice) {
    *chart = p;
    return true;
  }
  // Summed again with the table's own measure, so that chart and table show the same quantity.
  return BuildPivot(s, p.budget.code, Dimension::kConcept, p.measure, chart, error);
}

int ReportCommand(const ReportArgs& args, UserCommandContext& ctx) {
  const std::optional<Dimension> by = ParseDimension(args.by);
  if (!by) {
    return Refuse(
        ctx, "unknown --by '" + args.by + "' (concept, month, employee, cost-center or office)");
  }
  const std::string& f = args.format;
  if (f != "table" && f != "csv" && f != "json" && f != "xlsx" && f != "html") {
    return Refuse(ctx, "unknown format '" + f + "' (table, csv, json, xlsx or html)");
  }
  const std::optional<Measure> parsed_measure = ParseMeasure(args.measure);
  if (!parsed_measure) {
    return Refuse(ctx, "unknown measure '" + args.measure + "' (value, hours or headcount)");
  }
  if (f == "xlsx" && args.output.empty()) {
    return Refuse(ctx, "--format xlsx writes a file: name it with -o FILE.xlsx");
  }
  const Measure measure = *parsed_measure;

  std::string error;
  std::unique_ptr<Session> s = OpenUserSession(args.db, true, args.busy_timeout_ms, &error);
  if (!s) return Refuse(ctx, error);
  Pivot pivot;
  if (!BuildPivot(*s, args.budget, *by, measure, &pivot, &error)) return Refuse(ctx, error);
  // Figures of a run over several connections that ended before it was
  // complete may be missing or still the earlier run's: said beside the
  // report, which itself stays as it is.
  for (const std::string& line : LeftoverSharesState(s->db(), Utf8ToCp1252(args.budget)))
    *ctx.err << "ppto: note: " << Cp1252ToUtf8(line) << "\n";

  if (f == "xlsx") {
    Output file(args.output, nullptr);
    const std::string written = file.Reserve(&error);
    if (written.empty()) return Refuse(ctx, error);
    if (!WritePivotXlsx(*s, pivot, written, &error)) {
      // Named as the user named it, not as it was written meanwhile.
      for (std::size_t at = error.find(written); at != std::string::npos;
           at = error.find(written, at + args.output.size())) {
        error.replace(at, written.size(), args.output);
      }
      return Refuse(ctx, error);
    }
    if (!file.Close(&error)) return Refuse(ctx, error);
    return kExitOk;
  }
  Pivot chart;
  if (f == "html" && !BuildChartPivot(*s, pivot, &chart, &error)) return Refuse(ctx, error);
  Output output(args.output, ctx.out);
  if (!output.Open(&error)) return Refuse(ctx, error);
  std::ostream& out = output.stream();
  if (f == "table") WritePivotTable(pivot, out);
  if (f == "csv") WritePivotCsv(pivot, out);
  if (f == "json") WritePivotJson(pivot, out);
  if (f == "html") WritePivotHtml(pivot, chart, out);
  if (!output.Close(&error)) return Refuse(ctx, error);
  return kExitOk;
}

}  // namespace ppto
