// O_BASEPTOM: the value or hours already budgeted for the members of a concept
// grouping, each weighted by its percentage and sign.
#include <algorithm>
#include <string>
#include <vector>

#include "data/state/library.h"
#include "data/state/run_context.h"
#include "data/state/run_log.h"
#include "data/state/session.h"
#include "data/values/text.h"
#include "ledger/ledger.h"
#include "ledger/periods.h"
#include "ledger/scratch_number.h"
#include "ledger/stored_rows.h"

namespace ppto {

namespace {

// The office rows of the ledger are told apart by the item's structure: the
// same office can be budgeted in several places.
struct StructureCondition {
  std::string_view column;
  std::string_view (*value)(const PtoiRecord&);
};

constexpr StructureCondition kOfficeStructure[] = {
#define PPTO_CONDITION(member, column, dimension) \
  {column, [](const PtoiRecord& r) { return r.member.View(); }},
    PPTO_STRUCTURE_DIMENSIONS(PPTO_CONDITION)
#undef PPTO_CONDITION
};

// "PTOM.AREA         = ": the column padded so that the conditions line up.
std::string ConditionFragment(std::string_view column) {
  std::string out = "PTOM." + std::string(column);
  out.resize(std::max<std::size_t>(out.size() + 1, 18), ' ');
  return out + "= ";
}

class BaseSum {
 public:
  BaseSum(Session& s, std::string_view grouping, std::vector<BaseMember>* members)
      : s_(s), grouping_(grouping), members_(members) {}

  double Run(uint8_t hours) {
    hours_ = hours != 0;
    trace_ = ReadNumber(s_.lib().VarCptGen(s_, "PTO:Debug", "No", "No",
                                           s_.glo.tab_c.concepto.View())) != 0;
    GroupingSum();
    return hours == 0 ? base_v_ : base_h_;
  }

 private:
  void GroupingSum() {
    int64_t members = 0;
    base_v_ = 0;
    base_h_ = 0;
    statement_ = "SELECT * FROM CAD  WHERE CAD.AGRUPACION = " + FNSQLFMT(grouping_) + " AND " +
                 "CAD.CONCEPTO > " + FNSQLFMT(" ");
    SendChecked(s_.cad);
    while (s_.Fetch(s_.cad)) {
      MemberStep();
      ++members;
    }
    if (members == 0) {
      LogLine(s_, "Agrupaci\xF3n " + std::string(grouping_) + " sin conceptos - Revise");
    }
  }

  void MemberStep() {
    const CadRecord& m = s_.cad;
    LedgerSum(m.concepto.View());
    if (SameText(m.signo.View(), "+")) {
      base_v_ = base_v_ + (wvalor_ * m.porcent) / 100;
      base_h_ = base_h_ + (whoras_ * m.porcent) / 100;
    } else {
      base_v_ = base_v_ - (wvalor_ * m.porcent) / 100;
      base_h_ = base_h_ - (whoras_ * m.porcent) / 100;
    }
    if (members_) {
      members_->push_back(BaseMember{std::string(m.concepto.Trimmed()), hours_ ? whoras_ : wvalor_,
                                     m.porcent, !SameText(m.signo.View(), "+")});
    }
    if (trace_) {
      LogLine(s_, "w_Base_V$ " + Num(base_v_) + " w_Base_H$ " + Num(base_h_) + " CAD:Porcent " +
                      Num(m.porcent) + " WVALOR$ " + Num(wvalor_) + " WHORAS$ " + Num(whoras_));
    }
  }

