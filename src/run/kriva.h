// The budget run and the steps it is made of.
#pragma once

#include "data/state/run_state.h"

namespace ppto {

class Session;

// KRIVA: the whole budget run named by the session's globals, as one
// transaction. The host has set the globals, the PTO and VSY buffers and the
// item list. A stop message answered with "end" rolls the run back (its log
// lines are kept) and sets s.aborted.
void Kriva(Session& s);
// The same run, a complete one split over jobs.jobs connections when that
// is more than 1 (see run/jobs.h).
struct RunJobs;
void Kriva(Session& s, const RunJobs& jobs);

// Deletes the budget's earlier PTOM rows (the whole budget in a complete run,
// the rows of GLO:E_D in a partial one).
void DeleteEarlierRows(Session& s, RunState& rs);

// Sets rs.period_count to 1 when the window holds a period of the budget's
// calendar.
void PeriodCheck(Session& s, RunState& rs);

// Employee selection, the two-phase employee pass and the office pass.
void EmployeePasses(Session& s, RunState& rs);

}  // namespace ppto
