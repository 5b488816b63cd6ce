/*
 * Counts the people and open positions that a budget's ledger rows stand for in each month.
 * Windows first loads the employment windows, and grouped reads of PTOM then say in which months
 * each employee or office item has rows. SumHeadcount keeps two views: sums under the requested
 * key, where one person may appear under several keys, and per-month figures that take each person
 * or office once. HeadcountTotals later puts the second view into a pivot whose cells came from
 * the first, because adding up its cells would count people twice.
 */
#include "report/headcount.h"

#include <fmt/format.h>

#include <algorithm>
#include <set>
#include <unordered_map>

#include "data/values/day.h"
#include "data/state/library.h"
#include "data/state/session.h"
#include "report/aggregate.h"
#include "salary/employment.h"

namespace ppto {
namespace {

// Divisor that turns a commercial span into a share of a month: a span of 15 gives 15 / 30 = 0.5.
constexpr double kCommercialMonth = 30;

// Every employee's employment window inside the budget's, by YearKey.
class Windows {
 public:
  // Reads events, salary dates and employees completely before deriving any window, since
  // EmploymentOf needs all three for a person. `budget` must already be in the engine's code page,
  // unlike `info.code`, which is UTF-8.
  bool Load(Session& s, std::string_view budget, const BudgetInfo& info, std::string* error) {
    std::unordered_map<std::string, std::vector<PtoeRecord>> events;
    const std::string b = FNSQLFMT(budget);
    bool ok = s.Send(s.ptoe, "SELECT * FROM PTOE WHERE PTOE.PRESUPUESTO = " + b);
    while (ok && s.Fetch(s.ptoe)) events[YearKey(s.ptoe.empleado.View())].push_back(s.ptoe);
    // The salary row the run reads the salary from: the latest on or before
    // the start, else the first.
    std::unordered_map<std::string, Day> first_salary;
    ok = ok && s.Send(s.hsl, "SELECT * FROM HSL ORDER BY HSL.EMPLEADO, HSL.F_VIGENCIA");
    while (ok && s.Fetch(s.hsl)) {
      const std::string key = YearKey(s.hsl.empleado.View());
      const auto it = first_salary.find(key);
      // Relies on the rows arriving by date within each employee. With a budget starting
      // 2027-01-01 and rows of 2026-03-01, 2026-09-01 and 2027-04-01, the second replaces the
      // first and the third is passed over, leaving 2026-09-01. If all rows are later than the
      // start, the earliest stays.
      if (it == first_salary.end() || s.hsl.f_vigencia <= info.first) {
        first_salary[key] = s.hsl.f_vigencia;
      }
    }
    std::vector<EmpRecord> employees;
    ok = ok && s.Send(s.emp, "SELECT * FROM EMP");
    while (ok && s.Fetch(s.emp)) employees.push_back(s.emp);
    if (!ok || !s.db().LastError().ok()) {
      *error = "cannot read the employees: " + s.db().LastError().message;
      return false;
    }
    for (const EmpRecord& e : employees) {
      const std::string key = YearKey(e.empleado.View());
      const auto ev = events.find(key);
      const auto hs = first_salary.find(key);
      // An employee without salary rows passes a default Day, and one without events a null
      // pointer.
      windows_[key] = EmploymentOf(e, hs == first_salary.end() ? Day() : hs->second,
                                   ev == events.end() ? nullptr : &ev->second, info.first,
                                   info.last);
    }
    return true;
  }

  // The employee's share of the month that starts on `first`: 1 without a
  // known window.
  double Share(const std::string& key, Day first) const {
    const auto it = windows_.find(key);
    if (it == windows_.end()) return 1;
    const EmploymentWindow& w = it->second;
    // Clips the month to the window: for June and a window open from 16 June, the span runs from
    // 16 to 30 June. A month wholly outside the window gives an `a` later than `b`.
    const Day a = std::max(first, w.first);
    const Day b = std::min(MonthEnd(first), w.last);
    return CommercialSpan(a, b) / kCommercialMonth;
  }

  // The pointer leads into windows_ and lives no longer than this object; null means the employee
  // was not in EMP.
  const EmploymentWindow* Of(const std::string& key) const {
    const auto it = windows_.find(key);
    return it == windows_.end() ? nullptr : &it->second;
  }

