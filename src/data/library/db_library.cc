// The default payroll function library: its data lives in tables of the
// engine's own database (VPC, VSV, HSL, FCT, TIM, TAG, HPG, AUS, and the
// grouping members of CAD).
//
// What does not change during a run (policy variables and grouping members)
// is read once and kept until Reset(); the run calls Reset() at its start.
// Everything that depends on the employee is read with one statement per call,
// or taken from the rows of the session's employee block (employee_block.h)
// when it holds them, which is the same answer.
#include <cmath>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "data/state/library.h"
#include "data/state/run_log.h"
#include "data/state/session.h"
#include "data/values/text.h"

namespace ppto {
namespace {

// The commercial calendar has twelve months of 30 days. A date's commercial
// index is year x 360 + (month - 1) x 30 + (day - 1), the 31st counting as the
// 30th; the day `days` commercial days before `day` is the date of index
// index(day) - days. A 29th or 30th of February that the index gives does
// not exist and becomes the last day of February. Day 0 ("no date") stays.
//
// So 90 days before 1 April 2024 is 1 January 2024, 30 days before 31 May is
// 30 April (the 31st is the 30th), and 1 day before 1 March 2024 is 29 February.
Day CommercialDaysBefore(Day day, int32_t days) {
  if (!day.IsSet()) return day;
  const YearMonthDay ymd = YmdFromDay(day);
  const int64_t index =
      int64_t{ymd.year} * 360 + (ymd.month - 1) * 30 + (ymd.day < 30 ? ymd.day : 30) - 1 - days;
  // Floor division, so that an index before year 0 still gives a valid month.
  const int64_t year = index >= 0 ? index / 360 : -((-index + 359) / 360);
  const int64_t in_year = index - year * 360;
  const int month = static_cast<int>(in_year / 30) + 1;
  int dom = static_cast<int>(in_year % 30) + 1;
  if (month == 2) {
    const int last = YmdFromDay(DayFromYmd(static_cast<int>(year), 3, 1) - 1).day;
    if (dom > last) dom = last;
  }
  return DayFromYmd(static_cast<int>(year), month, dom);
}

// A date as a literal of statement text (dates are stored 'YYYY-MM-DD').
std::string DateLiteral(Day d) { return FNSQLFMT(FormatIsoDate(d)); }

// Sends `sql` on the table of `rec` and reports a failure as every statement
// of the engine does. Fetching after a failure yields no row.
template <class R>
void SendReported(Session& s, R& rec, const std::string& sql) {
  // The report reads a failure from LastError; nothing is fetched after one.
  (void)s.Send(rec, sql);
  SqlErrorReport(s, sql, false);
}

// One member of a concept grouping.
struct Member {
  std::string code;    // concept code, trimmed, upper-cased
  bool adds = false;   // sign "+"; any other sign subtracts
  double porcent = 0;  // share in percent
};

// Sums of the payments of a grouping: each member's total, weighted by its
// share and sign exactly as the ledger's base sums weigh them.
struct PaidSum {
  double value = 0;
  double hours = 0;
  int64_t rows = 0;  // payment rows that took part
};

// True when `d` lies in [first, last] as a statement compares the stored
// date texts. A row without a date in its buffer may hold none or a text that
// is not a date, which the statement compares as it stands: `unsure` then.
bool InWindow(Day d, Day first, Day last, bool& unsure) {
  if (!d.IsSet()) unsure = true;
  return d >= first && d <= last;
}

class DatabaseLibrary final : public PayrollLibrary {
 public:
  void Reset() override {
    variables_.clear();
    variables_loaded_ = false;
    groupings_.clear();
  }

  // The flag byte and the second default change nothing here: every variable
  // is looked up the same way.
  std::string VarCptGen(Session& s, std::string_view name, std::string_view default_value,
                        std::string_view /*default_again*/, std::string_view concept_code,
                        uint8_t /*flag*/) override {
    if (!variables_loaded_) LoadVariables(s);
    // Asked for several times for every row stored: the key is built in a
    // buffer kept for the purpose rather than in new strings.
    PolicyVariableKey(concept_code, name, lookup_key_);
    const auto it = variables_.find(lookup_key_);
    if (it == variables_.end()) return std::string(default_value);
    return it->second;
  }

