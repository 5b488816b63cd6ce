// The names of a split run's prepared shares and of its decision row (see
// run/jobs.h for the run they belong to).
#pragma once

#include <string>

namespace ppto {

class Session;

// The names of the prepared shares of the session's budget in its schema
// start with this: "ppto:<schema>:<budget>:"; a run id and the share's
// number follow. Empty when the schema cannot be read.
std::string SharePrefix(Session& s);

// A new run id: 16 hex digits drawn at random, so that two runs of a budget
// (on any machine) name their shares apart.
std::string NewRunId();

// " PTOJ.EJECUCION = '<run_id>'": the condition that finds the run's
// decision row.
std::string DecisionCondition(const std::string& run_id);

}  // namespace ppto
