// The bridge from a starting point to a budget: counterfactual runs of the
// budget in one transaction that is rolled back, with the drivers switched
// on one at a time.
//
// A driver is a set of the budget's inputs (rows of PTOV or PTOE, the items
// of the run's list, which employees are active) that has a state at the
// starting point and a state in the budget. Before the first run every driver
// is put in its starting state; each later step puts one more in the
// budget's state and runs again. Against the paid history the starting state
// is "off" (no row, the joiners inactive); against another budget it is that
// budget's rows.
//
// An employee's rows depend only on that employee's inputs (base sums read
// the employee's own rows, offices run after every employee: the same fact
// that lets a run be split by employee), so a step whose driver touches a few
// employees is run for those employees only, the others made inactive for
// that run, and the office pass alone for the positions. The figures of
// every employee and office are kept from run to run; a step is their change.
#include "service/bridge.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <set>
#include <utility>

#include "data/state/library.h"
#include "data/state/session.h"
#include "data/values/text.h"
#include "report/pivot.h"
#include "report/aggregate.h"
#include "report/headcount.h"
#include "data/values/day.h"
#include "run/kriva.h"
#include "salary/employment.h"
#include "service/budget.h"

namespace ppto {
namespace {

constexpr BridgeStepKind kDriverOrder[] = {
    BridgeStepKind::kGeneralRaise, BridgeStepKind::kPersonal,  BridgeStepKind::kJoiners,
    BridgeStepKind::kLeavers,      BridgeStepKind::kTransfers, BridgeStepKind::kPositions,
    BridgeStepKind::kConfiguration};

// ESTADO of the employees a run leaves out: joiners switched off, and the
// employees outside a step's reach. Four characters no payroll writes.
constexpr char kJoinerOff[] = "~BJ~";
constexpr char kOutOfStep[] = "~BS~";
// The budget codes the runs store under: copies of the budget's header, a
// fresh code for each run, so that no run has earlier rows to delete (the
// rollback removes them all at once).
std::string ScratchBudget(int run) { return fmt::format("~BR{}~", run); }

bool IsOffice(const PtoiRecord& item) { return SameCode(item.tp_item.View(), "OFICIOS"); }
bool IsPersonal(const PtovRecord& row) { return row.porestructura.Trimmed() == "1"; }

// The driver a planned event belongs to; kRemainder for a kind the engine
// does not know (kept as the budget has it in every run).
BridgeStepKind DriverOf(const PtoeRecord& e) {
  switch (PlannedEventOf(e)) {
    case PlannedEvent::kSalary:
      return BridgeStepKind::kPersonal;
    case PlannedEvent::kExit:
    case PlannedEvent::kLeave:
      return BridgeStepKind::kLeavers;
    case PlannedEvent::kTransfer:
      return BridgeStepKind::kTransfers;
    case PlannedEvent::kUnknown:
      break;
  }
  return BridgeStepKind::kRemainder;
}

// One side of the switchable inputs: the starting point's or the budget's.
struct Inputs {
  std::vector<PtovRecord> increments;  // PTOV
  std::vector<PtoeRecord> events;      // PTOE
  std::vector<PtoiRecord> items;       // PTOI
  std::set<std::string> joiners_off;   // YearKey of joiners the side does not have
};

bool ReadInputs(Session& s, const std::string& budget, Inputs* in) {
  const std::string b = FNSQLFMT(budget);
  bool ok = s.Send(s.ptov, "SELECT * FROM PTOV WHERE PTOV.PRESUPUESTO = " + b +
                               " ORDER BY PTOV.CODIGO, PTOV.F_INICIAL");
  while (ok && s.Fetch(s.ptov)) in->increments.push_back(s.ptov);
  ok = ok && s.Send(s.ptoe, "SELECT * FROM PTOE WHERE PTOE.PRESUPUESTO = " + b +
                                " ORDER BY PTOE.EMPLEADO, PTOE.F_INICIAL, PTOE.NUMERO");
  while (ok && s.Fetch(s.ptoe)) in->events.push_back(s.ptoe);
  ok = ok && s.Send(s.ptoi, "SELECT * FROM PTOI WHERE PTOI.PRESUPUESTO = " + b +
                                " ORDER BY PTOI.ORDEN, PTOI.CODIGO");
  while (ok && s.Fetch(s.ptoi)) in->items.push_back(s.ptoi);
  s.ptov.Clear();
  s.ptoe.Clear();
  s.ptoi.Clear();
  return ok && s.db().LastError().ok();
}

// Which driver owns each input row.
BridgeStepKind DriverOf(const PtovRecord& row) {
  return IsPersonal(row) ? BridgeStepKind::kPersonal : BridgeStepKind::kGeneralRaise;
}
BridgeStepKind DriverOf(const PtoiRecord& item) {
  return IsOffice(item) ? BridgeStepKind::kPositions : BridgeStepKind::kConfiguration;
}

// The rows of `driver` in `from`.
template <class R>
std::vector<R> RowsOf(const std::vector<R>& from, BridgeStepKind driver) {
  std::vector<R> rows;
  for (const R& r : from) {
    if (DriverOf(r) == driver) rows.push_back(r);
  }
  return rows;
}

// The inputs of the run: for each driver, the starting point's rows until it
// is switched on, the budget's from then on.
struct Switchboard {
  const Inputs* start = nullptr;
  const Inputs* budget = nullptr;
  std::set<BridgeStepKind> on;
  // Drivers whose two sides are the same rows: their steps are 0 without a
  // run.
  std::set<BridgeStepKind> same;