  std::string LeerVsv(Session& s, std::string_view name, std::string_view /*description*/,
                      std::string_view /*type*/, std::string_view default_value) override {
    const std::string_view trimmed = TrimRight(name);
    // A longer name would be cut to the column's width and could match
    // another option.
    if (trimmed.empty() || trimmed.size() > decltype(s.vsv.nombre)::kWidth) {
      return std::string(default_value);
    }
    s.vsv.Clear();
    s.vsv.nombre = trimmed;
    if (!s.Get(s.vsv, "VSVLLAVE").found()) return std::string(default_value);
    return s.vsv.valor.Str();
  }

  uint8_t O_CNSHSL(Session& s, Day start_day) override {
    if (const std::vector<HslRecord>* rows = s.employee_block.Rows<HslRecord>(s, s.emp.empleado)) {
      const int held = HistoryRowOf(*rows, start_day, s.hsl);
      if (held >= 0) return static_cast<uint8_t>(held);
    }
    const std::string employee = FNSQLFMT(s.emp.empleado.View());
    const std::string start = DateLiteral(start_day);
    // A row without a date counts as day 0: in effect before any start, so
    // it is read last here and any dated row on or before the start wins.
    std::string sql = "SELECT * FROM HSL WHERE HSL.EMPLEADO = " + employee +
                      " AND (HSL.F_VIGENCIA <= " + start +
                      " OR HSL.F_VIGENCIA IS NULL) ORDER BY HSL.F_VIGENCIA DESC NULLS LAST";
    SendReported(s, s.hsl, sql);
    if (s.Fetch(s.hsl)) return 0;
    // The history starts after the budget: its first row stands for the
    // salary at the start.
    sql = "SELECT * FROM HSL WHERE HSL.EMPLEADO = " + employee + " ORDER BY HSL.F_VIGENCIA";
    SendReported(s, s.hsl, sql);
    if (s.Fetch(s.hsl)) return 0;
    s.hsl.Clear();
    return 1;
  }

  // The row the two statements of O_CNSHSL give, from the employee's rows:
  // 0 with it in `hsl`, 1 with `hsl` cleared when there is none, -1 when the
  // statements' order would leave a tie (or a row without a date) to the
  // server.
  static int HistoryRowOf(const std::vector<HslRecord>& rows, Day start, HslRecord& hsl) {
    if (!start.IsSet()) return -1;
    const HslRecord* best = nullptr;
    bool tie = false;
    // The latest row on or before the start; else the earliest.
    for (const bool before : {true, false}) {
      for (const HslRecord& r : rows) {
        if (!r.f_vigencia.IsSet()) return -1;
        if ((r.f_vigencia <= start) != before) continue;
        if (best == nullptr ||
            (before ? r.f_vigencia > best->f_vigencia : r.f_vigencia < best->f_vigencia)) {
          best = &r;
          tie = false;
        } else if (r.f_vigencia == best->f_vigencia) {
          tie = true;
        }
      }
      if (tie) return -1;
      if (best != nullptr) {
        hsl = *best;
        return 0;
      }
    }
    hsl.Clear();
    return 1;
  }

  double O_FCTHSL(Session&, std::string_view, std::string_view, std::string_view) override {
    return 1;
  }

  double O_FACTOR(Session& s, std::string_view cod_factor) override {
    const std::string_view code = TrimRight(cod_factor);
    if (code.empty() || code.size() > decltype(s.fct.cod_factor)::kWidth) return 1;
    s.fct.Clear();
    s.fct.cod_factor = code;
    if (!s.Get(s.fct, "FCTLLAVE").found()) return 1;
    return s.fct.factor;
  }

