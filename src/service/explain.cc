// How each value of one employee came about: the employee is recomputed with
// every trace switched on, inside a transaction that is then rolled back.
#include "service/explain.h"

#include <algorithm>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "data/state/library.h"
#include "data/state/run_log.h"
#include "data/schema/tables.h"
#include "data/state/session.h"
#include "data/storage/database.h"
#include "data/values/text.h"
#include "report/pivot.h"
#include "run/kriva.h"
#include "service/budget.h"
#include "service/formula_text.h"
#include "service/run.h"

namespace ppto {
namespace {

// Switches a trace on for this recomputation only (the transaction is rolled
// back): a run option, or a policy variable of a concept.
bool SetOption(Session& s, std::string_view name, std::string_view value) {
  if (s.db().Execute("DELETE FROM VSV WHERE NOMBRE = " + FNSQLFMT(name)) < 0) return false;
  s.vsv.Clear();
  s.vsv.nombre = name;
  s.vsv.valor = value;
  return s.Insert(s.vsv);
}

bool SetVariable(Session& s, std::string_view concept_code, std::string_view name,
                 std::string_view value) {
  if (s.db().Execute("DELETE FROM VPC WHERE CONCEPTO = " + FNSQLFMT(concept_code) +
                     " AND VARIABLE = " + FNSQLFMT(name)) < 0)
    return false;
  s.vpc.Clear();
  s.vpc.concepto = concept_code;
  s.vpc.variable = name;
  s.vpc.valor = value;
  return s.Insert(s.vpc);
}

// The record's texts, held in the engine's encoding, as UTF-8.
void FormulaToUtf8(Formula& f) {
  f.concept_code = Cp1252ToUtf8(f.concept_code);
  f.label = Cp1252ToUtf8(f.label);
  f.no_value = Cp1252ToUtf8(f.no_value);
  for (std::vector<FormulaTerm>* terms : {&f.terms, &f.facts}) {
    for (FormulaTerm& t : *terms) {
      t.label = Cp1252ToUtf8(t.label);
      for (BaseMember& m : t.members) m.concept_code = Cp1252ToUtf8(m.concept_code);
    }
  }
  for (Formula& part : f.parts) FormulaToUtf8(part);
}

// Whether the budget loaded has an office item of office `code`; false
// when the statement failed.
bool HasOfficeItems(Session& s, const std::string& code, bool* found) {
  *found = false;
  if (!s.Send(s.ptoi, "SELECT * FROM PTOI WHERE PTOI.PRESUPUESTO = " +
                          FNSQLFMT(s.glo.convenio.View()) + " AND PTOI.TP_ITEM = " +
                          FNSQLFMT("OFICIOS") + " AND PTOI.ITEM = " + FNSQLFMT(code))) {
    return false;
  }
  *found = s.Fetch(s.ptoi);
  while (s.Fetch(s.ptoi)) {
  }
  s.ptoi.Clear();
  return s.db().LastError().ok();
}

// Where writing transactions exclude each other (one writer at a time, and
// a run holds it from its start to its end), the recomputation must neither
// wait for a run nor hold one up: what it writes goes to temporary tables of
// its own connection instead, and the stored tables are only read. On a
// read-only connection the transaction then reads one snapshot and takes no
// write lock at all. Where writers overlap, the rows are written in the
// transaction and rolled back.
bool KeepsWritesPrivate(const Database& db) {
  // A run is one job exactly where the database lets one connection write
  // at a time.
  return !db.SplitsRunsOverConnections();
}

// A private copy of table `name` (the connection's temporary schema, which
// the table's unqualified name reaches before the stored one), holding the
// stored rows `where` selects (all when empty). Made inside the
// transaction, so that its rollback drops it again.
bool ShadowTable(Database& db, std::string_view name, const std::string& where) {
  const TableDef* t = FindTable(name);
  if (t == nullptr) return false;
  std::string create = TableSql(*t, db.Dialect());
  for (const auto& [from, to] : {std::pair<std::string_view, std::string_view>{
                                     "CREATE TABLE IF NOT EXISTS ", "CREATE TEMP TABLE "},
                                 {"INDEX IF NOT EXISTS ", "INDEX temp."}}) {
    for (std::size_t at = create.find(from); at != std::string::npos; at = create.find(from, at)) {
      create.replace(at, from.size(), to);
      at += to.size();
    }
  }
  std::string columns;
  for (const ColumnDesc& c : t->columns) columns += (columns.empty() ? "" : ", ") + c.name;
  return db.Execute(create) >= 0 &&
         db.Execute("INSERT INTO " + t->name + " (" + columns + ") SELECT " + columns +
                    " FROM main." + t->name + (where.empty() ? "" : " WHERE " + where)) >= 0;
}

// Every table a one-employee recomputation writes: the run options and
// policy variables that switch the traces on (whole), the run log (empty:
// its lines go to the trace), and the employee's structure snapshot and
// ledger rows, which the run replaces.
bool ShadowWrittenTables(Session& s, const std::string& employee) {
  Database& db = s.db();
  const std::string mine = "PRESUPUESTO = " + FNSQLFMT(s.glo.convenio.View()) +
                           " AND EMPLEADO = " + FNSQLFMT(employee);
  return ShadowTable(db, "VSV", "") && ShadowTable(db, "VPC", "") && ShadowTable(db, "RRU", "0") &&
         ShadowTable(db, "PTMC", mine) && ShadowTable(db, "PTOM", mine);
}

}  // namespace

bool ExplainNeedsWriter(const Database& db) { return !KeepsWritesPrivate(db); }

Refusal ExplainEmployee(Session& s, std::string_view budget, std::string_view employee_utf8,
                        std::string_view concept_utf8, Explanation* out, std::string* error) {
  if (!LoadBudget(s, Utf8ToCp1252(budget), error)) {
    return s.db().LastError().ok() ? Refusal::kNotFound : FailedRead(s.db());
  }
  const std::string employee = Utf8ToCp1252(employee_utf8);
  s.emp.Clear();
  s.emp.empleado = employee;
  // A code that is no employee's may be an office the budget has items of:
  // its positions are then recomputed alone, as a run for one office does.
  bool office = false;
  if (const ReadStatus read = s.Get(s.emp, "EMPLLAVE"); !read.found()) {
    if (!read.failed() && !HasOfficeItems(s, employee, &office)) {
      *error = CannotRead(s.db(), "the office items of budget " + std::string(budget));
      return FailedRead(s.db());
    }
    if (read.failed()) {
      *error = CannotRead(s.db(), "employee " + std::string(employee_utf8));
      return FailedRead(s.db());
    }
    if (!office) {
      *error = "employee " + std::string(employee_utf8) +
               " is not in EMP, nor an office of the budget's items";
      return Refusal::kNotFound;
    }
  }
  const std::string wanted = Utf8ToCp1252(concept_utf8);
  if (!wanted.empty() &&
      std::none_of(s.glo.qptoi.begin(), s.glo.qptoi.end(),
                   [&](const QptoiEntry& e) { return SameCode(e.concepto.View(), wanted); })) {
    *error = "budget " + std::string(budget) + " has no item of concept " + std::string(concept_utf8);
    return Refusal::kNotFound;
  }

  if (!s.db().Begin()) {
    *error = "cannot start a transaction: " + s.db().LastError().message;
    return FailedRead(s.db());
  }
  if (KeepsWritesPrivate(s.db()) && !ShadowWrittenTables(s, employee)) {
    *error = "cannot keep the recomputation's rows apart: " + s.db().LastError().message;
    const Refusal refusal = FailedRead(s.db());
    s.db().Rollback();
    return refusal;
  }
  bool ok = SetOption(s, "Kriva:DebugEmp", employee);
  for (const QptoiEntry& item : s.glo.qptoi) {
    if (!wanted.empty() && !SameCode(item.concepto.View(), wanted)) continue;
    ok = ok && SetVariable(s, item.concepto.Trimmed(), "PTO:Debug", "1");
  }
  if (!ok) {
    *error = "cannot switch the traces on: " + s.db().LastError().message;
    const Refusal refusal = FailedRead(s.db());
    s.db().Rollback();
    return refusal;
  }
  s.glo.tipprc = "P";
  s.glo.tipnmn = office ? "O" : "E";
  s.glo.e_d = employee;
  s.glo.mdldebug = 1;
  s.glo.proceso_web = "Vesk.exe";  // never a question
  // The explanation is of what the complete run stores: each item within its
  // own validity, which a one-employee run otherwise ignores.
  s.one_employee_keeps_validity = true;
  // The trace lines of this recomputation, per concept, as the run writes
  // them.
  std::vector<std::string> salary_lines;
  std::map<std::string, ConceptExplanation> concepts;
  std::vector<std::string> order;
  s.trace_sink = [&](std::string_view concept_code, std::string_view line) {
    if (concept_code.empty()) {
      salary_lines.push_back(Cp1252ToUtf8(line));
      return;
    }
    const std::string c(concept_code);
    if (!concepts.count(c)) order.push_back(c);
    concepts[c].lines.push_back(Cp1252ToUtf8(line));
  };
  s.formula_sink = [&](const Formula& f) {
    if (!concepts.count(f.concept_code)) order.push_back(f.concept_code);
    FormulaExplanation e;
    e.record = f;
    FormulaToUtf8(e.record);
    concepts[f.concept_code].formulas.push_back(std::move(e));
  };
  Kriva(s);
  s.trace_sink = nullptr;
  s.formula_sink = nullptr;
  s.one_employee_keeps_validity = false;

  if (s.Send(s.ptom, "SELECT * FROM PTOM WHERE PTOM.PRESUPUESTO = " +
                         FNSQLFMT(s.glo.convenio.View()) +
                         " AND PTOM.EMPLEADO = " + FNSQLFMT(employee))) {
    while (s.Fetch(s.ptom)) {
      const std::string c(s.ptom.concepto.Trimmed());
      if (!concepts.count(c)) order.push_back(c);
      concepts[c].periods[std::string(s.ptom.ano.Trimmed()) + "-" +
                          std::string(s.ptom.mes.Trimmed()) + "/" +
                          std::string(s.ptom.periodo.Trimmed())] += s.ptom.valorp;
    }
  }
  out->run_error = s.run_error;
  s.db().Rollback();

  out->office = office;
  out->salary_lines = std::move(salary_lines);
  out->concepts.clear();
  std::map<std::string, std::string> names;  // UTF-8 by UTF-8 code
  const ConceptNames name_of = [&](std::string_view code_utf8) {
    const std::string code(code_utf8);
    auto it = names.find(code);
    if (it == names.end()) it = names.emplace(code, ConceptLabel(s, Utf8ToCp1252(code))).first;
    return it->second;
  };
  for (const std::string& c : order) {
    if (!wanted.empty() && !SameCode(c, wanted)) continue;
    ConceptExplanation story = std::move(concepts[c]);
    story.concept_code = Cp1252ToUtf8(c);
    story.name = name_of(story.concept_code);
    for (FormulaExplanation& f : story.formulas) {
      f.text = FormulaLine(f.record, story.name, name_of);
      f.details = FormulaDetails(f.record, name_of);
    }
    story.total = 0;
    for (const auto& [period, value] : story.periods) story.total += value;
    out->concepts.push_back(std::move(story));
  }
  return Refusal::kNone;
}

}  // namespace ppto
