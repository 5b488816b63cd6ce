// O_GRABAPTOM: stores the value and hours of the current concept for the EMP
// employee (or office) in the ledger PTOM, one row per receiving period.
#include <string>

#include "data/state/library.h"
#include "data/state/run_context.h"
#include "data/state/run_log.h"
#include "data/state/session.h"
#include "data/values/text.h"
#include "ledger/ledger.h"
#include "ledger/periods.h"
#include "ledger/rounding.h"
#include "ledger/row_key.h"
#include "ledger/scratch_number.h"
#include "ledger/stored_rows.h"

namespace ppto {

namespace {

// The working state of one call.
class LedgerWriter {
 public:
  LedgerWriter(Session& s, std::string_view budget) : s_(s), budget_(TrimRight(budget)) {}

  void Run() {
    Globals& g = s_.glo;
    // A value or hours beyond any real amount (or not a number at all) would
    // make every sum it enters meaningless: it is never stored, and the run
    // log says for whom.
    if (!StorableAmount(g.w_vlr_liq) || !StorableAmount(g.w_hrs_liq)) {
      LogLine(s_, " Concepto " + std::string(g.tab_c.concepto.Trimmed()) +
                      " no Liquidado Para Empleado " + s_.emp.empleado.Str() +
                      " por valor fuera de rango");
      return;
    }
    trace_ = ReadTraceFlag();
    distribuye_ = Var("Pto:Distribuir");
    office_ = ItemKindOf(g) == ItemKind::kOffices;
    if (trace_) {
      LogLine(s_, "   iNICIA o_GrabaPTOM_ PRESUPUESTO " + std::string(budget_) +
                      " PTOM del Concepto " + g.tab_c.concepto.Str() + " Para Empleado " +
                      s_.emp.empleado.Str() + " POLITICA " + PolicyCode() + " pRESUPUESTO " +
                      g.convenio.Str());
    }
    if (!BuildPeriodList(s_, trace_, statement_, periods_, Span{g.f_inicial, g.f_final})) {
      distribuye_ = "N";
    }

    const std::size_t n = periods_.size();
    double divisor = ShareDivisor(distribuye_.View(), n);
    std::size_t first_receiving = 0;
    if (EvaluatingPartOfWindow(s_) && !IsBlank(distribuye_.View())) {
      // A total for the window is budgeted once however many salary segments
      // the employee has: shared over the periods the employee is employed
      // in, each segment storing the shares of its own periods; kept whole,
      // only by the segment that holds the window's last period (nothing
      // when the employee has left by then).
      if (SameCode(distribuye_.View(), "S")) {
        const Session::Window& employed = s_.employment.window;
        divisor = static_cast<double>(
            employed.set ? PeriodsOf(employed.first, employed.last).size()
                         : PeriodsOf(s_.budget_window.first, s_.budget_window.last).size());
      } else {
        const PeriodList whole = PeriodsOf(s_.budget_window.first, s_.budget_window.last);
        if (PeriodKey(periods_[n - 1]) != PeriodKey(whole[whole.size() - 1])) first_receiving = n;
      }
    }
    // The paid share of a segment with unpaid leave.
    paid_share_ = office_ || s_.employment.ledger_base ? 1.0 : s_.employment.paid_share;
    const double value_share = g.w_vlr_liq / divisor;
    const double hours_share = g.w_hrs_liq / divisor;
    if (trace_) {
      LogLine(s_, " tbc:concepto " + g.tab_c.concepto.Str() + " loc:divisor " + Num(divisor) +
                      " LOC:DISTRIBUYE " + distribuye_.Str() + " loc:VALORP " + Num(value_share) +
                      " GLO:W_VLR_LIQ " + Num(g.w_vlr_liq));
    }
    for (std::size_t i = first_receiving; i < n; ++i) {
      if (!ReceivesShare(distribuye_.View(), i, n)) continue;
      // A monthly amount on a calendar with several periods in a month is
      // shared among them; totals and single-period amounts stay whole.
      const double month_share = IsBlank(distribuye_.View()) ? periods_[i].month_share : 1.0;
      // A pay period wholly before the start or after the exit.
      if (!(month_share > 0)) continue;
      g.w_vlr_liq = value_share * month_share * paid_share_;
      g.w_hrs_liq = hours_share * month_share * paid_share_;
      row_share_ = month_share * paid_share_ / divisor;
      WriteRow(periods_[i]);
    }
  }

 private:
  std::string Var(std::string_view name) {
    return s_.lib().VarCptGen(s_, name, "No", "No", s_.glo.tab_c.concepto.View());
  }

  // The item's periods over first..last, as they would be listed for a
  // segment of those days (nothing traced).
  PeriodList PeriodsOf(Day first, Day last) {
    PeriodList list;
    std::string statement;
    BuildPeriodList(s_, false, statement, list, Span{first, last});
    return list;
  }

  // In a complete run "PTO:Debug" decides; in a partial one "PTO:DebugEmp",
  // and "PTO:Debug" when that is zero.
  bool ReadTraceFlag() {
    if (RunKindOf(s_.glo) == RunKind::kComplete) return ReadNumber(Var("PTO:Debug")) != 0;
    const double emp = ReadNumber(Var("PTO:DebugEmp"));
    if (emp != 0) return true;
    return ReadNumber(Var("PTO:Debug")) != 0;
  }