  void LedgerSum(std::string_view member) {
    wvalor_ = 0;
    whoras_ = 0;
    const Globals& g = s_.glo;
    bool kept_rows = false;
    if (ItemKindOf(g) == ItemKind::kConcepts) {
      // The rows summed carry the segment's paid share already.
      s_.employment.ledger_base = true;
      statement_ = "Select SUM(PTOM.VALORP),SUM(PTOM.HORASP) FROM PTOM  WHERE PTOM.PRESUPUESTO = " +
                   FNSQLFMT(g.convenio.View()) + " AND " +
                   "PTOM.EMPLEADO = " + FNSQLFMT(s_.emp.empleado.View()) + " AND " +
                   " PTOM.TP_ITEM = " + FNSQLFMT("Conceptos") + " AND " +
                   "PTOM.CONCEPTO = " + FNSQLFMT(member);
      const bool segment = EvaluatingPartOfWindow(s_);
      if (segment) statement_ += SegmentPeriods();
      kept_rows = SumStoredRows(s_, g.convenio.View(), s_.emp.empleado.View(), member,
                                segment ? &segment_first_ : nullptr,
                                segment ? &segment_last_ : nullptr, kept_sums_);
    } else {
      statement_ =
          "Select SUM(PTOM.VALORP),SUM(PTOM.HORASP) FROM PTOM  WHERE PTOM.PRESUPUESTO  = " +
          FNSQLFMT(g.convenio.View());
      statement_ += " AND PTOM.EMPLEADO     = " + FNSQLFMT(s_.emp.empleado.View());
      statement_ += " AND PTOM.TP_ITEM      = " + FNSQLFMT("Oficios");
      statement_ += " AND PTOM.CONCEPTO     = " + FNSQLFMT(member);
      for (const StructureCondition& c : kOfficeStructure) {
        statement_ += " AND ";
        statement_ += ConditionFragment(c.column);
        statement_ += FNSQLFMT(c.value(s_.ptoi));
      }
    }
    if (trace_) LogLine(s_, " Sumar PTOM " + std::string(TrimRight(statement_)));
    if (kept_rows) {
      KeptSums();
      return;
    }
    StoreUnstored(s_);  // the ledger must hold what it is asked for
    SendChecked(s_.wdum);
    // No matching row gives empty sums, which read as 0.
    while (s_.Fetch(s_.wdum)) {
      wvalor_ += ScratchNumber(s_.wdum.c1.View());
      whoras_ += ScratchNumber(s_.wdum.c2.View());
    }
    // An office item's rows carry its number of positions, and so does
    // whatever is computed from this base when it is stored: the base is
    // that of one position, so that it is not multiplied twice (and a post
    // that closes, whose rows are negative, has a base like any other).
    if (ItemKindOf(g) != ItemKind::kConcepts && s_.ptoi.cantidad != 0) {
      wvalor_ /= s_.ptoi.cantidad;
      whoras_ /= s_.ptoi.cantidad;
    }
  }

  // The sums of the rows this run has stored for the employee, read as the
  // statement's result row would be: the same text, the same number.
  void KeptSums() {
    s_.wdum.Clear();
    if (kept_sums_.rows > 0) {
      s_.wdum.c1 = s_.db().RealAsText(kept_sums_.value);
      s_.wdum.c2 = s_.db().RealAsText(kept_sums_.hours);
    }
    wvalor_ += ScratchNumber(s_.wdum.c1.View());
    whoras_ += ScratchNumber(s_.wdum.c2.View());
    if (trace_) LogLine(s_, std::string(TrimRight(statement_)));
  }

  // A salary segment's base is its own: only the rows of the periods that
  // start inside the segment, the ones the ledger writer stores for it.
  // Without this, the rows of every segment would be summed and then divided
  // by the months of one of them.
  std::string SegmentPeriods() {
    if (segment_periods_.empty()) {
      const Globals& g = s_.glo;
      std::vector<QcprlEntry> periods = PeriodsStartingIn(s_, g.f_inicial, g.f_final);
      if (periods.empty()) periods.push_back(FallbackPeriod(g.f_final));
      segment_first_ = std::string(TrimRight(PeriodKey(periods.front())));
      segment_last_ = std::string(TrimRight(PeriodKey(periods.back())));
      segment_periods_ = " AND PTOM.ANO || PTOM.MES || PTOM.PERIODO BETWEEN " +
                         FNSQLFMT(segment_first_) + " AND " + FNSQLFMT(segment_last_);
    }
    return segment_periods_;
  }

  template <class R>
  void SendChecked(R& rec) {
    const std::string_view sql = TrimRight(statement_);
    // The report reads a failure from LastError; nothing is fetched after one.
    (void)s_.Send(rec, sql);
    SqlErrorReport(s_, sql, trace_);
  }

  Session& s_;
  const std::string_view grouping_;
  std::vector<BaseMember>* const members_;  // for an explanation; null in a run
  bool hours_ = false;
  bool trace_ = false;
  std::string statement_;
  std::string segment_periods_;
  std::string segment_first_;  // the bounds of segment_periods_
  std::string segment_last_;
  StoredSums kept_sums_;
  double base_v_ = 0;  // w_Base_V
  double base_h_ = 0;  // w_Base_H
  double wvalor_ = 0;  // WVALOR
  double whoras_ = 0;  // WHORAS
};

}  // namespace

double BasePtom(Session& s, std::string_view grouping, uint8_t hours,
                std::vector<BaseMember>* members) {
  return BaseSum(s, grouping, members).Run(hours);
}

}  // namespace ppto
