// Helpers shared by the run tests.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "data/library.h"
#include "data/session.h"
#include "support/fixture.h"

namespace ppto::testing {

// The database library, with every run-option read recorded.
class OptionRecordingLibrary : public PayrollLibrary {
 public:
  struct OptionRead {
    std::string name, description, type, default_value;
  };
  OptionRecordingLibrary() : inner_(MakeDatabaseLibrary()) {}

  void Reset() override {
    ++resets;
    inner_->Reset();
  }
  std::string VarCptGen(Session& s, std::string_view name, std::string_view d1, std::string_view d2,
                        std::string_view concept_code, uint8_t flag) override {
    return inner_->VarCptGen(s, name, d1, d2, concept_code, flag);
  }
  std::string LeerVsv(Session& s, std::string_view name, std::string_view description,
                      std::string_view type, std::string_view default_value) override {
    reads.push_back({std::string(name), std::string(description), std::string(type),
                     std::string(default_value)});
    return inner_->LeerVsv(s, name, description, type, default_value);
  }
  uint8_t O_CNSHSL(Session& s) override { return inner_->O_CNSHSL(s); }
  double O_FCTHSL(Session& s, std::string_view a, std::string_view b, std::string_view e) override {
    return inner_->O_FCTHSL(s, a, b, e);
  }
  double O_FACTOR(Session& s, std::string_view c) override { return inner_->O_FACTOR(s, c); }
  int32_t O_TABIMP(Session& s, std::string_view c, double a) override {
    return inner_->O_TABIMP(s, c, a);
  }
  double O_SALPRO(Session& s, std::string_view cl, std::string_view tn, std::string_view e,
                  std::string_view ag, Day f, Day l, uint8_t h) override {
    return inner_->O_SALPRO(s, cl, tn, e, ag, f, l, h);
  }
  Day O_FCHCOMERCIAL(Session& s, Day d, int32_t n, std::string_view op) override {
    return inner_->O_FCHCOMERCIAL(s, d, n, op);
  }
  double O_TBTAG(Session& s, std::string_view a, std::string_view b, int32_t n1, int32_t n2,
                 int32_t n3, int32_t n4, int32_t n5, std::string_view clase, uint8_t flag,
                 double years, uint8_t trace) override {
    return inner_->O_TBTAG(s, a, b, n1, n2, n3, n4, n5, clase, flag, years, trace);
  }
  double O_PROMSAL(Session& s, const PrsRecord& prs) override { return inner_->O_PROMSAL(s, prs); }
  double O_REVAPE(Session& s, std::string_view ag, Day f, Day l, std::string_view t,
                  uint8_t trace) override {
    return inner_->O_REVAPE(s, ag, f, l, t, trace);
  }
  void O_PERIODOS(Session& s, Day cut, uint8_t trace) override {
    inner_->O_PERIODOS(s, cut, trace);
  }

  std::vector<OptionRead> reads;
  int resets = 0;

 private:
  std::unique_ptr<PayrollLibrary> inner_;
};

// A ledger row of budget `budget` for `employee` (only the columns the run
// looks at; the key is made unique from the arguments).
inline void AddLedgerRow(Session& s, std::string_view budget, std::string_view employee,
                         std::string_view period) {
  const std::string key = std::string(budget) + std::string(employee) + std::string(period);
  AddRow(s, "PTOM",
         {{"PRESUPUESTO", budget},
          {"CONSECUTIVO", key},
          {"EMPLEADO", employee},
          {"CONCEPTO", "C001"},
          {"MES", period},
          {"VALORP", "100"},
          {"TP_ITEM", "CONCEPTOS"}});
}

}  // namespace ppto::testing
