#include "service/run.h"

#include "data/state/session.h"
#include "data/values/text.h"

namespace ppto {

bool ApplyRunOptions(Session& s, const RunArgs& a, std::string* error) {
  Globals& g = s.glo;
  if ((a.employee_given && IsBlank(a.employee)) || (a.office_given && IsBlank(a.office))) {
    // A one-employee run of nobody would delete and recompute nothing, but a
    // blank code reads as no option at all: a complete run.
    *error = std::string(a.employee_given ? "--employee" : "--office") + " needs a code";
    return false;
  }
  if (!a.employee.empty()) {
    const std::string code = Utf8ToCp1252(a.employee);
    s.emp.Clear();
    s.emp.empleado = code;
    const bool found = s.Get(s.emp, "EMPLLAVE");
    const bool active = found && s.emp.estado.Blank();
    const std::string estado = s.emp.estado.Str();
    s.emp.Clear();
    if (!found) {
      *error = "employee " + a.employee + " is not in EMP";
      return false;
    }
    if (!active) {
      *error = "employee " + a.employee + " is not active (EMP.ESTADO " +
               Cp1252ToUtf8(estado) + "): a run budgets active employees only";
      return false;
    }
    g.tipprc = "P";
    g.tipnmn = "E";
    g.e_d = code;
  } else if (!a.office.empty()) {
    const std::string code = Utf8ToCp1252(a.office);
    bool has_item = false;
    for (const QptoiEntry& e : g.qptoi) {
      s.ptoi.Clear();
      s.ptoi.codigo = e.codigo.Trimmed();
      if (s.Get(s.ptoi, "PTOILLAVE") && SameCode(s.ptoi.tp_item.View(), "OFICIOS") &&
          SameCode(s.ptoi.item.View(), code)) {
        has_item = true;
      }
    }
    s.ptoi.Clear();
    if (!has_item) {
      *error = "office " + a.office + " has no position item in budget " + a.budget;
      return false;
    }
    g.tipprc = "P";
    g.tipnmn = "O";
    g.e_d = code;
  }
  if (a.by_division) g.trcindicecia = "DIVISION";
  if (!a.company.empty()) g.ciausr = Utf8ToCp1252(a.company);
  if (a.web) g.proceso_web = "Vesk.exe";
  if (a.trace) g.mdldebug = 1;
  return true;
}

}  // namespace ppto
