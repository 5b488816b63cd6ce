#include "data/state/employee_block.h"

#include "data/state/library.h"
#include "data/state/session.h"

namespace ppto {
namespace {

// The statement that reads the rows of `table` whose `column` is one of
// `codes`, with `where` (if any) as further conditions and each code's rows
// in the order `order` gives (empty: as they come). Each code is looked up
// on its own, through the table's index on `column`, as the per-employee
// statement does: a list of values ("column IN (...)") would have the server
// compare every row of the table with each of them, under a case-blind
// collation that costs tens of microseconds a row.
std::string BlockSql(const std::vector<std::string>& codes, std::string_view table,
                     std::string_view column, std::string_view where, std::string_view order) {
  std::string array = "{";
  for (const std::string& c : codes) {
    if (array.size() > 1) array += ',';
    array += '"';
    for (const char ch : c) {
      if (ch == '"' || ch == '\\') array += '\\';
      array += ch;
    }
    array += '"';
  }
  array += '}';
  std::string sql = "SELECT ppto_t.* FROM unnest(CAST(" + FNSQLFMT(array) +
                    " AS TEXT[])) AS ppto_b(code) CROSS JOIN LATERAL (SELECT * FROM ";
  sql.append(table).append(" WHERE ").append(table).append(".").append(column);
  sql += " = ppto_b.code COLLATE ppto_nocase";
  if (!where.empty()) sql.append(" AND ").append(where);
  if (!order.empty()) sql.append(" ORDER BY ").append(order);
  // OFFSET 0 keeps the server from turning the lookups into one join, which
  // it would do by hashing every row of the table.
  return sql + " OFFSET 0) AS ppto_t";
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

bool EmployeeBlock::ComparableCode(std::string_view text, std::string& upper) {
  const std::string_view t = TrimRight(text);
  if (!IsPrintableAscii(t)) return false;
  upper = UpperAscii(t);
  return true;
}

bool EmployeeBlock::LookupKey(std::string_view code, std::string& key) {
  return !TrimRight(code).empty() && ComparableCode(code, key);
}

// Each code's rows come in the order the per-employee statement reads them
// in: through the table's index, which gives the rows of one employee in the
// order of the index's other columns and, among equal ones, of their place in
// the table (ctid). Keyed reads of a unique key and the salary history (whose
// row is chosen here, see O_CNSHSL) need no order.

template <class R>
bool EmployeeBlock::LoadByEmployee(Session& s, Held<R>& h, std::string_view order) {
  if (employees_.empty()) return false;
  return ReadRows<R>(
      s, BlockSql(employees_, TableDefOf<R>().name, "EMPLEADO", "", order),
      [](const R& r) { return r.empleado.View(); }, h.rows);
}

bool EmployeeBlock::Load(Session& s, Held<EmpRecord>& h) { return LoadByEmployee(s, h, ""); }

bool EmployeeBlock::Load(Session& s, Held<HslRecord>& h) { return LoadByEmployee(s, h, ""); }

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
      s, BlockSql(codes, "ESE", "EMPLEADO", "", ""),
      [](const EseRecord& r) { return r.empleado.View(); }, h.rows);
}

bool EmployeeBlock::Load(Session& s, Held<AseRecord>& h) { return LoadByEmployee(s, h, ""); }

bool EmployeeBlock::Load(Session& s, Held<HpgRecord>& h) {
  return LoadByEmployee(s, h, "HPG.CONCEPTO, HPG.F_PAGO, HPG.ctid");
}

bool EmployeeBlock::Load(Session& s, Held<AusRecord>& h) {
  return LoadByEmployee(s, h, "AUS.F_INICIAL, AUS.ctid");
}

// Every key column of PTOVPPTO but the code is given: its rows of one code
// come in their place in the table.
bool EmployeeBlock::Load(Session& s, Held<PtovRecord>& h) {
  if (employees_.empty() || budget_.empty()) return false;
  return ReadRows<PtovRecord>(
      s,
      BlockSql(
          employees_, "PTOV", "CODIGO",
          "PTOV.PRESUPUESTO = " + FNSQLFMT(budget_) + " AND PTOV.PORESTRUCTURA = " + FNSQLFMT("1"),
          "PTOV.ctid"),
      [](const PtovRecord& r) { return r.codigo.View(); }, h.rows);
}

}  // namespace ppto
