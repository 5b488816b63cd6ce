/*
 * Looks through one budget's stored data for things that may make its figures surprising, and
 * writes the findings as text, CSV or JSON. CheckBudget runs a Checker, which loads the tables
 * into members and then lets its passes over employees, events, items and code spellings append
 * warnings. The passes share those members and the window from wi_ to wf_, both days included, so
 * loading must be complete before the first one starts. A warning does not fail the check; a
 * budget that is not found or a read that fails does.
 */
#include "report/check.h"

#include <fmt/format.h>

#include <algorithm>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <vector>

#include "data/storage/codes.h"
#include "data/values/day.h"
#include "data/state/library.h"
#include "data/state/session.h"
#include "data/values/text.h"
#include "report/csv.h"
#include "salary/employment.h"

namespace ppto {
namespace {

// Drops the blank padding and converts to UTF-8, the encoding that the JSON writer's dump accepts.
std::string U(std::string_view cp1252) { return Cp1252ToUtf8(TrimRight(cp1252)); }

// Runs `sql` through one of the session's record buffers and copies each fetched row out, since
// the next fetch reuses the buffer. `ok` is only ever set to false, so a caller can pass the same
// flag to many reads and test it once.
template <class R>
std::vector<R> Rows(Session& s, R& buffer, const std::string& sql, bool* ok) {
  std::vector<R> rows;
  if (!s.Send(buffer, sql)) {
    *ok = false;
    return rows;
  }
  while (s.Fetch(buffer)) rows.push_back(buffer);
  // Fetch also ends the loop when it fails, so the last error tells a broken read from the end of
  // the rows.
  if (!s.db().LastError().ok()) *ok = false;
  return rows;
}

// What a budget item's concept is computed as ("PTO:TipoPL").
std::string KindOf(Session& s, std::string_view concept_code) {
  // Upper-cased, so callers compare with capitals; a concept without the variable gives the
  // default as "NO".
  return Upper(TrimRight(s.lib().VarCptGen(s, "PTO:TipoPL", "No", "No", concept_code)));
}

class Checker {
 public:
  Checker(Session& s, std::vector<CheckWarning>& out) : s_(s), out_(out) {}

  bool Run(std::string_view budget, std::string* error) {
    s_.pto.Clear();
    s_.pto.presupuesto = budget;
    // A blank code counts as not found without asking the database.
    const ReadStatus read = IsBlank(budget) ? ReadStatus::kNotFound : s_.Get(s_.pto, "PTOLLAVE");
    if (!read.found()) {
      *error = read.failed() ? CannotRead(s_.db(), "budget " + std::string(budget) + " from PTO")
                             : "budget " + std::string(budget) + " is not in PTO";
      return false;
    }
    // Taken from the record that was read, not from the argument, so the queries below use the
    // code as PTO stores it.
    code_ = s_.pto.presupuesto.Str();
    wi_ = s_.pto.fiv;
    wf_ = s_.pto.ffv;
    // The session keeps this budget as its current one after the check; nothing here puts the
    // former value back.
    s_.glo.convenio = code_;
    bool ok = true;
    const std::string b = FNSQLFMT(code_);
    employees_ = Rows(s_, s_.emp, "SELECT * FROM EMP ORDER BY EMP.EMPLEADO", &ok);
    // The order by date within an employee matters: StartingSalary takes the last row that
    // qualifies and falls back on the first.
    for (const HslRecord& h : Rows(s_, s_.hsl, "SELECT * FROM HSL ORDER BY HSL.EMPLEADO, HSL.F_VIGENCIA", &ok)) {
      history_[YearKey(h.empleado.View())].push_back(h);
    }
    for (const EseRecord& e : Rows(s_, s_.ese, "SELECT * FROM ESE", &ok)) {
      // Every map and set of employees is filled and searched through YearKey; a lookup with the
      // raw code could miss.
      affiliated_.insert(YearKey(e.empleado.View()));
    }
    for (const PtoeRecord& e :
         Rows(s_, s_.ptoe,
              "SELECT * FROM PTOE WHERE PTOE.PRESUPUESTO = " + b +
                  " ORDER BY PTOE.EMPLEADO, PTOE.F_INICIAL, PTOE.NUMERO",
              &ok)) {
      events_[YearKey(e.empleado.View())].push_back(e);
    }
    items_ = Rows(s_, s_.ptoi,
                  "SELECT * FROM PTOI WHERE PTOI.PRESUPUESTO = " + b +
                      " ORDER BY PTOI.ORDEN, PTOI.CODIGO",
                  &ok);
    personal_ = Rows(s_, s_.ptov,
                     "SELECT * FROM PTOV WHERE PTOV.PRESUPUESTO = " + b +
                         " AND PTOV.PORESTRUCTURA = '1' ORDER BY PTOV.CODIGO, PTOV.F_INICIAL",
                     &ok);
    // The range starts 365 days before the window and stops short of its first day: a window from
    // 2026-01-01 looks at payments from 2025-01-01 to 2025-12-31.
    const std::string year_before = FNSQLFMT(FormatIsoDate(wi_ - 365));
    for (const WdumRecord& w :
         Rows(s_, s_.wdum,
              "SELECT DISTINCT CONCEPTO, '' FROM HPG WHERE HPG.F_PAGO >= " + year_before +
                  " AND HPG.F_PAGO < " + FNSQLFMT(FormatIsoDate(wi_)),
              &ok)) {
      // Upper case and trimmed, the same form Items gives the concepts it looks up here.
      paid_.insert(Upper(w.c1.Trimmed()));
    }
    // Tested before any pass runs, so that a table read only in part cannot produce warnings about
    // rows that seem to be absent.
    if (!ok) {
      *error = "cannot read the budget's tables: " + s_.db().LastError().message;
      return false;
    }
    Employees();
    Events();
    Items();
    return Spellings(error);
  }

