// Policy LPP01: salary-based concepts.
#pragma once

namespace ppto {

class Session;

// LiquidaLPP01: computes the current concept for the EMP employee (or office)
// and stores a positive value through O_GRABAPTOM.
void LiquidaLPP01(Session& s);

}  // namespace ppto
