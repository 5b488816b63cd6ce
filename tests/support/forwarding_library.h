// A payroll function library that hands every call to the database library;
// tests derive from it and override only the calls they record or steer.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "data/state/library.h"

namespace ppto::testing {

// The wrapper has no state beyond the library it owns; the session arrives with each call. An
// override sees the calls made through this object. A call the inner library makes on itself stays
// inside it and does not reach the override.
class ForwardingLibrary : public PayrollLibrary {
 public:
  ForwardingLibrary() : inner_(MakeDatabaseLibrary()) {}

  // An override that does not pass this on leaves the inner library without its reset.
  void Reset() override { inner_->Reset(); }
  std::string VarCptGen(Session& s, std::string_view name, std::string_view d1,
                        std::string_view d2, std::string_view concept_code,
                        uint8_t flag) override {
    return inner_->VarCptGen(s, name, d1, d2, concept_code, flag);
  }
  std::string LeerVsv(Session& s, std::string_view name, std::string_view description,
                      std::string_view type, std::string_view default_value) override {
    return inner_->LeerVsv(s, name, description, type, default_value);
  }
  uint8_t O_CNSHSL(Session& s, Day start) override { return inner_->O_CNSHSL(s, start); }
  double O_FCTHSL(Session& s, std::string_view a, std::string_view b, std::string_view e) override {
    return inner_->O_FCTHSL(s, a, b, e);
  }
  double O_FACTOR(Session& s, std::string_view code) override { return inner_->O_FACTOR(s, code); }
  int32_t O_TABIMP(Session& s, std::string_view code, double amount) override {
    return inner_->O_TABIMP(s, code, amount);
  }
  // Neighbouring parameters share types here and in O_TBTAG, so the compiler would accept two
  // swapped arguments. Keep the order of the forwarded call equal to the signature.
  double O_SALPRO(Session& s, std::string_view clase_nom, std::string_view tipo_nom,
                  std::string_view empleado, std::string_view agrupacion, Day first, Day last,
                  uint8_t hours) override {
    return inner_->O_SALPRO(s, clase_nom, tipo_nom, empleado, agrupacion, first, last, hours);
  }
  Day O_FCHCOMERCIAL(Session& s, Day day, int32_t days, std::string_view op) override {
    return inner_->O_FCHCOMERCIAL(s, day, days, op);
  }
  double O_TBTAG(Session& s, std::string_view a, std::string_view b, int32_t n1, int32_t n2,
                 int32_t n3, int32_t n4, int32_t n5, std::string_view clase, uint8_t flag,
                 double years, uint8_t trace) override {
    return inner_->O_TBTAG(s, a, b, n1, n2, n3, n4, n5, clase, flag, years, trace);
  }
  double O_PROMSAL(Session& s, const PrsRecord& prs) override { return inner_->O_PROMSAL(s, prs); }
  double O_REVAPE(Session& s, std::string_view agrupacion, Day first, Day last,
                  std::string_view tipo, uint8_t trace) override {
    return inner_->O_REVAPE(s, agrupacion, first, last, tipo, trace);
  }
  void O_PERIODOS(Session& s, Day cut, uint8_t trace) override { inner_->O_PERIODOS(s, cut, trace); }

 protected:
  // For overrides that record a call and then let it through: inner().O_FACTOR(s, code) reaches
  // the real library, while calling O_FACTOR from its own override would recurse.
  PayrollLibrary& inner() { return *inner_; }

 private:
  // Set once in the constructor and dereferenced without a check by each forwarding method.
  std::unique_ptr<PayrollLibrary> inner_;
};

}  // namespace ppto::testing
