// What a run leaves behind beside its rows: the line saying how it ended and
// its record in PTOR, whichever host ran it.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "data/schema/tables.h"
#include "data/state/session.h"

namespace ppto {

// Leaves in the run log how a run ended that stored nothing, under the run's
// own budget and start time, in a short transaction of its own: the engine's
// lines say what happened on the way, and without this one a declined run
// would leave no line at all. Written by the hosts only, so the engine's own
// log stays as every host gets it. A failure to write it is not reported: the
// host's own answer already says how the run ended.
void LogHowTheRunEnded(Session& s, const RruRecord& run, std::string_view text);

// How a run ended, as its record (PTOR.RESULTADO) and the web's answers name
// it: "stored", "declined", "no-period", "stopped" or "failed".
std::string_view OutcomeName(Session::RunOutcome outcome);

// What a run's record holds beyond its outcome.
struct RunRecordFields {
  std::string host;  // "cli", "demo", "web"
  std::string user;  // who asked for it (the web's user), or empty
  int64_t rows = -1;  // the budget's rows after the run, -1 unknown
  int jobs = 1;
  double seconds = 0;
  int warnings = 0;
};

// Stores the record of the run that `run` (the log buffer at its start)
// names, in a transaction of its own; a record that cannot be stored is
// reported in the run log, and the run is not changed by it.
void RecordRun(Session& s, const RruRecord& run, Session::RunOutcome outcome,
               const RunRecordFields& fields);

// The line LogHowTheRunEnded writes for `outcome` (empty for a stored run and
// for a failure, whose lines the engine writes itself).
std::string_view OutcomeLogText(Session::RunOutcome outcome);

}  // namespace ppto
