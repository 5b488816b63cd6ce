#include "data/employee_block.h"

#include "data/library.h"
#include "data/session.h"

namespace ppto {
namespace {

// `codes` as the list of an IN (...).
std::string InList(const std::vector<std::string>& codes) {
  std::string list;
  for (const std::string& c : codes) {
    if (!list.empty()) list += ",";
    list += FNSQLFMT(c);
  }
  return list;
}

// Sends `sql` and files each row under its upper-cased `code_of` text, in the
// order the statement gives them. False when the statement failed or some
// row's code is not printable ASCII (the server's comparison may then have
// matched it to a code in more ways than the block can tell apart).
template <class R, class CodeOf>
bool ReadRows(Session& s, const std::string& sql, CodeOf code_of,
              std::unordered_map<std::string, std::vector<R>>& rows) {
  // A buffer of the block's own: the session's buffers keep what the
  // readers left in them.
  R rec;
  if (!s.db().Send(Ref(rec), sql)) return false;
  bool usable = true;
  while (s.db().Fetch(Ref(rec))) {
    const std::string_view code = TrimRight(code_of(rec));
    if (!IsPrintableAscii(code)) usable = false;
    if (usable) rows[UpperAscii(code)].push_back(rec);
  }
  if (!s.db().LastError().ok()) usable = false;
  if (!usable) rows.clear();
  return usable;
}

}  // namespace

void EmployeeBlock::Start(const std::vector<std::string>& employees, bool gathering,
                          std::string_view budget) {
  Stop();
  active_ = true;
  gathering_ = gathering;
  budget_ = TrimRight(budget);
  for (const std::string& e : employees) {
    const std::string_view code = TrimRight(e);
    members_.emplace(code);
    std::string key;
    if (LookupKey(code, key) && asked_.insert(key).second) employees_.emplace_back(code);
  }
}

void EmployeeBlock::Stop() {
  active_ = false;
  gathering_ = false;
  members_.clear();
  employees_.clear();
  asked_.clear();
  asked_ese_.clear();
  budget_.clear();
  std::apply([](auto&... h) { ((h = {}), ...); }, held_);
}

bool EmployeeBlock::Holds(std::string_view employee) const {
  return active_ && members_.contains(std::string(TrimRight(employee)));
}

bool EmployeeBlock::LookupKey(std::string_view code, std::string& key) {
  const std::string_view t = TrimRight(code);
  if (t.empty() || !IsPrintableAscii(t)) return false;
  key = UpperAscii(t);
  return true;
}

// The per-employee statements these stand for read through the tables'
// indexes, which give the rows of one employee in the order of the index's
// columns and, among equal ones, of their place in the table (ctid): the
// block statements order their rows the same way.

bool EmployeeBlock::Load(Session& s, Held<EmpRecord>& h) {
  if (employees_.empty()) return false;
  return ReadRows<EmpRecord>(
      s, "SELECT * FROM EMP WHERE EMP.EMPLEADO IN (" + InList(employees_) + ")",
      [](const EmpRecord& r) { return r.empleado.View(); }, h.rows);
}

bool EmployeeBlock::Load(Session& s, Held<HslRecord>& h) {
  if (employees_.empty()) return false;
  return ReadRows<HslRecord>(
      s,
      "SELECT * FROM HSL WHERE HSL.EMPLEADO IN (" + InList(employees_) +
          ") ORDER BY HSL.EMPLEADO, HSL.F_VIGENCIA, ctid",
      [](const HslRecord& r) { return r.empleado.View(); }, h.rows);
}

// Social security is filed under the employee's own code for it (COD_ESE),
// taken from the block's employee rows.
bool EmployeeBlock::Load(Session& s, Held<EseRecord>& h) {
  Held<EmpRecord>& emp = std::get<Held<EmpRecord>>(held_);
  if (!emp.loaded) {
    emp.loaded = true;
    emp.usable = Load(s, emp);
  }
  if (!emp.usable) return false;
  std::vector<std::string> codes;
  for (const auto& [code, rows] : emp.rows) {
    for (const EmpRecord& r : rows) {
      std::string key;
      if (LookupKey(r.cod_ese.View(), key) && asked_ese_.insert(key).second) {
        codes.emplace_back(r.cod_ese.Trimmed());
      }
    }
  }
  if (codes.empty()) return false;
  return ReadRows<EseRecord>(
      s,
      "SELECT * FROM ESE WHERE ESE.EMPLEADO IN (" + InList(codes) +
          ") ORDER BY ESE.EMPLEADO, ESE.SERVICIO",
      [](const EseRecord& r) { return r.empleado.View(); }, h.rows);
}

bool EmployeeBlock::Load(Session& s, Held<AseRecord>& h) {
  if (employees_.empty()) return false;
  return ReadRows<AseRecord>(
      s, "SELECT * FROM ASE WHERE ASE.EMPLEADO IN (" + InList(employees_) + ")",
      [](const AseRecord& r) { return r.empleado.View(); }, h.rows);
}

bool EmployeeBlock::Load(Session& s, Held<HpgRecord>& h) {
  if (employees_.empty()) return false;
  return ReadRows<HpgRecord>(
      s,
      "SELECT * FROM HPG WHERE HPG.EMPLEADO IN (" + InList(employees_) +
          ") ORDER BY HPG.EMPLEADO, HPG.CONCEPTO, HPG.F_PAGO, ctid",
      [](const HpgRecord& r) { return r.empleado.View(); }, h.rows);
}

bool EmployeeBlock::Load(Session& s, Held<AusRecord>& h) {
  if (employees_.empty()) return false;
  return ReadRows<AusRecord>(
      s,
      "SELECT * FROM AUS WHERE AUS.EMPLEADO IN (" + InList(employees_) +
          ") ORDER BY AUS.EMPLEADO, AUS.F_INICIAL, ctid",
      [](const AusRecord& r) { return r.empleado.View(); }, h.rows);
}

// Every key column of PTOVPPTO but the code is given: its rows of one code
// come in their place in the table.
bool EmployeeBlock::Load(Session& s, Held<PtovRecord>& h) {
  if (employees_.empty() || budget_.empty()) return false;
  return ReadRows<PtovRecord>(
      s,
      "SELECT * FROM PTOV WHERE PTOV.PRESUPUESTO = " + FNSQLFMT(budget_) +
          " AND PTOV.PORESTRUCTURA = " + FNSQLFMT("1") + " AND PTOV.CODIGO IN (" +
          InList(employees_) + ") ORDER BY PTOV.CODIGO, ctid",
      [](const PtovRecord& r) { return r.codigo.View(); }, h.rows);
}

}  // namespace ppto
