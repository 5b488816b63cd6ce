#include "salary/employment.h"

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "data/state/library.h"
#include "data/state/run_log.h"
#include "data/values/text.h"

namespace ppto {
namespace {

constexpr int32_t kCommercialMonth = 30;

std::string DateLiteral(Day d) { return FNSQLFMT(FormatIsoDate(d)); }

template <class R>
const std::vector<R>* Find(const std::unordered_map<std::string, std::vector<R>>& map,
                           const std::string& key) {
  const auto it = map.find(key);
  return it == map.end() ? nullptr : &it->second;
}

// The run option naming the absence types that are unpaid leave, split at
// commas; "LNR" when the option is unset.
std::vector<std::string> UnpaidAbsenceTypes(Session& s) {
  const std::string option = s.lib().LeerVsv(s, "Kriva:TipAusNoRem",
                                             "Tipos de ausencia no remunerada", "Texto", "LNR");
  std::vector<std::string> types;
  std::string current;
  for (const char c : option + ",") {
    if (c != ',') {
      current += c;
      continue;
    }
    std::string_view trimmed = TrimRight(current);
    while (!trimmed.empty() && trimmed.front() == ' ') trimmed.remove_prefix(1);
    if (!trimmed.empty()) types.emplace_back(trimmed);
    current.clear();
  }
  return types;
}

bool IsUnpaidLeave(const PtoeRecord& e) {
  return PlannedEventOf(e) == PlannedEvent::kLeave && !SameCode(e.remunerada.View(), "S");
}

// Adds the unpaid days of first..last to the months they fall in.
void AddUnpaid(std::vector<UnpaidMonth>& months, Day first, Day last) {
  for (Day m = MonthStart(first); m <= last; m = MonthEnd(m) + 1) {
    const Day from = std::max(first, m);
    const Day to = std::min(last, MonthEnd(m));
    auto at = std::find_if(months.begin(), months.end(),
                           [&](const UnpaidMonth& u) { return u.first == m; });
    if (at == months.end()) {
      months.push_back({m, MonthEnd(m), 0});
      at = months.end() - 1;
    }
    at->days = std::min(kCommercialMonth, at->days + CommercialSpan(from, to));
  }
}

// The salary change in force on `day`: the latest one on or before it.
const PtoeRecord* SalaryInForce(const std::vector<PtoeRecord>* events, Day day) {
  if (events == nullptr) return nullptr;
  const PtoeRecord* found = nullptr;
  for (const PtoeRecord& e : *events) {
    if (PlannedEventOf(e) != PlannedEvent::kSalary || !(e.salario > 0)) continue;
    if (!e.f_inicial.IsSet() || e.f_inicial > day) continue;
    if (found == nullptr || e.f_inicial >= found->f_inicial) found = &e;
  }
  return found;
}

// The salary rows dated inside the window that the budget does not use: the
// salary is the one in force at the start, and later changes come from
// salary events and increments. A row a salary event of the same day
// expresses is not left out, nor the row the current salary was read from.
void LogLeftOutSalaryRows(Session& s, const std::vector<HslRecord>* rows,
                          const std::vector<PtoeRecord>* events, Day used) {
  if (rows == nullptr) return;
  std::string listed;
  for (const HslRecord& r : *rows) {
    if (r.f_vigencia == used) continue;
    const PtoeRecord* change = SalaryInForce(events, r.f_vigencia);
    if (change != nullptr && change->f_inicial == r.f_vigencia) continue;
    listed += " " + FormatIsoDate(r.f_vigencia) + " " + Num(r.salario);
  }
  if (listed.empty()) return;
  LogLine(s, " Salarios de HSL dentro de la vigencia no Presupuestados Para Empleado " +
                 s.emp.empleado.Str() + ":" + listed +
                 " - use un evento SALARIO o un incremento personal");
}

QempEntry Piece(const QempEntry& seg, Day first, Day last, const EmploymentWindow& budgeted,
                const EmploymentWindow& employed) {
  QempEntry p = seg;
  p.fii = first;
  p.ffi = last;
  p.employed_first = budgeted.first;
  p.employed_last = budgeted.last;
  p.started = employed.first;
  p.ends = employed.last;
  return p;
}

// The piece at the salary change in force on its first day: the salary with
// the segment's own increment follows in the same proportion.
void ApplySalaryChange(QempEntry& p, const std::vector<PtoeRecord>* events) {
  const PtoeRecord* change = SalaryInForce(events, p.fii);
  if (change == nullptr || !(p.salario > 0)) return;
  const double ratio = change->salario / p.salario;
  p.w_sala_act *= ratio;
  p.w_salh_act *= ratio;
  p.incrementomes *= ratio;
  p.incrementohrs *= ratio;
  p.salario = change->salario;
}

}  // namespace

PlannedEvent PlannedEventOf(const PtoeRecord& row) {
  for (const PlannedEvent k :
       {PlannedEvent::kExit, PlannedEvent::kLeave, PlannedEvent::kTransfer, PlannedEvent::kSalary}) {
    if (SameCode(row.evento.View(), PlannedEventCode(k))) return k;
  }
  return PlannedEvent::kUnknown;
}

std::string_view PlannedEventCode(PlannedEvent kind) {
  switch (kind) {
    case PlannedEvent::kExit:
      return "RETIRO";
    case PlannedEvent::kLeave:
      return "LICENCIA";
    case PlannedEvent::kTransfer:
      return "TRASLADO";
    case PlannedEvent::kSalary:
      return "SALARIO";
    case PlannedEvent::kUnknown:
      break;
  }
  return "";
}

std::string YearKey(std::string_view employee) { return Upper(TrimRight(employee)); }

namespace {

// What the run read of the year; nothing before it is read.
const YearFacts& FactsOf(const RunState& rs) {
  static const YearFacts kNone;
  return rs.year ? *rs.year : kNone;
}

}  // namespace

namespace {

// The reads of LoadYearFacts into `y`. A failed read is reported and the
// run goes on with what was read.
void ReadYearFacts(Session& s, Day wi, Day wf, YearFacts& y) {
  const std::string events_sql = "SELECT * FROM PTOE WHERE PTOE.PRESUPUESTO = " +
                                 FNSQLFMT(s.glo.convenio.Trimmed()) +
                                 " ORDER BY PTOE.EMPLEADO, PTOE.F_INICIAL, PTOE.NUMERO";
  static_cast<void>(s.Send(s.ptoe, events_sql));
  SqlErrorReport(s, events_sql, false);
  while (s.Fetch(s.ptoe)) y.events[YearKey(s.ptoe.empleado.View())].push_back(s.ptoe);
  s.ptoe.Clear();

  const std::string salaries_sql = "SELECT * FROM HSL WHERE HSL.F_VIGENCIA > " + DateLiteral(wi) +
                                   " AND HSL.F_VIGENCIA <= " + DateLiteral(wf) +
                                   " ORDER BY HSL.EMPLEADO, HSL.F_VIGENCIA";
  HslRecord hsl;
  static_cast<void>(s.Send(hsl, salaries_sql));
  SqlErrorReport(s, salaries_sql, false);
  while (s.Fetch(hsl)) y.window_salaries[YearKey(hsl.empleado.View())].push_back(hsl);

  const std::vector<std::string> types = UnpaidAbsenceTypes(s);
  if (types.empty()) return;
  std::string in;
  for (const std::string& t : types) in += (in.empty() ? "" : ",") + FNSQLFMT(t);
  const std::string absences_sql = "SELECT * FROM AUS WHERE AUS.F_INICIAL <= " + DateLiteral(wf) +
                                   " AND AUS.F_INICIAL >= " + DateLiteral(wi - 366) +
                                   " AND AUS.TIPO IN (" + in + ") ORDER BY AUS.EMPLEADO, AUS.F_INICIAL";
  AusRecord aus;
  static_cast<void>(s.Send(aus, absences_sql));
  SqlErrorReport(s, absences_sql, false);
  while (s.Fetch(aus)) {
    const Day last = aus.f_final.IsSet() ? aus.f_final
                                         : aus.f_inicial + static_cast<int32_t>(aus.dias) - 1;
    if (last < wi) continue;
    y.unpaid_absences[YearKey(aus.empleado.View())].push_back(aus);
  }
}

}  // namespace

void LoadYearFacts(Session& s, RunState& rs, Day wi, Day wf) {
  auto facts = std::make_shared<YearFacts>();
  ReadYearFacts(s, wi, wf, *facts);
  rs.year = std::move(facts);
}

EmploymentWindow EmploymentOf(const EmpRecord& emp, Day first_salary,
                              const std::vector<PtoeRecord>* events, Day wi, Day wf) {
  EmploymentWindow w{wi, wf};
  for (const Day start : {emp.f_antiguedad, first_salary}) {
    if (start.IsSet() && start > w.first) w.first = start;
  }
  if (events != nullptr) {
    for (const PtoeRecord& e : *events) {
      if (PlannedEventOf(e) == PlannedEvent::kExit && e.f_inicial.IsSet() && e.f_inicial < w.last) {
        w.last = e.f_inicial;
      }
    }
  }
  w.joins = w.first > wi;
  w.leaves = w.last < wf;
  return w;
}

std::vector<UnpaidMonth> UnpaidMonths(const std::vector<PtoeRecord>* events,
                                      const std::vector<AusRecord>* absences, Day first,
                                      Day last) {
  std::vector<UnpaidMonth> months;
  const auto add = [&](Day a, Day b) {
    a = std::max(a, first);
    b = std::min(b, last);
    if (a <= b) AddUnpaid(months, a, b);
  };
  if (events != nullptr) {
    for (const PtoeRecord& e : *events) {
      if (!IsUnpaidLeave(e) || !e.f_inicial.IsSet()) continue;
      add(e.f_inicial, e.f_final.IsSet() ? e.f_final : e.f_inicial);
    }
  }
  if (absences != nullptr) {
    for (const AusRecord& a : *absences) {
      if (!a.f_inicial.IsSet()) continue;
      add(a.f_inicial,
          a.f_final.IsSet() ? a.f_final : a.f_inicial + std::max(1, static_cast<int32_t>(a.dias)) - 1);
    }
  }
  std::sort(months.begin(), months.end(),
            [](const UnpaidMonth& a, const UnpaidMonth& b) { return a.first < b.first; });
  return months;
}

void ShapeEmployeeYear(Session& s, RunState& rs, std::size_t first) {
  const std::string key = YearKey(s.emp.empleado.View());
  const std::vector<PtoeRecord>* events = Find(FactsOf(rs).events, key);
  const std::vector<AusRecord>* absences = Find(FactsOf(rs).unpaid_absences, key);
  const Day wi = s.glo.f_inicial;
  const Day wf = s.glo.f_final;
  LogLeftOutSalaryRows(s, Find(FactsOf(rs).window_salaries, key), events, s.hsl.f_vigencia);

  const EmploymentWindow w = EmploymentOf(s.emp, s.hsl.f_vigencia, events, wi, wf);
  const auto begin = rs.qemp.begin() + static_cast<std::ptrdiff_t>(first);
  if (w.Empty()) {
    rs.qemp.erase(begin, rs.qemp.end());
    LogLine(s, " Empleado " + s.emp.empleado.Str() +
                   " sin dias de empleo en la vigencia - Empleado no Presupuestado");
    return;
  }

  // A start or an exit inside a month: the month is budgeted for its
  // employed days, as a month with unpaid leave is, so that the ledger's
  // monthly periods still receive it.
  Day seg_first = w.first;
  Day seg_last = w.last;
  std::vector<std::pair<Day, Day>> not_employed;
  if (w.joins && MonthStart(w.first) < w.first && MonthStart(w.first) >= wi) {
    seg_first = MonthStart(w.first);
    not_employed.emplace_back(seg_first, w.first - 1);
  }
  if (w.leaves && MonthEnd(w.last) > w.last && MonthEnd(w.last) <= wf) {
    seg_last = MonthEnd(w.last);
    not_employed.emplace_back(w.last + 1, seg_last);
  }
  EmploymentWindow budgeted = w;
  budgeted.first = seg_first;
  budgeted.last = seg_last;

  // The days a new piece begins on.
  std::vector<Day> cuts;
  const auto cut = [&](Day d) {
    if (d > seg_first && d <= seg_last) cuts.push_back(d);
  };
  if (events != nullptr) {
    for (const PtoeRecord& e : *events) {
      const PlannedEvent kind = PlannedEventOf(e);
      if ((kind == PlannedEvent::kSalary || kind == PlannedEvent::kTransfer) && e.f_inicial.IsSet()) {
        cut(e.f_inicial);
      }
    }
  }
  std::vector<UnpaidMonth> unpaid = UnpaidMonths(events, absences, w.first, w.last);
  for (const auto& [a, b] : not_employed) AddUnpaid(unpaid, a, b);
  for (const UnpaidMonth& m : unpaid) {
    cut(m.first);
    cut(m.last + 1);
  }
  std::sort(cuts.begin(), cuts.end());
  cuts.erase(std::unique(cuts.begin(), cuts.end()), cuts.end());

  std::vector<QempEntry> pieces;
  const auto add = [&](const QempEntry& seg, Day a, Day b) {
    QempEntry p = Piece(seg, a, b, budgeted, w);
    ApplySalaryChange(p, events);
    for (const UnpaidMonth& m : unpaid) {
      if (m.first <= a && b <= m.last) p.paid_share = double(kCommercialMonth - m.days) / kCommercialMonth;
    }
    // A month entirely on unpaid leave costs nothing.
    if (p.paid_share > 0) pieces.push_back(p);
  };
  for (auto it = begin; it != rs.qemp.end(); ++it) {
    // Segments are cut to the employed days only where employment ends inside
    // the window: an increment row's own days stay as they are otherwise.
    const Day lo = w.joins ? std::max(it->fii, seg_first) : it->fii;
    const Day hi = w.leaves ? std::min(it->ffi, seg_last) : it->ffi;
    if (hi < lo) continue;
    Day start = lo;
    for (const Day c : cuts) {
      if (c <= start || c > hi) continue;
      add(*it, start, c - 1);
      start = c;
    }
    add(*it, start, hi);
  }
  rs.qemp.erase(begin, rs.qemp.end());
  rs.qemp.insert(rs.qemp.end(), pieces.begin(), pieces.end());
}

void ApplyTransfers(Session& s, const RunState& rs, const QempEntry& segment) {
  const std::vector<PtoeRecord>* events = Find(FactsOf(rs).events, YearKey(segment.empleado.View()));
  if (events == nullptr) return;
  // The events are in date order: later transfers overwrite earlier ones.
  for (const PtoeRecord& e : *events) {
    if (PlannedEventOf(e) != PlannedEvent::kTransfer || !e.f_inicial.IsSet()) continue;
    if (e.f_inicial > segment.fii) continue;
#define PPTO_TRANSFER_DIMENSION(member, column, dimension) \
  if (!e.member.Blank()) s.emp.member = e.member.View();
    PPTO_STRUCTURE_DIMENSIONS(PPTO_TRANSFER_DIMENSION)
#undef PPTO_TRANSFER_DIMENSION
  }
}

}  // namespace ppto
