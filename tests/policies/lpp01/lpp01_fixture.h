// A session prepared as item evaluation leaves it before calling LPP01: the
// tiny company's 2024 budget, employee E1 in the EMP buffer with a monthly
// salary of 3000 (12.5 an hour), payroll type M (240 hours a month, 8 a day,
// 30 days a period) in the TNM buffer, and concept C001 in GLO:TAB_C.
//
// The payroll function library is the database one, wrapped so that a test
// can see what the policy asked of it.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "data/state/library.h"
#include "data/state/session.h"
#include "policies/lpp01/lpp01.h"
#include "support/fixture.h"
#include "support/forwarding_library.h"

namespace ppto::testing {

class RecordingLibrary final : public ForwardingLibrary {
 public:
  struct SalproCall {
    std::string empleado;
    std::string agrupacion;
    Day first;
    Day last;
    uint8_t hours = 0;
  };
  struct FchCall {
    Day day;
    int32_t days = 0;
    std::string op;
  };
  struct TbtagCall {
    std::string clase;
    double years = 0;
    uint8_t trace = 0;
  };

  std::string VarCptGen(Session& s, std::string_view name, std::string_view d1,
                        std::string_view d2, std::string_view concept_code,
                        uint8_t flag) override {
    var_reads.emplace_back(std::string(name), flag);
    return inner().VarCptGen(s, name, d1, d2, concept_code, flag);
  }
  double O_SALPRO(Session& s, std::string_view clase_nom, std::string_view tipo_nom,
                  std::string_view empleado, std::string_view agrupacion, Day first, Day last,
                  uint8_t hours) override {
    salpro.push_back(SalproCall{std::string(TrimRight(empleado)),
                                std::string(TrimRight(agrupacion)), first, last, hours});
    return inner().O_SALPRO(s, clase_nom, tipo_nom, empleado, agrupacion, first, last, hours);
  }
  Day O_FCHCOMERCIAL(Session& s, Day day, int32_t days, std::string_view op) override {
    fchcomercial.push_back(FchCall{day, days, std::string(op)});
    return inner().O_FCHCOMERCIAL(s, day, days, op);
  }
  double O_TBTAG(Session& s, std::string_view a, std::string_view b, int32_t n1, int32_t n2,
                 int32_t n3, int32_t n4, int32_t n5, std::string_view clase, uint8_t flag,
                 double years, uint8_t trace) override {
    tbtag.push_back(TbtagCall{std::string(TrimRight(clase)), years, trace});
    return inner().O_TBTAG(s, a, b, n1, n2, n3, n4, n5, clase, flag, years, trace);
  }

  // The flag byte of the last read of `name`, or -1 when it was not read.
  int FlagOf(std::string_view name) const {
    for (auto it = var_reads.rbegin(); it != var_reads.rend(); ++it) {
      if (it->first == name) return it->second;
    }
    return -1;
  }

  std::vector<std::pair<std::string, uint8_t>> var_reads;
  std::vector<SalproCall> salpro;
  std::vector<FchCall> fchcomercial;
  std::vector<TbtagCall> tbtag;
};

inline constexpr const char* kConcept = "C001";

class Lpp01Test : public ::testing::Test {
 public:
  void SetUp() override {
    session_ = NewSession();
    ASSERT_NE(session_, nullptr);
    auto lib = std::make_unique<RecordingLibrary>();
    lib_ = lib.get();
    s().set_library(std::move(lib));
    BuildTinyCompany(s());

    s().emp.Clear();
    s().emp.empleado = "E1";
    s().emp.tipo_nom = "M";
    s().emp.clase_nom = "N";
    s().emp.f_antiguedad = DayFromYmd(2015, 1, 1);
    s().tnm.tipo_nom = "M";
    s().tnm.horas_mes = 240;
    s().tnm.horas_dia = 8;
    s().tnm.dias_periodo = 30;

    s().glo.tab_c.concepto = kConcept;
    s().glo.tp_item = "CONCEPTOS";
    s().glo.cvrxoficio = "N";
    s().glo.w_sala_act = 3000;
    s().glo.w_salh_act = 12.5;
    s().glo.basicomesppto = 3000;
    s().glo.tasa = 0;
    s().glo.mdldebug = 0;
  }

  Session& s() { return *session_; }
  RecordingLibrary& lib() { return *lib_; }

  // Sets a policy variable of the concept; the library reads them afresh.
  void Var(std::string_view name, std::string_view value) {
    Exec(s(), "DELETE FROM VPC WHERE CONCEPTO = '" + std::string(kConcept) + "' AND VARIABLE = '" +
                  std::string(name) + "'");
    SetVar(s(), kConcept, name, value);
    s().lib().Reset();
  }
  void Vars(std::initializer_list<std::pair<std::string_view, std::string_view>> vars) {
    for (const auto& [name, value] : vars) Var(name, value);
  }
  void Window(Day first, Day last) {
    s().glo.f_inicial = first;
    s().glo.f_final = last;
  }
  // Grouping `code` with one member concept at 100 %, added.
  void Grouping(std::string_view code, std::string_view member) {
    AddRow(s(), "CAD",
           {{"AGRUPACION", code}, {"CONCEPTO", member}, {"SIGNO", "+"}, {"PORCENT", "100"}});
  }
  // A payment of E1 that O_SALPRO finds.
  void Paid(std::string_view concept_code, std::string_view day, std::string_view value,
            std::string_view hours = "0") {
    AddRow(s(), "HPG", {{"EMPLEADO", "E1"}, {"CONCEPTO", concept_code}, {"F_PAGO", day},
                        {"VALOR", value}, {"HORAS", hours}});
  }

  void Run() { LiquidaLPP01(s()); }
  double Value() { return s().glo.w_vlr_liq; }
  double Hours() { return s().glo.w_hrs_liq; }
  std::vector<std::string> Log() { return LogLines(s()); }

 private:
  std::unique_ptr<Session> session_;
  RecordingLibrary* lib_ = nullptr;
};

}  // namespace ppto::testing