  const Inputs& SideOf(BridgeStepKind driver) const { return on.count(driver) ? *budget : *start; }

  template <class R>
  std::vector<R> Current(std::vector<R> Inputs::*rows, std::initializer_list<BridgeStepKind> drivers,
                         bool keep_unowned) const {
    std::vector<R> out;
    for (const R& r : budget->*rows) {
      if (keep_unowned && DriverOf(r) == BridgeStepKind::kRemainder) out.push_back(r);
    }
    for (BridgeStepKind d : drivers) {
      for (const R& r : RowsOf(SideOf(d).*rows, d)) out.push_back(r);
    }
    return out;
  }
};

// The employees a driver's rows name, on either side.
std::set<std::string> EmployeesOf(const Switchboard& sw, BridgeStepKind driver) {
  std::set<std::string> who;
  for (const Inputs* side : {sw.start, sw.budget}) {
    for (const PtovRecord& r : RowsOf(side->increments, driver)) who.insert(YearKey(r.codigo.View()));
    for (const PtoeRecord& e : RowsOf(side->events, driver)) who.insert(YearKey(e.empleado.View()));
  }
  if (driver == BridgeStepKind::kJoiners) {
    who.insert(sw.start->joiners_off.begin(), sw.start->joiners_off.end());
  }
  return who;
}

std::string InList(const std::set<std::string>& codes) {
  std::string in;
  for (const std::string& c : codes) {
    if (!in.empty()) in += ',';
    in += FNSQLFMT(c);
  }
  return in;
}

// What a run reaches: every employee, or some; the offices or not.
struct Reach {
  bool everyone = true;
  std::set<std::string> employees;  // YearKey, when not everyone
  bool employees_at_all = true;
  bool offices = true;
};

Reach ReachOf(const Switchboard& sw, BridgeStepKind driver) {
  Reach r;
  switch (driver) {
    case BridgeStepKind::kGeneralRaise:  // the offices' salaries take the raise too
      break;
    case BridgeStepKind::kConfiguration:  // the office pass reads only office items
      r.offices = false;
      break;
    case BridgeStepKind::kPositions:
      r.everyone = false;
      r.employees_at_all = false;
      break;
    default:
      r.everyone = false;
      r.offices = false;
      r.employees = EmployeesOf(sw, driver);
      break;
  }
  return r;
}

// The rows of the run, summed by (office row, employee or office code) and
// group.
using Figures = std::map<std::pair<bool, std::string>, std::map<std::string, double>>;

// The group a row counts in, as the ledger's column reads back.
std::string_view GroupOf(const PtomRecord& row, Dimension by) {
  switch (by) {
    case Dimension::kCostCenter:
      return row.ccosto.View();
    case Dimension::kEmployee:
      return row.empleado.View();
    default:
      break;
  }
  return row.concepto.View();
}

// Adds the employees' rows a run does not store to its figures.
class RowSums final : public Session::LedgerSink {
 public:
  RowSums(Dimension by, Figures* figures) : by_(by), figures_(figures) {}
  void Take(const PtomRecord& row) override {
    (*figures_)[{false, YearKey(row.empleado.View())}][Utf8Of(GroupOf(row, by_))] += row.valorp;
  }

 private:
  Dimension by_;
  Figures* figures_;
};

// The sink of one run: set while the run lasts, and whatever it did not take
// (a run that ended early) dropped with it.
class SinkGuard {
 public:
  SinkGuard(Session& s, Session::LedgerSink* sink) : s_(s) { s_.employee_ledger.sink = sink; }
  ~SinkGuard() {
    s_.employee_ledger.sink = nullptr;
    s_.employee_ledger.unstored.clear();
  }
  SinkGuard(const SinkGuard&) = delete;
  SinkGuard& operator=(const SinkGuard&) = delete;

 private:
  Session& s_;
};

// One step's amounts by group and the runs it took.
struct StepSums {
  std::map<std::string, double> sums;
  int runs = 0;
};

class Bridger {
 public:
  Bridger(Session& s, const BridgeRequest& r, const PtoRecord& header)
      : s_(s), r_(r), header_(header) {}

  // Every step's amounts by group; false with `error_` set.
  bool Walk(Switchboard sw, std::vector<StepSums>* steps, std::map<std::string, double>* last);
  const std::string& error() const { return error_; }

 private:
  bool Fail(std::string why) {
    error_ = std::move(why);
    return false;
  }
  bool Exec(const std::string& sql) {
    return s_.db().Execute(sql) >= 0 || Fail("cannot set up a run: " + s_.db().LastError().message);
  }
  bool WriteInputs(const Switchboard& sw);
  bool SetJoiners(const Switchboard& sw);
  bool RunReach(const Switchboard& sw, const Reach& reach, Figures* figures);

