#include "ledger/periods.h"

#include <fmt/format.h>

#include <algorithm>
#include <string>
#include <tuple>
#include <unordered_map>
#include <vector>

#include "data/day.h"
#include "data/library.h"
#include "data/run_log.h"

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

void CompanyCalendar(Session& s, bool trace, std::string& statement, PeriodList& list) {
  const Globals& g = s.glo;
  statement = "Select * from CPC  WHERE  CPC.COMPANIA = " + FNSQLFMT(g.ciausr.View()) +
              " ORDER BY CPC.ANO,CPC.MES";
  std::vector<CpcRecord> scratch;
  const std::vector<CpcRecord>& rows = CalendarRows(s, s.cpc, s.cpc_rows, trace, statement, scratch);
  // A one-employee run budgets the employee over the whole window, whatever the
  // item's own validity.
  const bool whole_window = SameCode(g.tipnmn.View(), "E");
  for (const CpcRecord& c : rows) {
    s.cpc = c;
    if (c.f_inicial < g.f_inicial || c.f_inicial > g.f_final) continue;
    if (c.f_final < g.f_inicial) continue;
    if (!whole_window && (c.f_inicial < s.ptoi.f_inicial || c.f_final > s.ptoi.f_final)) continue;
    QcprlEntry e;
    e.ano = c.ano.View();
    e.mes = c.mes.View();
    e.prd = "01";
    e.dias_p = DaysOrDefault(c.dias_p);
    e.dias_n = DaysOrDefault(c.dias_n);
    list.Add(e);
  }
}

void PayPeriodCalendar(Session& s, bool trace, std::string& statement, PeriodList& list) {
  const Globals& g = s.glo;
  statement = "Select * from CPR  WHERE  CPR.TIPO_NOM = " + FNSQLFMT(s.emp.tipo_nom.View()) +
              " AND " + " CPR.CLASE_NOM = " + FNSQLFMT(s.emp.clase_nom.View()) +
              " ORDER BY CPR.ANO,CPR.MES,CPR.PERIODO";
  std::vector<CprRecord> scratch;
  const std::vector<CprRecord>& rows = CalendarRows(s, s.cpr, s.cpr_rows, trace, statement, scratch);
  for (const CprRecord& c : rows) {
    s.cpr = c;
    // A period that starts on the window's last day or ends on its first day
    // is not used, nor one that started before the window.
    if (c.f_inicial < g.f_inicial || c.f_inicial >= g.f_final) continue;
    if (c.f_final <= g.f_inicial) continue;
    QcprlEntry e;
    e.ano = c.ano.View();
    e.mes = c.mes.View();
    e.prd = c.periodo.View();
    e.dias_p = kDefaultDays;
    e.dias_n = kDefaultDays;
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

bool BuildPeriodList(Session& s, bool trace, std::string& statement, PeriodList& list) {
  list.Clear();
  if (SameCode(s.pto.calendario.View(), "P")) {
    PayPeriodCalendar(s, trace, statement, list);
  } else {
    CompanyCalendar(s, trace, statement, list);
  }
  if (!list.empty()) return true;
  // Without a calendar period the whole value goes to the month the window
  // ends in.
  const YearMonthDay end = YmdFromDay(s.glo.f_final);
  QcprlEntry e;
  e.ano = fmt::format("{:04d}", end.year);
  e.mes = fmt::format("{:02d}", end.month);
  e.prd = "01";
  e.dias_p = kDefaultDays;
  e.dias_n = kDefaultDays;
  list.Add(e);
  return false;
}

bool ReceivesShare(std::string_view distribuye, std::size_t position, std::size_t count) {
  return SameCode(distribuye, "S") || IsBlank(distribuye) || position + 1 == count;
}

double ShareDivisor(std::string_view distribuye, std::size_t count) {
  return SameCode(distribuye, "S") ? static_cast<double>(count) : 1.0;
}

}  // namespace ppto
