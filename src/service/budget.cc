/*
 * Loads one budget into the buffers and globals that the session shares with the run. The header
 * comes first, because the item query, the globals and the log record all take the budget code
 * from the PTO buffer. A budget refused for its code, header or window returns before any global
 * changes, so those of an earlier load remain.
 */
#include "service/budget.h"

#include <fmt/format.h>

#include "data/storage/codes.h"
#include "data/state/library.h"
#include "data/state/session.h"
#include "data/values/text.h"

namespace ppto {

std::string StartTime(Session& s) {
  const Timestamp now = s.clock().Now();
  // The clock counts hundredths of a second from 1, so 1 to 100 all fall in second 0. For example,
  // 4530001 gives 45300, printed as 12:35:00.
  const int32_t seconds = (now.time - 1) / 100;
  return fmt::format("{} {:02d}:{:02d}:{:02d}", FormatIsoDate(now.date), seconds / 3600,
                     seconds / 60 % 60, seconds % 60);
}

QptoiEntry ItemEntryOf(const PtoiRecord& item) {
  QptoiEntry e;
  e.codigo = item.codigo.View();
  e.concepto = item.concepto.View();
  e.ptov = item.ptov.View();
  e.restringe = item.restringe.View();
  e.politica = item.politica.View();
  e.descripcion = item.descripcion.View();
  return e;
}


bool LoadBudget(Session& s, std::string_view code, std::string* error) {
  // Cut to fit the key, the code would read another budget's header while
  // the run's statements name this one.
  if (TrimRight(code).size() > kBudgetCode.width) {
    if (error) *error = CodeProblem(Cp1252ToUtf8(code), kBudgetCode);
    return false;
  }
  s.pto.Clear();
  s.pto.presupuesto = code;
  const ReadStatus read = s.Get(s.pto, "PTOLLAVE");
  // A failed read and an absent row both end the load, but the reason tells them apart.
  if (!read.found()) {
    if (error) {
      const std::string budget = "budget " + Cp1252ToUtf8(TrimRight(code));
      *error = read.failed() ? CannotRead(s.db(), budget + " from PTO") : budget + " is not in PTO";
    }
    s.pto.Clear();
    return false;
  }

  // Without a window nothing can be budgeted, and a reversed or missing one
  // would otherwise run over the whole calendar.
  if (!s.pto.fiv.IsSet() || !s.pto.ffv.IsSet() || s.pto.ffv < s.pto.fiv) {
    if (error) {
      *error = "budget " + Cp1252ToUtf8(TrimRight(code)) + " has no usable validity window: PTO.FIV " +
               (s.pto.fiv.IsSet() ? FormatIsoDate(s.pto.fiv) : std::string("(none)")) +
               ", PTO.FFV " +
               (s.pto.ffv.IsSet() ? FormatIsoDate(s.pto.ffv) : std::string("(none)"));
    }
    s.pto.Clear();
    return false;
  }

  // One row of system variables; a database without one gives blank values.
  s.vsy.Clear();
  if (!s.Send(s.vsy, "SELECT * FROM VSY") || !s.Fetch(s.vsy)) s.vsy.Clear();

  Globals& g = s.glo;
  g.qptoi.clear();
  s.ptoi.Clear();
  const std::string items =
      "SELECT * FROM PTOI WHERE PTOI.PRESUPUESTO = " + FNSQLFMT(s.pto.presupuesto.View()) +
      " ORDER BY PTOI.ORDEN,PTOI.CODIGO";
  if (!s.Send(s.ptoi, items)) {
    if (error)
      *error = "cannot read the items of budget " + Cp1252ToUtf8(s.pto.presupuesto.Trimmed()) +
               ": " + s.db().LastError().message;
    return false;
  }
  while (s.Fetch(s.ptoi)) g.qptoi.push_back(ItemEntryOf(s.ptoi));
  s.ptoi.Clear();
  // Counted once the list is complete; a budget without items gives 0 and still loads.
  g.n_cpt = static_cast<int32_t>(g.qptoi.size());

  g.convenio = s.pto.presupuesto.View();
  g.f_inicial = s.pto.fiv;
  g.f_final = s.pto.ffv;
  g.ciausr = s.pto.compania.View();
  // A default for the complete run: ExplainEmployee overwrites it with "P", so such changes must
  // come after loading.
  g.tipprc = "L";

  s.rru.Clear();
  s.rru.proceso = s.pto.presupuesto.View();
  StampRunStart(s);
  return true;
}

// Touches FECHA alone, so PROCESO survives a later call.
void StampRunStart(Session& s) { s.rru.fecha = StartTime(s); }

}  // namespace ppto
