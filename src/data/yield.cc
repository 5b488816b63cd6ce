// The cooperative yield: the host's window stays responsive during long loops
// without handing it control on every row.
#include "data/run_log.h"
#include "data/run_state.h"

namespace ppto {
namespace {
constexpr int32_t kStepsPerYield = 100;
}  // namespace

void YieldStep(Session& s, RunState& rs) {
  if (++rs.yield_counter >= kStepsPerYield) {
    rs.yield_counter = 0;
    s.ui().CheckStop();
    if (!IsWebRun(s)) s.ui().ProcessEvents();
  }
}

void YieldSteps(Session& s, RunState& rs, int64_t steps) {
  if (steps <= 0) return;
  const int64_t total = rs.yield_counter + steps;
  rs.yield_counter = static_cast<int32_t>(total % kStepsPerYield);
  if (total < kStepsPerYield) return;
  s.ui().CheckStop();
  if (IsWebRun(s)) return;
  for (int64_t i = 0; i < total / kStepsPerYield; ++i) s.ui().ProcessEvents();
}

}  // namespace ppto