 private:
  std::unordered_map<std::string, EmploymentWindow> windows_;
};

// Expects "YYYY-MM" as MonthKey builds it: "2027-03" gives 1 March 2027. std::stoi throws when the
// digits are missing.
Day FirstDayOf(const std::string& month) {
  return DayFromYmd(std::stoi(month.substr(0, 4)), std::stoi(month.substr(5, 2)), 1);
}

}  // namespace

// The zero padding matters: it makes text order the same as date order and matches the month keys
// these texts are looked up among.
std::string MonthOf(Day d) {
  const YearMonthDay ymd = YmdFromDay(d);
  return fmt::format("{:04d}-{:02d}", ymd.year, ymd.month);
}

bool PeopleOfBudget(Session& s, const BudgetInfo& info, std::map<std::string, BudgetPerson>* out,
                    std::string* error) {
  out->clear();
  Windows windows;
  if (!windows.Load(s, Utf8ToCp1252(info.code), info, error)) return false;
  // Grouping by employee, year and month yields one row for each month a person has, however many
  // concepts were budgeted in it.
  return ForEachGroup(
      s,
      "SELECT PTOM.EMPLEADO AS K1, PTOM.ANO AS K2, PTOM.MES AS K3 FROM PTOM WHERE "
      "PTOM.PRESUPUESTO = " +
          FNSQLFMT(Utf8ToCp1252(info.code)) +
          " AND PTOM.TP_ITEM = 'CONCEPTOS' GROUP BY PTOM.EMPLEADO, PTOM.ANO, PTOM.MES",
      [&](const GroupRow& g) {
        const std::string employee = YearKey(g.k1.View());
        const std::string month = MonthKey(g.k2, g.k3);
        BudgetPerson& person = (*out)[employee];
        person.months[month] = windows.Share(employee, FirstDayOf(month));
        // The window is copied because `windows` ends with this call, and it is looked up again
        // only while the person has none.
        if (!person.window) {
          if (const EmploymentWindow* w = windows.Of(employee)) person.window = *w;
        }
      },
      error);
}

// `key` becomes part of the SQL text as it stands, so it has to be a column name and not a value.
// `out` is reset at the start, and after a failure it may hold part of the sums.
bool SumHeadcount(Session& s, const BudgetInfo& info, const char* key,
                  const char* where, bool mark_offices, HeadcountSums* out, std::string* error) {
  *out = HeadcountSums{};
  const std::string budget = Utf8ToCp1252(info.code);
  Windows windows;
  if (!windows.Load(s, budget, info, error)) return false;

  // Employees: the months each has rows in, under each key.
  std::map<std::string, std::map<std::string, double>> people;  // employee -> month -> FTE
  if (where == nullptr) {
    const std::string sql = fmt::format(
        "SELECT {0} AS K1, PTOM.ANO AS K2, PTOM.MES AS K3, PTOM.EMPLEADO AS K4, COUNT(*) AS V3 "
        "FROM PTOM WHERE PTOM.PRESUPUESTO = {1} AND PTOM.TP_ITEM = 'CONCEPTOS' "
        "GROUP BY {0}, PTOM.ANO, PTOM.MES, PTOM.EMPLEADO",
        key, FNSQLFMT(budget));
    const bool ok = ForEachGroup(
        s, sql,
        [&](const GroupRow& g) {
          const std::string month = MonthKey(g.k2, g.k3);
          const std::string employee = YearKey(g.k4.View());
          const double share = windows.Share(employee, FirstDayOf(month));
          out->sums[{false, std::string(g.k1.Trimmed())}][month] += share;
          // Assigned, not added: an employee with a share of 0.5 and rows under two cost centres
          // adds 0.5 to the sum of each, yet stays at 0.5 here, which is what the month's distinct
          // count uses.
          people[employee][month] = share;
          out->ledger_rows += static_cast<int64_t>(g.v3);
        },
        error);
    if (!ok) return false;
  }
  // Positions: the signed number of each office item's positions, the same on
  // each of its concepts' rows.
  std::map<std::string, double> positions;
  const std::string sql = fmt::format(
      "SELECT {0} AS K1, PTOM.ANO AS K2, PTOM.MES AS K3, PTOM.EMPLEADO AS K4, "
      "SUM(PTOM.CANTIDAD) AS V1, COUNT(DISTINCT PTOM.CONCEPTO) AS V2, COUNT(*) AS V3 "
      "FROM PTOM WHERE PTOM.PRESUPUESTO = {1} AND PTOM.TP_ITEM = 'OFICIOS' "
      "GROUP BY {0}, PTOM.ANO, PTOM.MES, PTOM.EMPLEADO",
      key, FNSQLFMT(budget));
  std::map<std::pair<std::string, std::string>, double> office_months;  // (office, month)
  // Grouped by office without `key`, for the monthly figure. By concept, for instance, the
  // statement above yields an office's positions once under every concept, and adding those up
  // would repeat them.
  const std::string per_office_sql = fmt::format(
      "SELECT PTOM.EMPLEADO AS K1, PTOM.ANO AS K2, PTOM.MES AS K3, SUM(PTOM.CANTIDAD) AS V1, "
      "COUNT(DISTINCT PTOM.CONCEPTO) AS V2 FROM PTOM WHERE PTOM.PRESUPUESTO = {0} AND "
      "PTOM.TP_ITEM = 'OFICIOS' GROUP BY PTOM.EMPLEADO, PTOM.ANO, PTOM.MES",
      FNSQLFMT(budget));
  bool ok = ForEachGroup(
      s, sql,
      [&](const GroupRow& g) {
        // Every concept's row repeats the quantity, so the sum is divided by the number of
        // concepts: 3 positions on 4 concepts sum to 12, and 12 / 4 = 3. The test keeps a group
        // without a concept from dividing by zero.
        const double count = g.v2 > 0 ? g.v1 / g.v2 : 0;
        out->sums[{mark_offices, std::string(g.k1.Trimmed())}][MonthKey(g.k2, g.k3)] += count;
        out->ledger_rows += static_cast<int64_t>(g.v3);
      },
      error);
  ok = ok && ForEachGroup(
                 s, per_office_sql,
                 [&](const GroupRow& g) {
                   positions[MonthKey(g.k2, g.k3)] += g.v2 > 0 ? g.v1 / g.v2 : 0;
                 },
                 error);
  if (!ok) return false;

  // Each month's people once, and the walk.
  std::map<std::string, double> fte;
  std::map<std::string, int> present, joiners, leavers;
  for (const auto& [employee, months] : people) {
    const EmploymentWindow* w = windows.Of(employee);
    for (const auto& [month, share] : months) {
      fte[month] += share;
      ++present[month];
    }
    // A joiner or leaver counts only if the budget has rows of theirs in that very month;
    // otherwise the walk would move by someone who is not among the people present.
    if (w != nullptr && w->joins && months.contains(MonthOf(w->first))) ++joiners[MonthOf(w->first)];
    if (w != nullptr && w->leaves && months.contains(MonthOf(w->last))) ++leavers[MonthOf(w->last)];
  }
  // Months of the budget's window appear in the walk even without rows, and the set keeps them in
  // date order, which the running `start` below depends on.
  std::set<std::string> all(info.months.begin(), info.months.end());
  for (const auto& [month, v] : fte) all.insert(month);
  for (const auto& [month, v] : positions) all.insert(month);
  int start = -1;
  for (const std::string& month : all) {
    HeadcountMonth m;
    m.month = month;
    m.joiners = joiners[month];
    m.leavers = leavers[month];
    // The first month opens with the people present less those who join in it; each later month
    // opens with the previous end. With 10 present, 2 joiners and 1 leaver, the first month starts
    // at 8 and ends at 9, and the next starts at 9.
    m.start = start >= 0 ? start : present[month] - m.joiners;
    m.end = m.start + m.joiners - m.leavers;
    m.fte = fte[month];
    m.positions = positions[month];
    start = m.end;
    out->distinct[month] = m.fte + m.positions;
    out->walk.push_back(m);
  }
  return true;
}

// Expects a pivot whose totals are still plain sums over its cells, and replaces them in place; a
// second call would average the averages.
void HeadcountTotals(const std::map<std::string, double>& distinct,
                     const std::vector<std::string>& month_list, Pivot* pivot) {
  const auto at = [&](const std::string& month) {
    const auto it = distinct.find(month);
    return it == distinct.end() ? 0.0 : it->second;
  };
  const auto average = [&](double sum) {
    return month_list.empty() ? 0.0 : sum / static_cast<double>(month_list.size());
  };
  double grand = 0;
  if (pivot->by == Dimension::kMonth) {
    // With months as rows, each row total becomes that month's distinct count, and the column
    // totals, which run over months, become averages.
    for (PivotRow& row : pivot->rows) {
      row.total = at(row.key);
      grand += row.total;
    }
    for (double& t : pivot->column_totals) t = average(t);
  } else {
    // Here a row total runs over months: 18 across 12 months becomes 1.5. The column totals are
    // the months' distinct counts.
    for (PivotRow& row : pivot->rows) row.total = average(row.total);
    for (std::size_t i = 0; i < pivot->columns.size(); ++i) {
      pivot->column_totals[i] = at(pivot->columns[i]);
      grand += pivot->column_totals[i];
    }
  }
  // In both layouts `grand` is the sum of the monthly counts, so the corner shows the average
  // month; an empty month list gives 0.
  pivot->grand_total = average(grand);
}

}  // namespace ppto