 private:
  void Warn(CheckKind kind, std::string subject, std::string message, std::string fix) {
    out_.push_back({kind, std::move(subject), std::move(message), std::move(fix)});
  }

  // The pointer leads into events_, which must not change while a pass holds it; null means the
  // employee has no planned events.
  const std::vector<PtoeRecord>* EventsOf(const std::string& key) const {
    const auto it = events_.find(key);
    return it == events_.end() ? nullptr : &it->second;
  }

  // The salary row in force at the window's start, or the first of a history
  // that starts later; nullptr without history.
  const HslRecord* StartingSalary(const std::vector<HslRecord>& rows) const {
    // Rows come in date order, so the last match wins. With a window from 2025-01-01, rows of
    // 2024-03-01, 2025-01-01 and 2025-07-01 give the second; a lone row of 2025-02-01 matches
    // nothing and is returned as the first of the history. A row without a date counts as in
    // force.
    const HslRecord* best = nullptr;
    for (const HslRecord& r : rows) {
      if (!r.f_vigencia.IsSet() || r.f_vigencia <= wi_) best = &r;
    }
    return best != nullptr ? best : (rows.empty() ? nullptr : &rows.front());
  }

  void Employees() {
    for (const EmpRecord& e : employees_) {
      // A non-blank status means inactive; Events uses the same test.
      if (!e.estado.Blank()) continue;
      const std::string key = YearKey(e.empleado.View());
      const std::string who = U(e.empleado.View());
      const auto h = history_.find(key);
      // Stands in for a missing history, so that `rows` can be a reference either way; `start` is
      // then null.
      const std::vector<HslRecord> none;
      const std::vector<HslRecord>& rows = h == history_.end() ? none : h->second;
      const HslRecord* start = StartingSalary(rows);
      const std::vector<PtoeRecord>* events = EventsOf(key);
      // Without a salary row an unset day is passed, and `events` may be null.
      const EmploymentWindow w =
          EmploymentOf(e, start != nullptr ? start->f_vigencia : Day(), events, wi_, wf_);
      if (w.Empty()) {
        Warn(CheckKind::kJoiner, who, "not employed on any day of the budget's window",
             "check EMP.F_ANTIGUEDAD, the first HSL row and the planned exit");
      } else if (w.joins) {
        Warn(CheckKind::kJoiner, who, "joins on " + FormatIsoDate(w.first) + ": budgeted from then",
             "nothing, if that is the start date");
      }
      if (!w.Empty() && w.leaves) {
        Warn(CheckKind::kLeaver, who, "leaves on " + FormatIsoDate(w.last) + ": budgeted until then",
             "nothing, if that is the last day employed");
      }
      for (const HslRecord& r : rows) {
        // Leaves the rows dated after the window's first day and up to its last. Earlier ones are
        // either the starting salary or superseded by it.
        if (!r.f_vigencia.IsSet() || r.f_vigencia <= wi_ || r.f_vigencia > wf_) continue;
        // For someone whose history begins inside the window, the first row is the starting salary
        // and so is used. Comparing addresses works because `start` points into this same vector.
        if (start != nullptr && &r == start) continue;
        bool expressed = false;
        if (events != nullptr) {
          for (const PtoeRecord& ev : *events) {
            // Only the date has to agree; a salary event on the same day with another amount still
            // counts as expressing the row.
            expressed = expressed || (PlannedEventOf(ev) == PlannedEvent::kSalary &&
                                      ev.f_inicial == r.f_vigencia);
          }
        }
        if (expressed) continue;
        Warn(CheckKind::kSalaryRowLeftOut, who,
             fmt::format("HSL row of {} ({:.2f}) is inside the window and is not used",
                         FormatIsoDate(r.f_vigencia), r.salario),
             fmt::format("add a PTOE event SALARIO from {} of {:.2f}, or a personal increment",
                         FormatIsoDate(r.f_vigencia), r.salario));
      }
      if (start != nullptr && events != nullptr) {
        for (const PtoeRecord& ev : *events) {
          // Each event is compared with the starting salary, not with the event before it. From
          // 3000, an event of 2800 is reported. Amounts of 0 or less are left to Events, which
          // reports them as having no amount.
          if (PlannedEventOf(ev) == PlannedEvent::kSalary && ev.salario > 0 &&
              ev.salario < start->salario) {
            Warn(CheckKind::kSalaryFalls, who,
                 fmt::format("salary event of {} lowers the salary from {:.2f} to {:.2f}",
                             FormatIsoDate(ev.f_inicial), start->salario, ev.salario),
                 "check the event's amount");
          }
        }
      }
      if (!affiliated_.contains(key)) {
        Warn(CheckKind::kNoSocialSecurity, who, "has no social-security affiliation (ESE)",
             "add the employee's ESE rows, or on-costs that need them are not budgeted");
      }
    }
    for (const PtovRecord& p : personal_) {
      // The factor is a percentage and is printed without its sign: -2.5 reads as "lowers the
      // salary by 2.50 %".
      if (SameCode(p.tpfactor.View(), "F") && p.factor < 0) {
        Warn(CheckKind::kSalaryFalls, U(p.codigo.View()),
             fmt::format("personal increment from {} lowers the salary by {:.2f} %",
                         FormatIsoDate(p.f_inicial), -p.factor),
             "check PTOV.FACTOR");
      } else if (SameCode(p.tpfactor.View(), "I") && p.sumafactor.Blank()) {
        Warn(CheckKind::kSalaryFalls, U(p.codigo.View()),
             "personal index increment from " + FormatIsoDate(p.f_inicial) +
                 " replaces the general raise for its stretch (SUMAFACTOR blank)",
             "set PTOV.SUMAFACTOR if it is meant to add to the index rate");
      }
    }
  }

