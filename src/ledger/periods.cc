#include "ledger/periods.h"

#include <fmt/format.h>

#include <algorithm>
#include <limits>
#include <string>
#include <tuple>
#include <unordered_map>
#include <vector>

#include "data/values/day.h"
#include "data/state/library.h"
#include "data/state/run_context.h"
#include "data/state/run_log.h"

namespace ppto {

namespace {

// Days of a period when its calendar gives none (and always on the pay-period
// calendar, so that the day weighting leaves those shares as they are).
constexpr double kDefaultDays = 30;

auto PeriodOrder(const QcprlEntry& e) {
  return std::make_tuple(e.ano.View(), e.mes.View(), e.prd.View());
}

double DaysOrDefault(double days) { return days > 0 ? days : kDefaultDays; }

// The rows of a calendar statement. During a run they are read once per
// statement and kept (the run never writes a calendar); the statement is
// still traced every time it serves, as when it is sent. Outside a run, and
// after a failed statement, every call sends it.
template <class R>
const std::vector<R>& CalendarRows(Session& s, R& buffer,
                                   std::unordered_map<std::string, std::vector<R>>& cache,
                                   bool trace, const std::string& statement,
                                   std::vector<R>& scratch) {
  if (s.run_active) {
    const auto hit = cache.find(statement);
    if (hit != cache.end()) {
      if (trace) LogLine(s, TrimRight(statement));
      return hit->second;
    }
  }
  const bool sent = s.Send(buffer, TrimRight(statement));
  SqlErrorReport(s, statement, trace);
  scratch.clear();
  while (s.Fetch(buffer)) scratch.push_back(buffer);
  if (!sent || !s.run_active) return scratch;
  return cache.emplace(statement, std::move(scratch)).first->second;
}

std::string CompanyStatement(const Session& s) {
  return "Select * from CPC  WHERE  CPC.COMPANIA = " + FNSQLFMT(s.glo.ciausr.View()) +
         " ORDER BY CPC.ANO,CPC.MES";
}

std::string PayPeriodStatement(const Session& s) {
  return "Select * from CPR  WHERE  CPR.TIPO_NOM = " + FNSQLFMT(s.emp.tipo_nom.View()) + " AND " +
         " CPR.CLASE_NOM = " + FNSQLFMT(s.emp.clase_nom.View()) +
         " ORDER BY CPR.ANO,CPR.MES,CPR.PERIODO";
}

// Open positions have no pay periods of their own: they are spread over the
// months as on the company calendar.
bool PayPeriodCalendarChosen(const Session& s) {
  return SameCode(s.pto.calendario.View(), "P") && ItemKindOf(s.glo) != ItemKind::kOffices;
}

// Commercial days of a pay period (30 to a month, as payroll counts them, so
// that the two fortnights of any month are of equal length); a period without
// usable dates counts as one of equal length to the others.
double PeriodDays(const CprRecord& c) {
  if (!c.f_inicial.IsSet() || !c.f_final.IsSet() || c.f_final < c.f_inicial) return 1;
  return static_cast<double>(CommercialSpan(c.f_inicial, c.f_final));
}

void CompanyCalendar(Session& s, bool trace, std::string& statement, PeriodList& list,
                     Span window) {
  const Globals& g = s.glo;
  statement = CompanyStatement(s);
  std::vector<CpcRecord> scratch;
  const std::vector<CpcRecord>& rows = CalendarRows(s, s.cpc, s.cpc_rows, trace, statement, scratch);
  // A one-employee run budgets the employee over the whole window, whatever the
  // item's own validity (unless it explains a complete run).
  const bool whole_window = OneEmployeeSelection(g) && !s.one_employee_keeps_validity;
  const Validity validity = ItemValidity(s.ptoi);
  for (const CpcRecord& c : rows) {
    s.cpc = c;
    if (c.f_inicial < window.first || c.f_inicial > window.last) continue;
    if (c.f_final < window.first) continue;
    if (!whole_window && (c.f_inicial < validity.first || c.f_final > validity.last)) continue;
    QcprlEntry e;
    e.ano = c.ano.View();
    e.mes = c.mes.View();
    e.prd = "01";
    e.dias_p = DaysOrDefault(c.dias_p);
    e.dias_n = DaysOrDefault(c.dias_n);
    list.Add(e);
  }
}

void PayPeriodCalendar(Session& s, bool trace, std::string& statement, PeriodList& list,
                       Span window) {
  statement = PayPeriodStatement(s);
  std::vector<CprRecord> scratch;
  const std::vector<CprRecord>& rows = CalendarRows(s, s.cpr, s.cpr_rows, trace, statement, scratch);
  // Days of every period of each month of the calendar, for the month shares:
  // in a month someone starts or leaves in, only the days employed, so that
  // the periods before the start or after the exit get nothing.
  const Session::Window& employed = s.employment.employed;
  const auto days_of = [&](const CprRecord& c) {
    if (!employed.set || !c.f_inicial.IsSet() || !c.f_final.IsSet()) return PeriodDays(c);
    if (c.f_final < employed.first || c.f_inicial > employed.last) return 0.0;
    if (c.f_inicial >= employed.first && c.f_final <= employed.last) return PeriodDays(c);
    return static_cast<double>(CommercialSpan(std::max(c.f_inicial, employed.first),
                                              std::min(c.f_final, employed.last)));
  };
  std::unordered_map<std::string, double> month_days;
  for (const CprRecord& c : rows) {
    month_days[std::string(c.ano.View()) + std::string(c.mes.View())] += days_of(c);
  }
  for (const CprRecord& c : rows) {
    s.cpr = c;
    // A period that starts on the window's last day or ends on its first day
    // is not used, nor one that started before the window.
    if (c.f_inicial < window.first || c.f_inicial >= window.last) continue;
    if (c.f_final <= window.first) continue;
    QcprlEntry e;
    e.ano = c.ano.View();
    e.mes = c.mes.View();
    e.prd = c.periodo.View();
    e.dias_p = kDefaultDays;
    e.dias_n = kDefaultDays;
    const double total = month_days[std::string(c.ano.View()) + std::string(c.mes.View())];
    e.month_share = total > 0 ? days_of(c) / total : 1.0;
    list.Add(e);
  }
}

}  // namespace

bool PeriodList::Add(const QcprlEntry& entry) {
  const auto at = std::lower_bound(
      entries_.begin(), entries_.end(), entry,
      [](const QcprlEntry& a, const QcprlEntry& b) { return PeriodOrder(a) < PeriodOrder(b); });
  if (at != entries_.end() && PeriodOrder(*at) == PeriodOrder(entry)) return false;
  entries_.insert(at, entry);
  return true;
}

bool BuildPeriodList(Session& s, bool trace, std::string& statement, PeriodList& list,
                     Span window) {
  list.Clear();
  if (PayPeriodCalendarChosen(s)) {
    PayPeriodCalendar(s, trace, statement, list, window);
  } else {
    CompanyCalendar(s, trace, statement, list, window);
  }
  if (!list.empty()) return true;
  // Without a calendar period the whole value goes to the month the window
  // ends in.
  list.Add(FallbackPeriod(window.last));
  return false;
}

QcprlEntry FallbackPeriod(Day last) {
  const YearMonthDay end = YmdFromDay(last);
  QcprlEntry e;
  e.ano = fmt::format("{:04d}", end.year);
  e.mes = fmt::format("{:02d}", end.month);
  e.prd = "01";
  e.dias_p = kDefaultDays;
  e.dias_n = kDefaultDays;
  return e;
}

std::string PeriodKey(const QcprlEntry& e) {
  return std::string(e.ano.View()) + std::string(e.mes.View()) + std::string(e.prd.View());
}

Validity ItemValidity(const PtoiRecord& item) {
  Validity v{Day(std::numeric_limits<int32_t>::min()), Day(std::numeric_limits<int32_t>::max())};
  if (item.f_inicial.IsSet()) v.first = item.f_inicial;
  if (item.f_final.IsSet()) v.last = item.f_final;
  return v;
}

bool EvaluatingPartOfWindow(const Session& s) {
  const Session::Window& w = s.budget_window;
  if (!w.set || ItemKindOf(s.glo) != ItemKind::kConcepts) return false;
  return s.glo.f_inicial != w.first || s.glo.f_final != w.last;
}

std::vector<QcprlEntry> PeriodsStartingIn(Session& s, Day first, Day last) {
  PeriodList list;
  auto add = [&](const auto& c, std::string_view prd) {
    if (c.f_inicial < first || c.f_inicial > last) return;
    QcprlEntry e;
    e.ano = c.ano.View();
    e.mes = c.mes.View();
    e.prd = prd;
    e.dias_p = kDefaultDays;
    e.dias_n = kDefaultDays;
    list.Add(e);
  };
  if (PayPeriodCalendarChosen(s)) {
    std::vector<CprRecord> scratch;
    for (const CprRecord& c :
         CalendarRows(s, s.cpr, s.cpr_rows, false, PayPeriodStatement(s), scratch)) {
      add(c, c.periodo.View());
    }
  } else {
    std::vector<CpcRecord> scratch;
    for (const CpcRecord& c :
         CalendarRows(s, s.cpc, s.cpc_rows, false, CompanyStatement(s), scratch)) {
      add(c, "01");
    }
  }
  std::vector<QcprlEntry> out;
  for (std::size_t i = 0; i < list.size(); ++i) out.push_back(list[i]);
  return out;
}

int32_t MonthsOfWindow(Session& s, Day first, Day last) {
  if (last < first) return 0;
  int32_t months = 0;
  std::string previous;
  for (const QcprlEntry& e : PeriodsStartingIn(s, first, last)) {
    const std::string month = std::string(e.ano.View()) + std::string(e.mes.View());
    if (month != previous) ++months;
    previous = month;
  }
  if (months > 0) return months;
  // No calendar period starts inside the window: count the first days of the
  // months it holds, and a window inside one month as that month.
  const YearMonthDay a = YmdFromDay(first);
  const YearMonthDay b = YmdFromDay(last);
  const int64_t span = (static_cast<int64_t>(b.year) - a.year) * 12 + (b.month - a.month);
  const int64_t count = span + (a.day == 1 ? 1 : 0);
  return static_cast<int32_t>(std::clamp<int64_t>(count, 1, std::numeric_limits<int32_t>::max()));
}

bool ReceivesShare(std::string_view distribuye, std::size_t position, std::size_t count) {
  return SameCode(distribuye, "S") || IsBlank(distribuye) || position + 1 == count;
}

double ShareDivisor(std::string_view distribuye, std::size_t count) {
  return SameCode(distribuye, "S") ? static_cast<double>(count) : 1.0;
}

}  // namespace ppto
