// `ppto log`: the runs, in the order they started, each under a header line
// that its record fills (id, budget, host, user, start, end, outcome, rows,
// seconds), with its lines, oldest first.
#include <fmt/format.h>

#include <cstdio>
#include <string>
#include <vector>

#include "data/state/library.h"
#include "data/schema/tables.h"
#include "data/values/text.h"
#include "host/commands.h"
#include "run/jobs.h"
#include "service/run_record.h"

namespace ppto {
namespace {

std::string Header(const LoggedRun& run, int number) {
  const PtorRecord& r = run.record;
  std::string text = "== run " + std::to_string(number);
  if (r.ejecucion != 0) text += " (id " + std::to_string(r.ejecucion) + ")";
  text += ":";
  const std::string budget = Cp1252ToUtf8(r.presupuesto.Trimmed());
  const std::string start = Cp1252ToUtf8(r.inicio.Trimmed());
  if (!run.recorded && budget.empty() && start.empty()) return text + " lines of no run";
  std::vector<std::string> parts;
  if (!budget.empty()) parts.push_back("budget " + budget);
  if (run.recorded) parts.push_back("host " + Cp1252ToUtf8(r.anfitrion.Trimmed()));
  if (!r.usuario.Blank()) parts.push_back("user " + Cp1252ToUtf8(r.usuario.Trimmed()));
  if (!start.empty()) parts.push_back("started " + start);
  if (!run.recorded) {
    parts.emplace_back("not recorded");
  } else if (r.resultado.Trimmed() == kRunningOutcome) {
    // Running still, or its host was killed before it could say.
    parts.emplace_back(kRunningOutcome);
  } else {
    parts.push_back("ended " + Cp1252ToUtf8(r.fin.Trimmed()));
    parts.push_back(Cp1252ToUtf8(r.resultado.Trimmed()));
    if (r.filas >= 0) parts.push_back(fmt::format("{:.0f} rows", r.filas));
    parts.push_back(fmt::format("{:.2f} s", r.segundos));
  }
  for (std::size_t i = 0; i < parts.size(); ++i) text += (i ? ", " : " ") + parts[i];
  return text;
}

void PrintLine(const std::string& line) {
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fputc('\n', stdout);
}

}  // namespace

int LogCommand(const LogArgs& args) {
  std::string error;
  OpenOptions options;
  options.read_only = true;
  options.busy_timeout_ms = args.busy_timeout_ms;
  std::unique_ptr<Database> db = OpenExistingDatabase(args.db, options, &error);
  if (!db) {
    PrintReason(error);
    return kExitUsage;
  }
  const std::string budget = Utf8ToCp1252(args.budget);

  // The runs are numbered in the order they started, whatever part of the
  // log is shown, so that --run finds the run a header named.
  std::vector<LoggedRun> runs;
  if (!ListRuns(*db, budget, &runs, &error)) {
    PrintReason(error);
    return kExitUsage;
  }
  if (args.run > static_cast<int>(runs.size())) {
    const std::string held = std::to_string(runs.size()) + (runs.size() == 1 ? " run" : " runs");
    PrintReason("there is no run " + std::to_string(args.run) + ": the log holds " + held +
                (args.budget.empty() ? std::string() : " of budget " + args.budget));
    return kExitUsage;
  }
  const auto read_failed = [&db] {
    PrintReason("cannot read the run log: " + db->LastError().message);
    return kExitUsage;
  };

  // --tail keeps the last lines of what is shown, each under its run's
  // header; runs with none of them are left out.
  std::string shown = budget.empty() ? std::string() : "RRU.PROCESO = " + FNSQLFMT(budget);
  if (args.run > 0) shown = RunLinesCondition(runs[static_cast<std::size_t>(args.run - 1)]);
  std::string from_line;
  if (args.tail > 0) {
    WdumRecord first;
    if (!db->Send(Ref(first), "SELECT MIN(LAST_LINES.ID) FROM (SELECT RRU.ID AS ID FROM RRU" +
                                  (shown.empty() ? std::string() : " WHERE " + shown) +
                                  " ORDER BY RRU.ID DESC LIMIT " + std::to_string(args.tail) +
                                  ") AS LAST_LINES")) {
      return read_failed();
    }
    if (db->Fetch(Ref(first))) from_line = std::string(first.c1.Trimmed());
    if (!db->LastError().ok()) return read_failed();
  }
  const bool nothing_to_show = args.tail > 0 && from_line.empty();

  RruRecord rec;
  for (std::size_t i = 0; i < runs.size() && !nothing_to_show; ++i) {
    if (args.run > 0 && static_cast<int>(i) != args.run - 1) continue;
    std::string sql = "SELECT * FROM RRU WHERE " + RunLinesCondition(runs[i]);
    if (!from_line.empty()) sql += " AND RRU.ID >= " + from_line;
    if (!db->Send(Ref(rec), sql + " ORDER BY RRU.ID")) return read_failed();
    bool headed = false;
    while (db->Fetch(Ref(rec))) {
      if (!headed) PrintLine(Header(runs[i], static_cast<int>(i) + 1));
      headed = true;
      PrintLine(Cp1252ToUtf8(rec.mensaje.Trimmed()));
    }
    if (!db->LastError().ok()) return read_failed();
    if (!headed && from_line.empty()) PrintLine(Header(runs[i], static_cast<int>(i) + 1));
  }
  // Parts of a run over several connections that ended before it was
  // complete are not in the log yet: the next run of the budget resolves
  // them and logs what it did.
  const std::vector<std::string> leftovers =
      LeftoverSharesState(*db, args.budget.empty() ? "" : Utf8ToCp1252(args.budget));
  for (const std::string& line : leftovers) PrintLine("pending: " + Cp1252ToUtf8(line));
  if (runs.empty() && leftovers.empty() && !args.budget.empty()) {
    // A budget whose runs had nothing to say is fine; a code that names no
    // budget at all is most likely mistyped.
    PtoRecord pto;
    pto.presupuesto = Utf8ToCp1252(args.budget);
    const KeyDesc* key = TableDefOf<PtoRecord>().Key("PTOLLAVE");
    if (key == nullptr || !db->Get(Ref(pto), *key)) {
      PrintReason("budget " + args.budget + " is not in PTO and has no run log lines");
      return kExitUsage;
    }
  }
  return kExitOk;
}

}  // namespace ppto
