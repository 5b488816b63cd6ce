// `ppto log`: the run log, oldest line first.
#include <cstdio>
#include <string>

#include "data/library.h"
#include "data/tables.h"
#include "data/text.h"
#include "host/commands.h"

namespace ppto {

int LogCommand(const LogArgs& args) {
  std::string error;
  OpenOptions options;
  options.read_only = true;
  std::unique_ptr<Database> db = OpenExistingDatabase(args.db, options, &error);
  if (!db) {
    PrintReason(error);
    return kExitUsage;
  }
  std::string where;
  if (!args.budget.empty()) {
    where = " WHERE RRU.PROCESO = " + FNSQLFMT(Utf8ToCp1252(args.budget));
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
  while (db->Fetch(Ref(rec))) {
    const std::string line = Cp1252ToUtf8(rec.mensaje.Trimmed());
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fputc('\n', stdout);
    ++lines;
  }
  if (lines == 0 && !args.budget.empty()) {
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