  Session& s_;
  const BridgeRequest& r_;
  PtoRecord header_;    // the budget's, copied under each run's code
  int run_ = 0;         // runs so far
  std::string budget_;  // the code of the current run, Windows-1252
  std::string error_;
};

// What an item's increment is matched by between the two sides: its kind,
// office and concept.
std::string RaiseKey(const PtoiRecord& item) {
  return Upper(item.tp_item.Trimmed()) + "|" + Upper(item.item.Trimmed()) + "|" +
         Upper(item.concepto.Trimmed());
}

const char* KeyColumn(Dimension by) {
  switch (by) {
    case Dimension::kCostCenter:
      return "PTOM.CCOSTO";
    case Dimension::kEmployee:
      return "PTOM.EMPLEADO";
    default:
      break;
  }
  return "PTOM.CONCEPTO";
}

// The budget's PTOV and PTOE rows as the switchboard has them. Events get
// fresh numbers in their order (day, then number): two sides' events of one
// employee may share a number, and the number only orders events of a day.
bool Bridger::WriteInputs(const Switchboard& sw) {
  bool ok = true;
  for (PtovRecord row : sw.Current(&Inputs::increments,
                                   {BridgeStepKind::kGeneralRaise, BridgeStepKind::kPersonal}, false)) {
    row.presupuesto = budget_;
    ok = ok && s_.Insert(row);
  }
  std::vector<PtoeRecord> events = sw.Current(
      &Inputs::events,
      {BridgeStepKind::kPersonal, BridgeStepKind::kLeavers, BridgeStepKind::kTransfers}, true);
  std::stable_sort(events.begin(), events.end(), [](const PtoeRecord& a, const PtoeRecord& b) {
    const std::string ka = YearKey(a.empleado.View()), kb = YearKey(b.empleado.View());
    if (ka != kb) return ka < kb;
    if (a.f_inicial != b.f_inicial) return a.f_inicial < b.f_inicial;
    return a.numero < b.numero;
  });
  std::string employee;
  int32_t number = 0;
  for (PtoeRecord& e : events) {
    const std::string key = YearKey(e.empleado.View());
    number = key == employee ? number + 1 : 1;
    employee = key;
    e.presupuesto = budget_;
    e.numero = number;
    ok = ok && s_.Insert(e);
  }
  return ok || Fail("cannot set up a run: " + s_.db().LastError().message);
}

bool Bridger::SetJoiners(const Switchboard& sw) {
  if (!Exec("UPDATE EMP SET ESTADO = " + FNSQLFMT(" ") + " WHERE EMP.ESTADO = " +
            FNSQLFMT(kJoinerOff))) {
    return false;
  }
  const std::set<std::string>& off = sw.SideOf(BridgeStepKind::kJoiners).joiners_off;
  return off.empty() || Exec("UPDATE EMP SET ESTADO = " + FNSQLFMT(kJoinerOff) +
                             " WHERE EMP.ESTADO = " + FNSQLFMT(" ") +
                             " AND UPPER(EMP.EMPLEADO) IN (" + InList(off) + ")");
}

bool Bridger::RunReach(const Switchboard& sw, const Reach& reach, Figures* figures) {
  budget_ = ScratchBudget(++run_);
  header_.presupuesto = budget_;
  s_.pto = header_;
  if (!s_.Insert(s_.pto)) return Fail("cannot set up the runs: " + s_.db().LastError().message);
  if (!WriteInputs(sw) || !SetJoiners(sw)) return false;
  if (!reach.everyone || !reach.employees_at_all) {
    std::string sql = "UPDATE EMP SET ESTADO = " + FNSQLFMT(kOutOfStep) +
                      " WHERE EMP.ESTADO = " + FNSQLFMT(" ");
    if (reach.employees_at_all && !reach.employees.empty()) {
      sql += " AND UPPER(EMP.EMPLEADO) NOT IN (" + InList(reach.employees) + ")";
    }
    if (!Exec(sql)) return false;
  }
  std::string why;
  if (!LoadBudget(s_, budget_, &why)) return Fail(why);
  Globals& g = s_.glo;
  g.qptoi.clear();
  std::vector<PtoiRecord> items = sw.Current(
      &Inputs::items, {BridgeStepKind::kPositions, BridgeStepKind::kConfiguration}, false);
  std::stable_sort(items.begin(), items.end(), [](const PtoiRecord& a, const PtoiRecord& b) {
    if (a.orden != b.orden) return a.orden < b.orden;
    return a.codigo.Trimmed() < b.codigo.Trimmed();
  });
  // The increment each item names belongs to the raise, not to the item: an
  // item takes the code the raise's side gives its concept (and office), so
  // that the raise is switched on also for the starting budget's items.
  std::map<std::string, std::string> increment_of;
  for (const PtoiRecord& item : sw.SideOf(BridgeStepKind::kGeneralRaise).items) {
    increment_of.emplace(RaiseKey(item), item.ptov.Str());
  }
  for (const PtoiRecord& item : items) {
    if (!(IsOffice(item) ? reach.offices : reach.employees_at_all)) continue;
    QptoiEntry entry = ItemEntryOf(item);
    const auto code = increment_of.find(RaiseKey(item));
    entry.ptov = code == increment_of.end() ? std::string() : code->second;
    g.qptoi.push_back(entry);
  }
  g.n_cpt = static_cast<int32_t>(g.qptoi.size());
  g.proceso_web = "Vesk.exe";  // never a question: the earlier rows are deleted
  figures->clear();
  // The employees' rows are summed as the run makes them, not stored: only
  // the offices' (which their base sums read back) go to the ledger.
  RowSums sums(r_.by, figures);
  {
    const SinkGuard guard(s_, &sums);
    Kriva(s_);
  }
  if (s_.outcome != Session::RunOutcome::kStored) {
    return Fail("a counterfactual run did not complete: " +
                (s_.run_error.empty() ? std::string("no period of the budget's calendar in its window")
                                      : s_.run_error));
  }
  if ((!reach.everyone || !reach.employees_at_all) && !Exec("UPDATE EMP SET ESTADO = " + FNSQLFMT(" ") +
                               " WHERE EMP.ESTADO = " + FNSQLFMT(kOutOfStep))) {
    return false;
  }
  const std::string sql = fmt::format(
      "SELECT PTOM.TP_ITEM AS K1, PTOM.EMPLEADO AS K2, {0} AS K3, SUM(PTOM.VALORP) AS V1 "
      "FROM PTOM WHERE PTOM.PRESUPUESTO = {1} GROUP BY PTOM.EMPLEADO, {0}, PTOM.TP_ITEM",
      KeyColumn(r_.by), FNSQLFMT(budget_));
  return ForEachGroup(
             s_, sql,
             [&](const GroupRow& row) {
               const bool office = SameCode(row.k1.View(), "OFICIOS");
               (*figures)[{office, YearKey(row.k2.View())}][Utf8Of(row.k3)] += row.v1;
             },
             &why) ||
         Fail(why);
}

// Sums `f` by group.
std::map<std::string, double> ByGroup(const Figures& f) {
  std::map<std::string, double> sums;
  for (const auto& [who, groups] : f) {
    for (const auto& [k, v] : groups) sums[k] += v;
  }
  return sums;
}

bool InReach(const Reach& reach, const std::pair<bool, std::string>& who) {
  if (who.first) return reach.offices;
  return reach.employees_at_all && (reach.everyone || reach.employees.count(who.second) > 0);
}

bool Bridger::Walk(Switchboard sw, std::vector<StepSums>* steps,
                   std::map<std::string, double>* last) {
  Figures current;
  if (!RunReach(sw, Reach{}, &current)) return false;
  // The first run; the caller subtracts the start.
  steps->push_back(StepSums{ByGroup(current), 1});
  for (BridgeStepKind driver : kDriverOrder) {
    sw.on.insert(driver);
    const Reach reach = ReachOf(sw, driver);
    if (sw.same.count(driver) || (reach.employees_at_all && !reach.everyone && reach.employees.empty())) {
      steps->emplace_back();
      continue;
    }
    Figures fresh;
    if (!RunReach(sw, reach, &fresh)) return false;
    std::map<std::string, double> step;
    for (auto it = current.begin(); it != current.end();) {
      if (!InReach(reach, it->first)) {
        ++it;
        continue;
      }
      for (const auto& [k, v] : it->second) step[k] -= v;
      it = current.erase(it);
    }
    for (auto& [who, groups] : fresh) {
      if (!InReach(reach, who)) continue;
      for (const auto& [k, v] : groups) step[k] += v;
      current[who] = std::move(groups);
    }
    steps->push_back(StepSums{std::move(step), 1});
  }
  *last = ByGroup(current);
  return true;
}

// The employees who start inside the budget's window (as the run decides it:
// the later of the seniority date and the salary row the salary is read
// from), among the active ones.
bool JoinersOf(Session& s, Day wi, Day wf, std::set<std::string>* out) {
  std::map<std::string, Day> first_salary;
  bool ok = s.Send(s.hsl, "SELECT * FROM HSL ORDER BY HSL.EMPLEADO, HSL.F_VIGENCIA");
  while (ok && s.Fetch(s.hsl)) {
    const std::string key = YearKey(s.hsl.empleado.View());
    if (!first_salary.count(key) || s.hsl.f_vigencia <= wi) first_salary[key] = s.hsl.f_vigencia;
  }
  ok = ok && s.Send(s.emp, "SELECT * FROM EMP WHERE EMP.ESTADO = " + FNSQLFMT(" "));
  while (ok && s.Fetch(s.emp)) {
    const std::string key = YearKey(s.emp.empleado.View());
    const auto salary = first_salary.find(key);
    if (salary == first_salary.end()) continue;
    if (EmploymentOf(s.emp, salary->second, nullptr, wi, wf).joins) out->insert(key);
  }
  s.hsl.Clear();
  s.emp.Clear();
  return ok && s.db().LastError().ok();
}

// The employees budget `code` stored rows of.
bool EmployeesWithRows(Session& s, const std::string& code, std::set<std::string>* out,
                       std::string* error) {
  return ForEachGroup(
      s,
      "SELECT PTOM.EMPLEADO AS K1 FROM PTOM WHERE PTOM.PRESUPUESTO = " + FNSQLFMT(code) +
          " AND PTOM.TP_ITEM = 'CONCEPTOS' GROUP BY PTOM.EMPLEADO",
      [&](const GroupRow& g) { out->insert(YearKey(g.k1.View())); }, error);
}

bool StoredByGroup(Session& s, const std::string& code, Dimension by,
                   std::map<std::string, double>* out, std::string* error) {
  return ForEachGroup(
      s,
      fmt::format("SELECT {0} AS K1, SUM(PTOM.VALORP) AS V1 FROM PTOM WHERE PTOM.PRESUPUESTO = "
                  "{1} GROUP BY {0}",
                  KeyColumn(by), FNSQLFMT(code)),
      [&](const GroupRow& g) { (*out)[Utf8Of(g.k1)] += g.v1; }, error);
}

// "YYYY-MM" a year earlier.
std::string YearBefore(const std::string& month) {
  return month.size() == 7 ? fmt::format("{:04d}{}", std::stoi(month.substr(0, 4)) - 1, month.substr(4))
                           : std::string();
}

// What was paid (HPG) in the months a year before the budget's, of the
// concepts the budget has, by group: as `ppto compare --actual` sets it
// against the budget.
bool PaidByGroup(Session& s, const BudgetInfo& info, const std::map<std::string, double>& budgeted,
                 Dimension by, std::map<std::string, double>* out, std::string* header,
                 std::string* error) {
  std::set<std::string> months, concepts;
  for (const std::string& m : info.months) {
    if (!YearBefore(m).empty()) months.insert(YearBefore(m));
  }
  for (const auto& [c, v] : budgeted) concepts.insert(c);
  *header = months.empty() ? "no month of the paid history is compared"
                           : fmt::format("paid months {} to {} against budget months {} to {}",
                                         *months.begin(), *months.rbegin(), info.months.front(),
                                         info.months.back());
  if (months.empty()) return true;
  const char* key = by == Dimension::kCostCenter ? "EMP.CCOSTO"
                    : by == Dimension::kEmployee ? "HPG.EMPLEADO"
                                                 : "HPG.CONCEPTO";
  const std::string sql = fmt::format(
      "SELECT {0} AS K1, HPG.CONCEPTO AS K2, SUBSTR(HPG.F_PAGO, 1, 7) AS K3, SUM(HPG.VALOR) AS V1 "
      "FROM HPG {1} WHERE HPG.F_PAGO >= {2} AND HPG.F_PAGO <= {3} "
      "GROUP BY {0}, HPG.CONCEPTO, SUBSTR(HPG.F_PAGO, 1, 7)",
      key, by == Dimension::kCostCenter ? "LEFT JOIN EMP ON EMP.EMPLEADO = HPG.EMPLEADO" : "",
      FNSQLFMT(*months.begin() + "-01"), FNSQLFMT(*months.rbegin() + "-31"));
  return ForEachGroup(
      s, sql,
      [&](const GroupRow& g) {
        if (months.count(Utf8Of(g.k3)) && concepts.count(Utf8Of(g.k2))) (*out)[Utf8Of(g.k1)] += g.v1;
      },
      error);
}

// Each office's signed number of positions by month: its count in the month
// (the same on each of its concepts' rows).
using OfficeMonths = std::map<std::string, std::map<std::string, double>>;

bool PositionsByOffice(Session& s, const std::string& code, OfficeMonths* out, std::string* error) {
  return ForEachGroup(
      s,
      "SELECT PTOM.EMPLEADO AS K1, PTOM.ANO AS K2, PTOM.MES AS K3, SUM(PTOM.CANTIDAD) AS V1, "
      "COUNT(DISTINCT PTOM.CONCEPTO) AS V2 FROM PTOM WHERE PTOM.PRESUPUESTO = " +
          FNSQLFMT(code) + " AND PTOM.TP_ITEM = 'OFICIOS' GROUP BY PTOM.EMPLEADO, PTOM.ANO, PTOM.MES",
      [&](const GroupRow& g) {
        (*out)[YearKey(g.k1.View())][MonthKey(g.k2, g.k3)] += g.v2 > 0 ? g.v1 / g.v2 : 0;
      },
      error);
}

// Who is there at a point of the walk: people by YearKey, positions by office.
struct Heads {
  std::set<std::string> people;
  std::map<std::string, double> positions;
  double Count() const {
    double n = static_cast<double>(people.size());
    for (const auto& [office, count] : positions) n += count;
    return n;
  }
};

// The people of `budget` who have rows in `month` and are still employed at
// its end, with the month's FTE.
Heads EndOf(const std::map<std::string, BudgetPerson>& budget, const std::string& month,
            double* fte) {
  Heads heads;
  *fte = 0;
  for (const auto& [who, person] : budget) {
    const auto it = person.months.find(month);
    if (it == person.months.end()) continue;
    *fte += it->second;
    const bool leaves = person.window && person.window->leaves && MonthOf(person.window->last) == month;
    if (!leaves) heads.people.insert(who);
  }
  return heads;
}

// A budget's people and positions by month, and every month either has.
struct BudgetHeads {
  std::map<std::string, BudgetPerson> people;
  OfficeMonths offices;
  std::set<std::string> months;
};

bool ReadBudgetHeads(Session& s, const BudgetInfo& info, BudgetHeads* out, std::string* error) {
  if (!PeopleOfBudget(s, info, &out->people, error) ||
      !PositionsByOffice(s, Utf8ToCp1252(info.code), &out->offices, error)) {
    return false;
  }
  out->months.insert(info.months.begin(), info.months.end());
  for (const auto& [who, person] : out->people) {
    for (const auto& [month, share] : person.months) out->months.insert(month);
  }
  for (const auto& [office, by_month] : out->offices) {
    for (const auto& [month, count] : by_month) out->months.insert(month);
  }
  return true;
}

// Another budget's heads at `first_month` of the budget bridged: at the end of
// its last month before it, or, when it has none, at the start of its own
// first month (its people then less those who join in it).
bool BudgetStart(Session& s, const BudgetInfo& from, const std::string& first_month, Heads* heads,
                 BridgeHeadcountStart* start, std::string* error) {
  BudgetHeads a;
  if (!ReadBudgetHeads(s, from, &a, error)) return false;
  const std::map<std::string, BudgetPerson>& people = a.people;
  const std::set<std::string>& months = a.months;
  const auto before = months.lower_bound(first_month);
  if (before != months.begin()) {
    const std::string& month = *std::prev(before);
    *heads = EndOf(people, month, &start->fte);
    for (const auto& [office, by_month] : a.offices) {
      const auto it = by_month.find(month);
      if (it != by_month.end() && it->second != 0) heads->positions[office] = it->second;
    }
    start->when = "end of " + month;
  } else if (!months.empty()) {
    const std::string& month = *months.begin();
    for (const auto& [who, person] : people) {
      const auto it = person.months.find(month);
      if (it == person.months.end()) continue;
      if (person.window && person.window->joins && MonthOf(person.window->first) == month) continue;
      heads->people.insert(who);
      start->fte += it->second;
    }
    start->when = "start of " + month;
  }
  return true;
}

// The people paid (HPG) in the last month of the paid history the bridge
// sets against the budget, of the budget's concepts; each weighted by the
// share of that month inside their employment (their start in EMP and HSL).
bool PaidStart(Session& s, const BudgetInfo& info, const std::map<std::string, double>& budgeted,
               Heads* heads, BridgeHeadcountStart* start, std::string* error) {
  std::string month;
  for (const std::string& m : info.months) month = std::max(month, YearBefore(m));
  if (month.empty()) return true;
  start->when = "end of " + month;
  const bool ok = ForEachGroup(
      s,
      "SELECT HPG.EMPLEADO AS K1, HPG.CONCEPTO AS K2 FROM HPG WHERE HPG.F_PAGO >= " +
          FNSQLFMT(month + "-01") + " AND HPG.F_PAGO <= " + FNSQLFMT(month + "-31") +
          " GROUP BY HPG.EMPLEADO, HPG.CONCEPTO",
      [&](const GroupRow& g) {
        if (budgeted.count(Utf8Of(g.k2))) heads->people.insert(YearKey(g.k1.View()));
      },
      error);
  if (!ok) return false;
  const Day first = DayFromYmd(std::stoi(month.substr(0, 4)), std::stoi(month.substr(5, 2)), 1);
  const Day last = MonthEnd(first);
  std::map<std::string, Day> first_salary;
  bool read = s.Send(s.hsl, "SELECT * FROM HSL ORDER BY HSL.EMPLEADO, HSL.F_VIGENCIA");
  while (read && s.Fetch(s.hsl)) {
    const std::string key = YearKey(s.hsl.empleado.View());
    if (!first_salary.count(key) || s.hsl.f_vigencia <= first) first_salary[key] = s.hsl.f_vigencia;
  }
  std::set<std::string> weighed;
  read = read && s.Send(s.emp, "SELECT * FROM EMP");
  while (read && s.Fetch(s.emp)) {
    const std::string key = YearKey(s.emp.empleado.View());
    if (!heads->people.count(key)) continue;
    const auto salary = first_salary.find(key);
    const EmploymentWindow w = EmploymentOf(
        s.emp, salary == first_salary.end() ? Day() : salary->second, nullptr, first, last);
    if (!w.Empty()) start->fte += CommercialSpan(w.first, w.last) / 30.0;
    weighed.insert(key);
  }
  s.hsl.Clear();
  s.emp.Clear();
  if (!read || !s.db().LastError().ok()) {
    *error = "cannot read the employees: " + s.db().LastError().message;
    return false;
  }
  // Someone paid who is no longer in EMP counts whole.
  start->fte += static_cast<double>(heads->people.size() - weighed.size());
  return true;
}

// The walk through the budget's months from `heads`: each month's people are
// those with rows in it, less those whose employment ends in it at its end;
// each office's positions its count in the month.
bool HeadcountWalk(Session& s, const BudgetInfo& info, Heads heads,
                   std::vector<BridgeHeadcountMonth>* out, std::string* error) {
  BudgetHeads b;
  if (!ReadBudgetHeads(s, info, &b, error)) return false;
  const std::map<std::string, BudgetPerson>& people = b.people;
  for (const std::string& month : b.months) {
    BridgeHeadcountMonth m;
    m.month = month;
    m.start = heads.Count();
    Heads next = EndOf(people, month, &m.fte);
    std::set<std::string> there = heads.people;  // at the start or in the month
    for (const auto& [who, person] : people) {
      if (!person.months.count(month)) continue;
      there.insert(who);
      if (!heads.people.count(who)) ++m.joiners;
    }
    for (const std::string& who : there) {
      if (!next.people.count(who)) ++m.leavers;
    }
    std::set<std::string> with_positions;
    for (const auto& [office, count] : heads.positions) with_positions.insert(office);
    for (const auto& [office, by_month] : b.offices) {
      const auto it = by_month.find(month);
      if (it != by_month.end() && it->second != 0) {
        next.positions[office] = it->second;
        with_positions.insert(office);
      }
    }
    for (const std::string& office : with_positions) {
      const auto was = heads.positions.find(office);
      const auto is = next.positions.find(office);
      const double change = (is == next.positions.end() ? 0 : is->second) -
                            (was == heads.positions.end() ? 0 : was->second);
      (change > 0 ? m.positions_opened : m.positions_closed) += std::abs(change);
    }
    heads = std::move(next);
    m.end = heads.Count();
    out->push_back(m);
  }
  return true;
}

}  // namespace

std::string_view BridgeStepName(BridgeStepKind kind) {
  switch (kind) {
    case BridgeStepKind::kRunRate:
      return "run-rate";
    case BridgeStepKind::kGeneralRaise:
      return "general-raise";
    case BridgeStepKind::kPersonal:
      return "personal-increments";
    case BridgeStepKind::kJoiners:
      return "joiners";
    case BridgeStepKind::kLeavers:
      return "leavers-and-leave";
    case BridgeStepKind::kTransfers:
      return "transfers";
    case BridgeStepKind::kPositions:
      return "positions";
    case BridgeStepKind::kConfiguration:
      return "configuration";
    case BridgeStepKind::kRemainder:
      break;
  }
  return "remainder";
}

std::string_view BridgeStepTitle(BridgeStepKind kind) {
  switch (kind) {
    case BridgeStepKind::kRunRate:
      return "Run-rate of the employees present at the start";
    case BridgeStepKind::kGeneralRaise:
      return "General raise (the items' increments)";
    case BridgeStepKind::kPersonal:
      return "Personal increments and salary changes";
    case BridgeStepKind::kJoiners:
      return "Joiners";
    case BridgeStepKind::kLeavers:
      return "Leavers and leave";
    case BridgeStepKind::kTransfers:
      return "Transfers";
    case BridgeStepKind::kPositions:
      return "Positions opened and closed";
    case BridgeStepKind::kConfiguration:
      return "Items and their settings";
    case BridgeStepKind::kRemainder:
      break;
  }
  return "Remainder (the budget as stored minus the last run)";
}

namespace {

// Which drivers the walk switches: a driver with nothing to switch on
// either side (or every driver of a budget bridged to itself) is the same
// on both and costs no run.
Switchboard SwitchesOf(const Inputs* start, const Inputs* budget, bool actual, bool itself) {
  Switchboard sw{start, budget, {}, {}};
  if (actual) sw.same.insert(BridgeStepKind::kConfiguration);
  for (BridgeStepKind driver : kDriverOrder) {
    const bool none = EmployeesOf(sw, driver).empty() &&
                      RowsOf(sw.start->items, driver).empty() &&
                      RowsOf(sw.budget->items, driver).empty() &&
                      RowsOf(sw.start->increments, driver).empty() &&
                      RowsOf(sw.budget->increments, driver).empty();
    if (itself || none) sw.same.insert(driver);
  }
  return sw;
}

// The bridge's table from the walk's sums: the first run turned into the
// run-rate (less the starting point), the remainder (the budget as stored
// less the last run) added, one amount per group and step.
void AssembleSteps(Session& s, const BridgeRequest& r, const std::map<std::string, double>& start,
                   const std::map<std::string, double>& end,
                   const std::map<std::string, double>& last, std::vector<StepSums> amounts,
                   Bridge* out) {
  for (const auto& [k, v] : start) amounts[0].sums[k] -= v;
  amounts.push_back(StepSums{end, 0});
  for (const auto& [k, v] : last) amounts.back().sums[k] -= v;

  std::set<std::string> keys;
  for (const auto* m : {&start, &end}) {
    for (const auto& [k, v] : *m) keys.insert(k);
  }
  for (const StepSums& step : amounts) {
    for (const auto& [k, v] : step.sums) keys.insert(k);
  }
  out->keys.assign(keys.begin(), keys.end());
  const auto at = [](const std::map<std::string, double>& m, const std::string& k) {
    const auto it = m.find(k);
    return it == m.end() ? 0.0 : it->second;
  };
  for (const std::string& k : out->keys) {
    std::string label;
    if (r.by == Dimension::kConcept) {
      label = ConceptLabel(s, Utf8ToCp1252(k));
    }
    out->labels.push_back(label);
    out->start.push_back(at(start, k));
    out->end.push_back(at(end, k));
    out->start_total += out->start.back();
    out->end_total += out->end.back();
  }
  for (std::size_t i = 0; i < amounts.size(); ++i) {
    BridgeStep step;
    step.kind = i == 0 ? BridgeStepKind::kRunRate
                : i <= std::size(kDriverOrder) ? kDriverOrder[i - 1]
                                               : BridgeStepKind::kRemainder;
    step.runs = amounts[i].runs;
    out->runs += step.runs;
    for (const std::string& k : out->keys) {
      step.amounts.push_back(at(amounts[i].sums, k));
      step.total += step.amounts.back();
    }
    out->steps.push_back(std::move(step));
  }
}

}  // namespace

Refusal BuildBridge(Session& s, const BridgeRequest& r, Bridge* out, std::string* error) {
  *out = Bridge{};
  out->budget = r.budget;
  out->by = r.by;
  out->actual = r.from.empty();
  out->start_name = out->actual ? "paid (HPG)" : r.from;
  if (r.by != Dimension::kConcept && r.by != Dimension::kCostCenter &&
      r.by != Dimension::kEmployee) {
    *error = "a bridge is split by concept, cost-center or employee, not " +
             std::string(DimensionName(r.by));
    return Refusal::kBadInput;
  }
  const std::string budget = Utf8ToCp1252(r.budget);
  const std::string from = Utf8ToCp1252(r.from);
  BudgetInfo info, from_info;
  // Reading a budget's description reads its header into the session: the
  // budget is loaded last, so that its header is the one the runs copy.
  if (LoadBudgetInfo(s, r.budget, &info, error) != BudgetLookup::kFound ||
      (!out->actual && LoadBudgetInfo(s, r.from, &from_info, error) != BudgetLookup::kFound) ||
      !LoadBudget(s, budget, error)) {
    return s.db().LastError().ok() ? Refusal::kNotFound : FailedRead(s.db());
  }
  const PtoRecord header = s.pto;
  const Day wi = header.fiv;
  const Day wf = header.ffv;
  const bool itself = !out->actual && SameCode(budget, from);

  std::map<std::string, double> start, end, by_concept;
  Inputs budget_inputs, start_inputs;
  std::set<std::string> joiners, with_rows;
  // Everything is read before anything is changed, and the changes are all
  // inside the transaction rolled back at the end.
  if (!s.db().Begin()) {
    *error = "cannot start a transaction: " + s.db().LastError().message;
    return FailedRead(s.db());
  }
  const auto fail = [&](std::string why) {
    *error = std::move(why);
    const Refusal refusal = FailedRead(s.db());
    s.db().Rollback();
    return refusal;
  };
  Heads heads;  // the starting point's, where the headcount walk begins
  if (!StoredByGroup(s, budget, Dimension::kConcept, &by_concept, error) ||
      (r.by != Dimension::kConcept && !StoredByGroup(s, budget, r.by, &end, error)) ||
      !(out->actual ? PaidStart(s, info, by_concept, &heads, &out->headcount_start, error)
                    : BudgetStart(s, from_info, info.months.empty() ? "" : info.months.front(),
                                  &heads, &out->headcount_start, error)) ||
      !HeadcountWalk(s, info, heads, &out->walk, error)) {
    return fail(*error);
  }
  out->headcount_start.people = static_cast<double>(heads.people.size());
  out->headcount_start.positions = heads.Count() - out->headcount_start.people;
  if (r.by == Dimension::kConcept) end = by_concept;
  if (out->actual) {
    if (!PaidByGroup(s, info, by_concept, r.by, &start, &out->header, error)) return fail(*error);
  } else if (!StoredByGroup(s, from, r.by, &start, error)) {
    return fail(*error);
  }
  if (!ReadInputs(s, budget, &budget_inputs) || !JoinersOf(s, wi, wf, &joiners)) {
    return fail("cannot read the budget's inputs: " + s.db().LastError().message);
  }
  if (out->actual) {
    // Against the pay, only the items stay (not the positions): every other
    // driver starts off.
    start_inputs.items = RowsOf(budget_inputs.items, BridgeStepKind::kConfiguration);
    start_inputs.joiners_off = joiners;
  } else if (!itself) {
    if (!ReadInputs(s, from, &start_inputs)) {
      return fail("cannot read the inputs of budget " + r.from + ": " + s.db().LastError().message);
    }
    if (!EmployeesWithRows(s, from, &with_rows, error)) return fail(*error);
    // A joiner the starting budget already budgets is no joiner of this walk.
    for (const std::string& j : joiners) {
      if (!with_rows.count(j)) start_inputs.joiners_off.insert(j);
    }
  }

  const Switchboard sw =
      SwitchesOf(itself ? &budget_inputs : &start_inputs, &budget_inputs, out->actual, itself);
  Bridger bridger(s, r, header);
  std::vector<StepSums> amounts;
  std::map<std::string, double> last;
  const bool walked = bridger.Walk(sw, &amounts, &last);
  // The runs' rows, the changed inputs and the log lines all go here.
  s.db().Rollback();
  s.glo.qptoi.clear();
  if (!walked) {
    *error = bridger.error();
    return FailedRead(s.db());
  }

  AssembleSteps(s, r, start, end, last, std::move(amounts), out);
  if (out->actual) {
    out->header = "Budget " + r.budget + " from the amounts paid (HPG): " + out->header;
  } else {
    out->header = "Budget " + r.budget + " from budget " + r.from + " as stored";
  }
  if (by_concept.empty()) {
    out->notes.push_back("budget " + r.budget + " has no stored rows: the remainder is minus the "
                         "last run (run it first)");
  }
  return Refusal::kNone;
}

}  // namespace ppto
