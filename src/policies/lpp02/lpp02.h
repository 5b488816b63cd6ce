// Policy LPP02: benefit provisions from the average salary.
#pragma once

namespace ppto {

class Session;

// LiquidaLPP02: computes the current concept for the EMP employee (or office)
// and stores a positive value through O_GRABAPTOM.
void LiquidaLPP02(Session& s);

}  // namespace ppto
