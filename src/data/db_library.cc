// Placeholder until the payroll function library lands: every lookup finds
// nothing.
#include "data/library.h"

namespace ppto {
namespace {
// Answers lookups with a fixed value or the caller's own argument, reading neither the session nor
// a database. Text lookups echo the default passed in, the two factors are 1 so that multiplying
// by them changes nothing, and amounts and counts are 0. It holds no state, so calls may come in
// any order.
class EmptyLibrary : public PayrollLibrary {
 public:
  void Reset() override {}
  std::string VarCptGen(Session&, std::string_view, std::string_view d, std::string_view,
                        std::string_view, uint8_t) override { return std::string(d); }
  std::string LeerVsv(Session&, std::string_view, std::string_view, std::string_view,
                      std::string_view d) override { return std::string(d); }
  // 1 reports that no row was found; the session's HSL buffer stays as it was.
  uint8_t O_CNSHSL(Session&) override { return 1; }
  double O_FCTHSL(Session&, std::string_view, std::string_view, std::string_view) override { return 1; }
  double O_FACTOR(Session&, std::string_view) override { return 1; }
  int32_t O_TABIMP(Session&, std::string_view, double) override { return 0; }
  double O_SALPRO(Session&, std::string_view, std::string_view, std::string_view, std::string_view,
                  Day, Day, uint8_t) override { return 0; }
  // The day count and operation are ignored: 1 April less 90 days stays 1 April.
  Day O_FCHCOMERCIAL(Session&, Day d, int32_t, std::string_view) override { return d; }
  double O_TBTAG(Session&, std::string_view, std::string_view, int32_t, int32_t, int32_t, int32_t,
                 int32_t, std::string_view, uint8_t, double, uint8_t) override { return 0; }
  double O_PROMSAL(Session&, const PrsRecord&) override { return 0; }
  double O_REVAPE(Session&, std::string_view, Day, Day, std::string_view, uint8_t) override { return 0; }
  void O_PERIODOS(Session&, Day, uint8_t) override {}
};
}  // namespace
std::unique_ptr<PayrollLibrary> MakeDatabaseLibrary() { return std::make_unique<EmptyLibrary>(); }
}  // namespace ppto