  void Events() {
    // Two sets, so that an employee absent from EMP and one who is merely inactive get different
    // advice.
    std::set<std::string> active;
    std::set<std::string> known;
    for (const EmpRecord& e : employees_) {
      known.insert(YearKey(e.empleado.View()));
      if (e.estado.Blank()) active.insert(YearKey(e.empleado.View()));
    }
    for (const auto& [key, events] : events_) {
      // An entry is created only by pushing a row into it, so there is always a first event.
      const std::string who = U(events.front().empleado.View());
      if (!known.contains(key)) {
        Warn(CheckKind::kBadEvent, who, "planned events name an employee who is not in EMP",
             "correct PTOE.EMPLEADO or remove the events");
        // The events of an unknown employee are not examined one by one; those of an inactive
        // employee are.
        continue;
      }
      if (!active.contains(key)) {
        Warn(CheckKind::kBadEvent, who, "planned events name an inactive employee (EMP.ESTADO)",
             "remove the events, or make the employee active");
      }
      int exits = 0;
      std::vector<const PtoeRecord*> leaves;
      for (const PtoeRecord& ev : events) {
        const PlannedEvent kind = PlannedEventOf(ev);
        const std::string what = std::string(U(ev.evento.View())) + " " + std::to_string(ev.numero);
        if (kind == PlannedEvent::kUnknown) {
          Warn(CheckKind::kBadEvent, who, "event " + what + " is of no known kind",
               "EVENTO must be RETIRO, LICENCIA, TRASLADO or SALARIO");
          // The checks below depend on the kind, so an unknown one gets this single warning.
          continue;
        }
        // An unset start date also ends up here. The event still goes through the checks for its
        // kind, so it may be named more than once.
        if (!ev.f_inicial.IsSet() || ev.f_inicial < wi_ || ev.f_inicial > wf_) {
          Warn(CheckKind::kBadEvent, who, "event " + what + " falls outside the budget's window",
               "date it between " + FormatIsoDate(wi_) + " and " + FormatIsoDate(wf_));
        }
        if (kind == PlannedEvent::kExit) ++exits;
        if (kind == PlannedEvent::kLeave) {
          if (ev.f_final.IsSet() && ev.f_final < ev.f_inicial) {
            Warn(CheckKind::kBadEvent, who, "leave " + what + " ends before it starts",
                 "swap F_INICIAL and F_FINAL");
          }
          // Kept for the overlap test even when its dates were just reported.
          leaves.push_back(&ev);
        }
        if (kind == PlannedEvent::kSalary && !(ev.salario > 0)) {
          Warn(CheckKind::kBadEvent, who, "salary event " + what + " has no amount",
               "set PTOE.SALARIO");
        }
      }
      if (exits > 1) {
        Warn(CheckKind::kBadEvent, who, "has more than one planned exit (the earliest counts)",
             "keep one RETIRO event");
      }
      for (std::size_t i = 0; i < leaves.size(); ++i) {
        // Starting at i + 1 compares each pair once; three leaves that all overlap give three
        // warnings.
        for (std::size_t j = i + 1; j < leaves.size(); ++j) {
          // A leave without an end date counts as its first day alone.
          const auto end = [](const PtoeRecord* e) { return e->f_final.IsSet() ? e->f_final : e->f_inicial; };
          // Both ends count as days of leave, so 1 to 10 March and 10 to 15 March overlap on the
          // 10th, while 1 to 9 and 10 to 15 do not.
          if (leaves[i]->f_inicial <= end(leaves[j]) && leaves[j]->f_inicial <= end(leaves[i])) {
            Warn(CheckKind::kBadEvent, who, "two leaves overlap", "merge or correct them");
          }
        }
      }
    }
  }