  // The rows of the code are read whole (a range table is short) and the
  // amount is compared here, so the statement is the same for every employee
  // and the amount is compared exactly, not through its text.
  int32_t O_TABIMP(Session& s, std::string_view code, double amount) override {
    const std::string sql =
        "SELECT * FROM TIM WHERE TIM.CODIGO = " + FNSQLFMT(code) + " ORDER BY TIM.DESDE, TIM.HASTA";
    SendReported(s, s.tim, sql);
    int32_t count = 0;
    TimRecord first;
    // Limits are compared in cents, so that a salary worked out as
    // 2000000.0000000002 lies in the band that ends at 2,000,000.
    const double cents = std::round(amount * 100) / 100;
    while (s.Fetch(s.tim)) {
      if (s.tim.desde <= cents && cents <= s.tim.hasta) {
        if (count == 0) first = s.tim;
        ++count;
      }
    }
    s.tim = first;  // cleared when no row applies
    return count;
  }

  double O_SALPRO(Session& s, std::string_view /*clase_nom*/, std::string_view /*tipo_nom*/,
                  std::string_view empleado, std::string_view agrupacion, Day first, Day last,
                  uint8_t hours) override {
    const PaidSum paid = SumPaid(s, empleado, agrupacion, first, last);
    return hours != 0 ? paid.hours : paid.value;
  }

  Day O_FCHCOMERCIAL(Session&, Day day, int32_t days, std::string_view op) override {
    if (!SameCode(op, "-")) return day;
    return CommercialDaysBefore(day, days);
  }

  // Only the class and the years choose the row; the fixed arguments ("0",
  // "I", the zeros and the flag) select nothing in this library.
  double O_TBTAG(Session& s, std::string_view, std::string_view, int32_t, int32_t, int32_t, int32_t,
                 int32_t, std::string_view clase, uint8_t, double years, uint8_t) override {
    const std::string sql =
        "SELECT * FROM TAG WHERE TAG.CLASE = " + FNSQLFMT(clase) + " ORDER BY TAG.DESDE, TAG.HASTA";
    SendReported(s, s.tag, sql);
    bool found = false;
    TagRecord row;
    while (s.Fetch(s.tag)) {
      if (!found && s.tag.desde <= years && years < s.tag.hasta) {
        row = s.tag;
        found = true;
      }
    }
    s.tag = row;  // cleared when no row applies
    return found ? 1 : 0;
  }

  // The average monthly salary of the EMP employee:
  //
  //   window  = the PRS:DIASLRPRM days that end on PRS:F_FIN, both ends
  //             included (commercial days when PRS:TIPCLD is "C", calendar
  //             days otherwise)
  //   total   = value paid in the window for the grouping PRS:AGRUP_CPT_BA,
  //             members weighted by sign and share (as O_SALPRO)
  //   average = total x 30 / (PRS:DIASLRPRM - PRS:DIASAUSE)
  //
  // When nothing was paid in the window, or the window or the day count is
  // not positive, the average is GLO:BASICOMESPPTO: the monthly salary before
  // the item's own increment (the policy applies the rate itself, so the
  // increased salary would count the raise twice).
  //
  // An employee whose service began inside the window is averaged over the
  // days from the seniority date to PRS:F_FIN: a year of 360 days would
  // spread a few months' pay over twelve.
  double O_PROMSAL(Session& s, const PrsRecord& prs) override {
    const double fallback = s.glo.basicomesppto;
    const Day end(prs.f_fin);
    const int32_t year_days = prs.diaslrprm;
    if (!end.IsSet() || year_days <= 0) return fallback;
    const bool commercial = PrsText(prs.tipcld) == "C";
    Day first = commercial ? CommercialDaysBefore(end, year_days - 1) : end - (year_days - 1);
    double served = year_days;
    const Day seniority = s.emp.f_antiguedad;
    if (seniority.IsSet() && seniority > first) {
      first = seniority;
      served = commercial ? CommercialDays(seniority, end) + 1 : (end - seniority) + 1;
    }
    const double days = served - prs.diasause;
    if (!(days > 0)) return fallback;
    const PaidSum paid = SumPaid(s, s.emp.empleado.View(), PrsText(prs.agrup_cpt_ba), first, end);
    if (paid.rows == 0) return fallback;
    return paid.value * 30 / days;
  }

