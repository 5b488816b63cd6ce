// The cooperative yield: the host's window stays responsive during long loops
// without handing it control on every row.
#include "data/state/run_log.h"
#include "data/state/run_state.h"

namespace ppto {
namespace {
constexpr int32_t kStepsPerYield = 100;
}  // namespace

// A web run hands the host nothing and keeps no count, but stops when asked
// (a virtual call and a flag: cheap beside a step).
void YieldStep(Session& s, RunState& rs) {
  if (IsWebRun(s)) {
    s.ui().CheckStop();
    return;
  }
  if (++rs.yield_counter >= kStepsPerYield) {
    s.ui().ProcessEvents();
    rs.yield_counter = 0;
  }
}

void YieldSteps(Session& s, RunState& rs, int64_t steps) {
  if (steps <= 0) return;
  if (IsWebRun(s)) {
    s.ui().CheckStop();
    return;
  }
  const int64_t total = rs.yield_counter + steps;
  for (int64_t i = 0; i < total / kStepsPerYield; ++i) s.ui().ProcessEvents();
  rs.yield_counter = static_cast<int32_t>(total % kStepsPerYield);
}

}  // namespace ppto