  // Sorts the items into those of offices and those of employees, then compares the two: the
  // on-costs found among employee items are what each office is expected to carry. That comparison
  // has to wait until all items are read, because an office may come before the on-cost item that
  // concerns it.
  void Items() {
    std::set<std::string> employee_concepts;
    std::set<std::string> on_costs;
    std::map<std::string, std::set<std::string>> office_concepts;
    for (const PtoiRecord& i : items_) {
      const std::string concept_code = Upper(i.concepto.Trimmed());
      if (SameCode(i.tp_item.View(), "OFICIOS")) {
        office_concepts[U(i.item.View())].insert(concept_code);
        if (i.ptov.Blank()) {
          Warn(CheckKind::kItemWithoutRaise, U(i.codigo.View()),
               "position item of office " + U(i.item.View()) + " gets no raise",
               "name the general increment in PTOI.PTOV");
        }
        // Office items take no part in the on-cost list or in the search for payments below.
        continue;
      }
      employee_concepts.insert(concept_code);
      const std::string kind = KindOf(s_, i.concepto.View());
      // The employer's social-security contributions: what a position costs
      // beyond its salary whoever fills it.
      if (kind == "ESE") on_costs.insert(concept_code);
      // Other kinds are not reported for lacking an increment.
      if (i.ptov.Blank() && (kind == "V" || kind == "M")) {
        Warn(CheckKind::kItemWithoutRaise, U(i.codigo.View()),
             "item of concept " + U(i.concepto.View()) + " gets no raise",
             "name an increment in PTOI.PTOV if the amount should follow the raise");
      }
    }
    for (const auto& [office, concepts] : office_concepts) {
      std::string missing;
      for (const std::string& c : on_costs) {
        // With on-costs A and B and an office that has only A, the warning names B. An office
        // without a single item is not in the map and gets no warning.
        if (!concepts.contains(c)) missing += (missing.empty() ? "" : ", ") + U(c);
      }
      if (!missing.empty()) {
        Warn(CheckKind::kPositionNoOnCosts, office,
             "open positions carry none of the on-costs " + missing,
             "add OFICIOS items for those concepts");
      }
    }
    for (const std::string& c : employee_concepts) {
      if (!paid_.contains(c)) {
        Warn(CheckKind::kNoActuals, U(c), "has no payments (HPG) in the year before the budget",
             "compare --actual leaves it out of the like-for-like total");
      }
    }
  }

