// The trace lines of policy LPP01. Each is written only while the call's trace
// switch is on, and built only then.
#pragma once

#include "policies/lpp01/settings.h"

namespace ppto {

// Main computation.
void TraceT1(Lpp01Call& c);  // concept suppressed by "PTO:Npag"
void TraceT2(Lpp01Call& c);  // before calculasalario
void TraceT3(Lpp01Call& c);  // after the salary and the amount settings
void TraceT4(Lpp01Call& c);  // value not positive
void TraceT5(Lpp01Call& c);  // end of the computation
void TraceT6(Lpp01Call& c);
void TraceT7(Lpp01Call& c);
void TraceT8(Lpp01Call& c);  // salary from the budget
void TraceT9(Lpp01Call& c);  // month count

// Base.
void TraceB1(Lpp01Call& c);  // ENBASEACU
void TraceB2(Lpp01Call& c);  // accumulation window
void TraceB3(Lpp01Call& c);  // integral-salary reduction
void TraceB4(Lpp01Call& c);  // FECHASPORANTGUEDAD
void TraceB5(Lpp01Call& c);  // ENBASEPPTO, before the reduction
void TraceB6(Lpp01Call& c);  // ENBASEPPTO, at the end

// Seniority table.
void TraceC1(Lpp01Call& c);
void TraceC2(Lpp01Call& c);
void TraceC3(Lpp01Call& c);
void TraceC4(Lpp01Call& c);
void TraceC5(Lpp01Call& c);

// Association dues.
void TraceD1(Lpp01Call& c);
void TraceD2(Lpp01Call& c);
void TraceD3(Lpp01Call& c);

}  // namespace ppto