  // The policy of the item being stored, for the traces: the item list's entry
  // of the PTOI row, or the row's own policy when the host called directly.
  std::string PolicyCode() const {
    for (const QptoiEntry& e : s_.glo.qptoi) {
      if (SameCode(e.codigo.View(), s_.ptoi.codigo.View())) return e.politica.Str();
    }
    return s_.ptoi.politica.Str();
  }

  void WriteRow(const QcprlEntry& period) {
    Globals& g = s_.glo;
    if (!first_row_done_) {
      // The same for every row of the call: the concept and the item stay.
      distr_dias_ = Var("Pto:DistrDias");
    }
    if (SameCode(distr_dias_.View(), "S")) {
      const double weight = period.dias_p / period.dias_n;
      g.w_hrs_liq = weight * g.w_hrs_liq;
      g.w_vlr_liq = weight * g.w_vlr_liq;
      row_share_ *= weight;
      if (trace_) {
        LogLine(s_, " Distribucion de Dias QCPRL:DIas_p " + Num(period.dias_p) + " QCPRL:DIas_N " +
                        Num(period.dias_n));
      }
    }

    const EmpRecord& e = s_.emp;
    if (!first_row_done_) {
      BuildRowBase();
      first_row_done_ = true;
    }
    PtomRecord& r = s_.ptom;
    r = row_base_;
    r.ano = period.ano.View();
    r.mes = period.mes.View();
    r.periodo = period.prd.View();
    r.horasp = g.w_hrs_liq;
    r.valorp = RoundToWholeUnits(g.w_vlr_liq);
    r.f_final = g.f_final;
    if (office_) OfficeColumns(period);
    if (s_.open_formula) {
      s_.open_formula->shares.push_back(
          FormulaShare{std::string(r.ano.Trimmed()) + "-" + std::string(r.mes.Trimmed()) + "/" +
                           std::string(r.periodo.Trimmed()),
                       office_ ? row_share_ * s_.ptoi.cantidad : row_share_,
                       office_ ? s_.ptoi.cantidad : 0});
    }

    if (office_ || !KeepUnstored(s_, r)) {
      if (InsertPtomRow(s_, trace_, statement_) && !office_) RememberStoredRow(s_, r);
    }
    if (trace_) {
      LogLine(s_, "   Grabando PTOM del Concepto " + g.tab_c.concepto.Str() + " gLO:TP_ITEM " +
                      g.tp_item.Str() + " Para Empleado " + e.empleado.Str() + " POLITICA " +
                      PolicyCode() + " PTOM:PERIODO " + r.ano.Str() + r.mes.Str() +
                      r.periodo.Str() + " Valor " + Num(r.valorp));
    }
  }

  // What every row of the call shares: the budget, the employee's columns,
  // the concept, the currency and the item kind (the rest of the row
  // cleared).
  void BuildRowBase() {
    const Globals& g = s_.glo;
    const EmpRecord& e = s_.emp;
    PtomRecord& r = row_base_;
    r.Clear();
    r.presupuesto = budget_;
    r.tipo_nom = e.tipo_nom.View();
    r.clase_nom = e.clase_nom.View();
    r.empleado = e.empleado.View();
    r.concepto = g.tab_c.concepto.Trimmed();
#define PPTO_COPY_DIMENSION(member, column, dimension) r.member = e.member.View();
    PPTO_STRUCTURE_DIMENSIONS(PPTO_COPY_DIMENSION)
#undef PPTO_COPY_DIMENSION
    r.moneda = g.moneda.View();
    r.tasa = g.tasa;
    r.producto = e.producto.View();
    r.tp_item = Upper(g.tp_item.Trimmed());
  }

  // An office row carries the signed number of positions: it counts only in
  // the months of the item's validity, but the value always goes with it.
  void OfficeColumns(const QcprlEntry& period) {
    const Globals& g = s_.glo;
    const PtoiRecord& item = s_.ptoi;
    PtomRecord& r = s_.ptom;
    const Day month_start =
        DayFromYmd(ReadWhole(period.ano.View()), ReadWhole(period.mes.View()), 1);
    const bool in_validity = ItemValidity(item).Holds(month_start);
    r.cantidad = in_validity ? item.cantidad : 0;
    r.tipo_mov = item.cantidad < 0 ? "D" : "I";
    r.horasp = g.w_hrs_liq * item.cantidad;
    r.valorp = RoundToWholeUnits(g.w_vlr_liq * item.cantidad);

    statement_ = "SELECT COUNT(1) FROM EMP WHERE OFICIO = " + FNSQLFMT(item.item.View()) +
                 " AND ESTADO = ''";
    // The report reads a failure from LastError; the head count stays 0.
    (void)s_.Send(s_.wdum, TrimRight(statement_));
    SqlErrorReport(s_, statement_, trace_);
    while (s_.Fetch(s_.wdum)) r.nro_empleados = ScratchNumber(s_.wdum.c1.View());
  }

  Session& s_;
  const std::string_view budget_;
  bool trace_ = false;
  bool office_ = false;
  Text<4> distribuye_;  // LOC:DISTRIBUYE
  bool first_row_done_ = false;
  Text<4> distr_dias_;   // "Pto:DistrDias"
  PtomRecord row_base_;  // see BuildRowBase
  PeriodList periods_;  // QCPRL
  double paid_share_ = 1;
  // The part of the monthly value the row being written receives, for an
  // explanation.
  double row_share_ = 1;
  std::string statement_;
};

}  // namespace

void GrabaPtom(Session& s, std::string_view budget) { LedgerWriter(s, budget).Run(); }

}  // namespace ppto
