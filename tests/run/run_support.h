// Helpers shared by the run tests.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "data/state/library.h"
#include "data/state/session.h"
#include "support/fixture.h"
#include "support/forwarding_library.h"

namespace ppto::testing {

// The database library, with every run-option read recorded.
class OptionRecordingLibrary : public ForwardingLibrary {
 public:
  struct OptionRead {
    std::string name, description, type, default_value;
  };

  void Reset() override {
    ++resets;
    ForwardingLibrary::Reset();
  }
  std::string LeerVsv(Session& s, std::string_view name, std::string_view description,
                      std::string_view type, std::string_view default_value) override {
    reads.push_back({std::string(name), std::string(description), std::string(type),
                     std::string(default_value)});
    return ForwardingLibrary::LeerVsv(s, name, description, type, default_value);
  }

  std::vector<OptionRead> reads;
  int resets = 0;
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
