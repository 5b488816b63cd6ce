// `ppto log`: the run log, oldest line first, each run under a header line
// that names its budget and start time.
#include <cstdio>
#include <map>
#include <string>
#include <utility>

#include "data/library/library.h"
#include "data/schema/tables.h"
#include "data/values/text.h"
#include "host/commands.h"
#include "run/jobs.h"

namespace ppto {
namespace {

// A run is known in the log by the budget (PROCESO) and start time (FECHA)
// its host wrote on each of its lines. Texts compare as the database
// compares them, letter case aside.
std::string RunKey(std::string_view proceso, std::string_view fecha) {
  return Upper(TrimRight(proceso)) + '\x1f' + std::string(TrimRight(fecha));
}

std::string Header(std::string_view proceso, std::string_view fecha, int number) {
  const std::string budget = Cp1252ToUtf8(TrimRight(proceso));
  const std::string start = Cp1252ToUtf8(TrimRight(fecha));
  std::string text = "== ";
  if (budget.empty() && start.empty()) {
    text += "lines of no run";
  } else {
    text += "run";
    if (!budget.empty()) text += " of budget " + budget;
    if (!start.empty()) text += " started " + start;
  }
  return text + " (run " + std::to_string(number) + ")";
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
  std::string where;
  if (!args.budget.empty()) {
    where = " WHERE RRU.PROCESO = " + FNSQLFMT(Utf8ToCp1252(args.budget));
  }

  // The runs, numbered by their first line: the numbers stay the same
  // whatever part of the log is shown, so that --run finds the run a header
  // named.
  std::map<std::string, int> numbers;
  std::pair<std::string, std::string> chosen;  // PROCESO, FECHA of --run
  {
    WdumRecord run;
    if (!db->Send(Ref(run), "SELECT RRU.PROCESO, RRU.FECHA FROM RRU" + where +
                                " GROUP BY RRU.PROCESO, RRU.FECHA ORDER BY MIN(RRU.ID)")) {
      PrintReason("cannot read the run log: " + db->LastError().message);
      return kExitUsage;
    }
    while (db->Fetch(Ref(run))) {
      const int number = static_cast<int>(numbers.size()) + 1;
      numbers.emplace(RunKey(run.c1.View(), run.c2.View()), number);
      if (number == args.run) chosen = {run.c1.Str(), run.c2.Str()};
    }
    if (!db->LastError().ok()) {
      PrintReason("cannot read the run log: " + db->LastError().message);
      return kExitUsage;
    }
  }
  if (args.run > static_cast<int>(numbers.size())) {
    const std::string runs = std::to_string(numbers.size()) +
                             (numbers.size() == 1 ? " run" : " runs");
    PrintReason("there is no run " + std::to_string(args.run) + ": the log holds " + runs +
                (args.budget.empty() ? std::string() : " of budget " + args.budget));
    return kExitUsage;
  }
  if (args.run > 0) {
    where += (where.empty() ? " WHERE " : " AND ") +
             std::string("RRU.PROCESO = ") + FNSQLFMT(TrimRight(chosen.first)) +
             " AND RRU.FECHA = " + FNSQLFMT(TrimRight(chosen.second));
  }

  std::string sql = "SELECT * FROM RRU" + where + " ORDER BY RRU.ID";
  if (args.tail > 0) {
    sql = "SELECT * FROM (SELECT * FROM RRU" + where + " ORDER BY RRU.ID DESC LIMIT " +
          std::to_string(args.tail) + ") AS LAST_LINES ORDER BY LAST_LINES.ID";
  }
  RruRecord rec;
  if (!db->Send(Ref(rec), sql)) {
    PrintReason("cannot read the run log: " + db->LastError().message);
    return kExitUsage;
  }
  int64_t lines = 0;
  std::string shown_run;  // the key of the run whose header was printed last
  while (db->Fetch(Ref(rec))) {
    const std::string key = RunKey(rec.proceso.View(), rec.fecha.View());
    if (lines == 0 || key != shown_run) {
      // A line written after the numbering was read belongs to a run not
      // numbered yet.
      const int number =
          numbers.emplace(key, static_cast<int>(numbers.size()) + 1).first->second;
      PrintLine(Header(rec.proceso.View(), rec.fecha.View(), number));
      shown_run = key;
    }
    PrintLine(Cp1252ToUtf8(rec.mensaje.Trimmed()));
    ++lines;
  }
  // Parts of a run over several connections that ended before it was
  // complete are not in the log yet: the next run of the budget resolves
  // them and logs what it did.
  const std::vector<std::string> leftovers =
      LeftoverSharesState(*db, args.budget.empty() ? "" : Utf8ToCp1252(args.budget));
  for (const std::string& line : leftovers) PrintLine("pending: " + Cp1252ToUtf8(line));
  if (lines == 0 && leftovers.empty() && !args.budget.empty()) {
    // A budget whose runs had nothing to say is fine; a code that names no
    // budget at all is most likely mistyped.
    PtoRecord pto;
    pto.presupuesto = Utf8ToCp1252(args.budget);
    const KeyDesc* key = TableDefOf<PtoRecord>().Key("PTOLLAVE");
    const ReadStatus read = key == nullptr ? ReadStatus::kNotFound : db->Get(Ref(pto), *key);
    if (read.failed()) {
      PrintReason(CannotRead(*db, "budget " + args.budget + " from PTO"));
      return kExitUsage;
    }
    if (!read.found()) {
      PrintReason("budget " + args.budget + " is not in PTO and has no run log lines");
      return kExitUsage;
    }
  }
  return kExitOk;
}

}  // namespace ppto