  // Codes that select different rows in different statements.
  bool Spellings(std::string* error) {
    std::vector<CodeSpellings> found;
    if (!ListCodeSpellings(s_.db(), &found, error)) return false;
    for (const CodeSpellings& c : found) {
      std::string where;
      for (const StoredSpelling& sp : c.spellings) {
        where += (where.empty() ? "" : ", ") + sp.table + " '" + sp.stored + "'";
      }
      Warn(CheckKind::kCodeSpelling, c.code,
           c.column + " is stored as " + where,
           "store the code in one spelling, without trailing blanks, in every table");
    }
    return true;
  }

  Session& s_;
  // The caller's list, not a copy; it must outlive the checker.
  std::vector<CheckWarning>& out_;
  std::string code_;
  Day wi_;
  Day wf_;
  std::vector<EmpRecord> employees_;
  std::map<std::string, std::vector<HslRecord>> history_;
  std::set<std::string> affiliated_;
  std::unordered_map<std::string, std::vector<PtoeRecord>> events_;
  std::vector<PtoiRecord> items_;
  std::vector<PtovRecord> personal_;
  std::set<std::string> paid_;
};

}  // namespace

// These names appear in the table, the CSV and the JSON alike, so renaming one changes all three
// for whoever reads them.
std::string_view CheckKindName(CheckKind kind) {
  switch (kind) {
    case CheckKind::kJoiner:
      return "joiner";
    case CheckKind::kLeaver:
      return "leaver";
    case CheckKind::kSalaryFalls:
      return "salary-falls";
    case CheckKind::kSalaryRowLeftOut:
      return "salary-row-left-out";
    case CheckKind::kNoSocialSecurity:
      return "no-social-security";
    case CheckKind::kItemWithoutRaise:
      return "item-without-raise";
    case CheckKind::kPositionNoOnCosts:
      return "position-without-on-costs";
    case CheckKind::kNoActuals:
      return "concept-without-actuals";
    case CheckKind::kBadEvent:
      return "event";
    case CheckKind::kCodeSpelling:
      return "code-spelling";
  }
  // Reached only by a value outside the enumeration. The switch has no default, which lets a
  // compiler warn about a new kind without a name.
  return "";
}

bool CheckBudget(Session& s, std::string_view budget, std::vector<CheckWarning>* out,
                 std::string* error) {
  // Cleared before anything can fail, so results of an earlier check never remain. After a false
  // return the list may be partial and unsorted.
  out->clear();
  Checker checker(s, *out);
  if (!checker.Run(budget, error)) return false;
  // Groups the warnings by the order of the CheckKind values. The sort is stable, so within a kind
  // they stay in the order the passes found them.
  std::stable_sort(out->begin(), out->end(), [](const CheckWarning& a, const CheckWarning& b) {
    return a.kind < b.kind;
  });
  return true;
}

void WriteCheckTable(const std::vector<CheckWarning>& warnings, std::string_view budget,
                     std::ostream& out) {
  out << "Check of budget " << budget << ": " << warnings.size()
      << (warnings.size() == 1 ? " warning\n" : " warnings\n");
  for (const CheckWarning& w : warnings) {
    out << "  " << CheckKindName(w.kind) << "  " << w.subject << ": " << w.message << "\n"
        << "      -> " << w.fix << "\n";
  }
}

void WriteCheckCsv(const std::vector<CheckWarning>& warnings, std::ostream& out) {
  // The column names must keep the order of the fields in the loop below.
  out << CsvLine({"kind", "subject", "message", "fix"}) << "\n";
  for (const CheckWarning& w : warnings) {
    out << CsvLine({std::string(CheckKindName(w.kind)), w.subject, w.message, w.fix}) << "\n";
  }
}

void WriteCheckJson(const std::vector<CheckWarning>& warnings, std::string_view budget,
                    std::ostream& out) {
  // The ordered type writes keys in the order they are added; the plain json type would sort them.
  nlohmann::ordered_json j;
  j["budget"] = std::string(budget);
  // Set even when there is nothing to add, so that a budget without warnings gives an empty array
  // instead of a missing key.
  j["warnings"] = nlohmann::ordered_json::array();
  for (const CheckWarning& w : warnings) {
    j["warnings"].push_back({{"kind", CheckKindName(w.kind)},
                             {"subject", w.subject},
                             {"message", w.message},
                             {"fix", w.fix}});
  }
  out << j.dump(2) << '\n';
}


}  // namespace ppto