  double O_REVAPE(Session& s, std::string_view agrupacion, Day first, Day last,
                  std::string_view tipo, uint8_t /*trace*/) override {
    const std::vector<Member>& members = Members(s, agrupacion);
    if (members.empty()) return 0;
    if (const std::vector<AusRecord>* rows = s.employee_block.Rows<AusRecord>(s, s.emp.empleado)) {
      double total = 0;
      if (AbsenceDaysOf(*rows, members, first, last, tipo, s.aus, total)) return total;
    }
    std::string sql = "SELECT * FROM AUS WHERE AUS.EMPLEADO = " + FNSQLFMT(s.emp.empleado.View()) +
                      " AND AUS.CONCEPTO IN (" + ConceptList(members) +
                      ") AND AUS.F_INICIAL >= " + DateLiteral(first) +
                      " AND AUS.F_INICIAL <= " + DateLiteral(last);
    if (!IsBlank(tipo)) sql += " AND AUS.TIPO = " + FNSQLFMT(tipo);
    SendReported(s, s.aus, sql);
    double total = 0;
    while (s.Fetch(s.aus)) total += s.aus.dias;
    return total;
  }

  // O_REVAPE's total from the employee's rows, leaving the last row taken in
  // `aus` as fetching does; false (nothing changed) when the block cannot
  // compare a text or date as the statement does.
  static bool AbsenceDaysOf(const std::vector<AusRecord>& rows, const std::vector<Member>& members,
                            Day first, Day last, std::string_view tipo, AusRecord& aus,
                            double& total) {
    std::string wanted_type;
    if (!first.IsSet() || !last.IsSet() || !MembersComparable(members) ||
        !EmployeeBlock::ComparableCode(tipo, wanted_type)) {
      return false;
    }
    std::vector<const AusRecord*> taken;
    std::string code;
    std::string type;
    for (const AusRecord& r : rows) {
      bool unsure = false;
      if (!EmployeeBlock::ComparableCode(r.concepto.View(), code) ||
          !EmployeeBlock::ComparableCode(r.tipo.View(), type)) {
        return false;
      }
      const bool in = InWindow(r.f_inicial, first, last, unsure);
      if (unsure) return false;
      if (in && IsMember(members, code) && (wanted_type.empty() || type == wanted_type)) {
        taken.push_back(&r);
      }
    }
    total = 0;
    for (const AusRecord* r : taken) {
      aus = *r;
      total += aus.dias;
    }
    return true;
  }

  // Nothing of the extralegal periods is kept by this library.
  void O_PERIODOS(Session&, Day, uint8_t) override {}

 private:
  void LoadVariables(Session& s) {
    // Marked first: a failing read is reported once, and the run goes on with
    // every variable at its default.
    variables_loaded_ = true;
    const std::string sql = "SELECT * FROM VPC";
    SendReported(s, s.vpc, sql);
    while (s.Fetch(s.vpc)) {
      variables_.emplace(PolicyVariableKey(s.vpc.concepto.View(), s.vpc.variable.View()),
                         s.vpc.valor.Str());
    }
    s.vpc.Clear();
  }

  // The members of a grouping with a concept code, as the ledger's base sums
  // take them.
  const std::vector<Member>& Members(Session& s, std::string_view agrupacion) {
    std::string key = Upper(TrimRight(agrupacion));
    const auto it = groupings_.find(key);
    if (it != groupings_.end()) return it->second;
    std::vector<Member> members;
    const std::string sql = "SELECT * FROM CAD  WHERE CAD.AGRUPACION = " + FNSQLFMT(agrupacion) +
                            " AND CAD.CONCEPTO > " + FNSQLFMT(" ");
    SendReported(s, s.cad, sql);
    while (s.Fetch(s.cad)) {
      members.push_back(Member{Upper(s.cad.concepto.Trimmed()), SameText(s.cad.signo.View(), "+"),
                               s.cad.porcent});
    }
    return groupings_.emplace(std::move(key), std::move(members)).first->second;
  }

