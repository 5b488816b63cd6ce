// A session prepared as item evaluation leaves it before calling LPP02: the
// tiny company's 2024 budget (window 2024-01-01..2024-12-31), employee E1 of
// payroll type M and class N in the EMP buffer with seniority date
// 2015-01-01, the item's row in the PTOI buffer, and concept C002 in
// GLO:TAB_C.
//
// The payroll function library is the database one, wrapped so that a test
// sees what the policy asked of it and chooses the average salary and the
// absence days.
#pragma once

#include <gtest/gtest.h>

#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "data/state/library.h"
#include "data/state/session.h"
#include "policies/lpp02/lpp02.h"
#include "support/fixture.h"
#include "support/forwarding_library.h"

namespace ppto::lpp02_test {

using ::ppto::testing::AddRow;
using ::ppto::testing::LogLines;
using ::ppto::testing::NewSession;
using ::ppto::testing::SetVar;

class Lpp02Library final : public ::ppto::testing::ForwardingLibrary {
 public:
  struct VarRead {
    std::string name;
    std::string default_value;
    std::string default_again;
    uint8_t flag = 0;
  };
  struct RevapeCall {
    std::string agrupacion;  // as passed, blanks included
    Day first;
    Day last;
    std::string tipo;
    uint8_t trace = 0;
  };
  struct FchCall {
    Day day;
    int32_t days = 0;
    std::string op;
    Day result;
  };
  struct PeriodosCall {
    Day cut;
    uint8_t trace = 0;
  };

  std::string VarCptGen(Session& s, std::string_view name, std::string_view d1, std::string_view d2,
                        std::string_view concept_code, uint8_t flag) override {
    var_reads.push_back(VarRead{std::string(name), std::string(d1), std::string(d2), flag});
    return inner().VarCptGen(s, name, d1, d2, concept_code, flag);
  }
  Day O_FCHCOMERCIAL(Session& s, Day day, int32_t days, std::string_view op) override {
    const Day result = inner().O_FCHCOMERCIAL(s, day, days, op);
    fchcomercial.push_back(FchCall{day, days, std::string(op), result});
    return result;
  }
  double O_PROMSAL(Session& s, const PrsRecord& prs) override {
    promsal.push_back(prs);
    if (average) return *average;
    return inner().O_PROMSAL(s, prs);
  }
  double O_REVAPE(Session& s, std::string_view agrupacion, Day first, Day last,
                  std::string_view tipo, uint8_t trace) override {
    revape.push_back(RevapeCall{std::string(agrupacion), first, last, std::string(tipo), trace});
    if (!absence_days.empty()) {
      const double days = absence_days.front();
      absence_days.pop_front();
      return days;
    }
    return inner().O_REVAPE(s, agrupacion, first, last, tipo, trace);
  }
  void O_PERIODOS(Session& s, Day cut, uint8_t trace) override {
    periodos.push_back(PeriodosCall{cut, trace});
    inner().O_PERIODOS(s, cut, trace);
  }

  // Whether `name` was read at all.
  bool Read(std::string_view name) const {
    for (const VarRead& r : var_reads) {
      if (r.name == name) return true;
    }
    return false;
  }

  // The average O_PROMSAL returns; unset = the database library's.
  std::optional<double> average;
  // The results of the next O_REVAPE calls, in call order; when empty the
  // database library answers.
  std::deque<double> absence_days;

  std::vector<VarRead> var_reads;
  std::vector<PrsRecord> promsal;
  std::vector<RevapeCall> revape;
  std::vector<FchCall> fchcomercial;
  std::vector<PeriodosCall> periodos;
};

inline constexpr const char* kConcept = "C002";

inline Day D(int y, int m, int d) { return DayFromYmd(y, m, d); }
inline std::string DayText(Day d) { return std::to_string(d.n); }

class Lpp02Test : public ::testing::Test {
 protected:
  void SetUp() override {
    session_ = NewSession();
    ASSERT_NE(session_, nullptr);
    auto library = std::make_unique<Lpp02Library>();
    lib_ = library.get();
    s().set_library(std::move(library));
    ::ppto::testing::BuildTinyCompany(s());

    s().emp.Clear();
    s().emp.empleado = "E1";
    s().emp.tipo_nom = "M";
    s().emp.clase_nom = "N";
    s().emp.f_antiguedad = D(2015, 1, 1);
    s().ptoi.Clear();
    s().ptoi.codigo = "I1";
    s().ptoi.presupuesto = "B24";
    s().ptoi.concepto = kConcept;
    s().ptoi.politica = "LPP02";
    s().ptoi.tp_item = "CONCEPTOS";
    s().ptoi.f_inicial = D(2024, 1, 1);
    s().ptoi.f_final = D(2024, 12, 31);
    s().vsy.Clear();

    s().glo.tab_c.concepto = kConcept;
    s().glo.tp_item = "CONCEPTOS";
    s().glo.cvrxoficio = "N";
    s().glo.w_sala_act = 3000;
    s().glo.w_salh_act = 12.5;
    s().glo.basicomesppto = 3000;
    s().glo.tasa = 0;
    s().glo.mdldebug = 0;
    lib().average = 1000;
  }

  Session& s() { return *session_; }
  Lpp02Library& lib() { return *lib_; }

  // Sets (or replaces) a policy variable of the concept; the library reads
  // them afresh.
  void Var(std::string_view name, std::string_view value) {
    ::ppto::testing::Exec(s(), "DELETE FROM VPC WHERE CONCEPTO = '" + std::string(kConcept) +
                                   "' AND VARIABLE = '" + std::string(name) + "'");
    SetVar(s(), kConcept, name, value);
    s().lib().Reset();
  }
  void Vars(std::initializer_list<std::pair<std::string_view, std::string_view>> vars) {
    for (const auto& [name, value] : vars) Var(name, value);
  }

  void Run() { LiquidaLPP02(s()); }
  // The PRS of the (one) O_PROMSAL call of the last run.
  const PrsRecord& Prs() {
    EXPECT_EQ(lib().promsal.size(), 1u);
    if (lib().promsal.empty()) lib().promsal.emplace_back();
    return lib().promsal.back();
  }
  double Value() { return s().glo.w_vlr_liq; }
  double Hours() { return s().glo.w_hrs_liq; }
  std::vector<std::string> Log() { return LogLines(s()); }
  // The log lines that start with `prefix`.
  std::vector<std::string> LogStarting(std::string_view prefix) {
    std::vector<std::string> out;
    for (const std::string& line : Log()) {
      if (line.rfind(prefix, 0) == 0) out.push_back(line);
    }
    return out;
  }

 private:
  std::unique_ptr<Session> session_;
  Lpp02Library* lib_ = nullptr;
};

}  // namespace ppto::lpp02_test