  static bool MembersComparable(const std::vector<Member>& members) {
    for (const Member& m : members) {
      if (!IsPrintableAscii(m.code)) return false;
    }
    return true;
  }
  static bool IsMember(const std::vector<Member>& members, std::string_view code) {
    for (const Member& m : members) {
      if (m.code == code) return true;
    }
    return false;
  }

  static std::string ConceptList(const std::vector<Member>& members) {
    std::string list;
    for (const Member& m : members) {
      if (!list.empty()) list += ",";
      list += FNSQLFMT(m.code);
    }
    return list;
  }

  PaidSum SumPaid(Session& s, std::string_view empleado, std::string_view agrupacion, Day first,
                  Day last) {
    PaidSum sum;
    const std::vector<Member>& members = Members(s, agrupacion);
    if (members.empty()) return sum;
    struct Totals {
      double value = 0;
      double hours = 0;
    };
    std::unordered_map<std::string, Totals> by_concept;
    const auto take = [&](const HpgRecord& row) {
      Totals& t = by_concept[Upper(row.concepto.Trimmed())];
      t.value += row.valor;
      t.hours += row.horas;
      ++sum.rows;
    };
    const std::vector<HpgRecord>* rows = s.employee_block.Rows<HpgRecord>(s, empleado);
    std::vector<const HpgRecord*> taken;
    if (rows != nullptr && PaymentsOf(*rows, members, first, last, taken)) {
      for (const HpgRecord* r : taken) {
        s.hpg = *r;
        take(s.hpg);
      }
    } else {
      const std::string sql = "SELECT * FROM HPG WHERE HPG.EMPLEADO = " + FNSQLFMT(empleado) +
                              " AND HPG.CONCEPTO IN (" + ConceptList(members) +
                              ") AND HPG.F_PAGO >= " + DateLiteral(first) +
                              " AND HPG.F_PAGO <= " + DateLiteral(last);
      SendReported(s, s.hpg, sql);
      while (s.Fetch(s.hpg)) take(s.hpg);
    }
    for (const Member& m : members) {
      const auto it = by_concept.find(m.code);
      if (it == by_concept.end()) continue;
      const double v = it->second.value * m.porcent / 100;
      const double h = it->second.hours * m.porcent / 100;
      sum.value += m.adds ? v : -v;
      sum.hours += m.adds ? h : -h;
    }
    return sum;
  }

  // The rows SumPaid's statement gives, from the employee's rows; false when
  // the block cannot compare a text or date as the statement does.
  static bool PaymentsOf(const std::vector<HpgRecord>& rows, const std::vector<Member>& members,
                         Day first, Day last, std::vector<const HpgRecord*>& taken) {
    if (!first.IsSet() || !last.IsSet() || !MembersComparable(members)) return false;
    std::string code;
    for (const HpgRecord& r : rows) {
      bool unsure = false;
      if (!EmployeeBlock::ComparableCode(r.concepto.View(), code)) return false;
      const bool in = InWindow(r.f_pago, first, last, unsure);
      if (unsure) return false;
      if (in && IsMember(members, code)) taken.push_back(&r);
    }
    return true;
  }

  std::unordered_map<std::string, std::string> variables_;
  bool variables_loaded_ = false;
  std::string lookup_key_;
  std::unordered_map<std::string, std::vector<Member>> groupings_;
};

}  // namespace

std::unique_ptr<PayrollLibrary> MakeDatabaseLibrary() {
  return std::make_unique<DatabaseLibrary>();
}

}  // namespace ppto
