// What a run leaves behind beside its rows: its record in PTOR, opened as it
// starts so that every line it logs carries its id, and the line saying how
// it ended, whichever host ran it; and the runs of the log as the records
// and lines tell them.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "data/schema/tables.h"
#include "data/state/session.h"

namespace ppto {

// Leaves in the run log how a run ended that stored nothing, as a line of
// the run `run` names (the log buffer at its start), in a short transaction
// of its own: the engine's lines say what happened on the way, and without
// this one a declined run would leave no line at all. Written by the hosts
// only, so the engine's own log stays as every host gets it. A failure to
// write it is not reported: the host's own answer already says how the run
// ended.
void LogHowTheRunEnded(Session& s, const RruRecord& run, std::string_view text);

// How a run ended, as its record (PTOR.RESULTADO) and the web's answers name
// it: "stored", "declined", "no-period", "stopped" or "failed".
std::string_view OutcomeName(Session::RunOutcome outcome);

// The outcome a record holds while its run goes on. A run whose host was
// killed keeps it: nothing is left to complete the record.
inline constexpr std::string_view kRunningOutcome = "running";

// What a run's record holds beyond its outcome.
struct RunRecordFields {
  std::string host;  // "cli", "demo", "web", "c" (a program calling KRIVA)
  std::string user;  // who asked for it (the web's user), or empty
  int64_t rows = -1;  // the budget's rows after the run, -1 unknown
  int jobs = 1;
  double seconds = 0;
  int warnings = 0;
};

// Stores the record of the run the log buffer names (its budget and start
// time), for `fields.host` and `fields.user`, as running, in a short
// transaction of its own, and sets the buffer's EJECUCION to its id, so that
// every line the run logs carries it. Returns the id, or 0 when the record
// cannot be stored now (a transaction is open, the database is locked): the
// run goes on, its lines carry 0 and RecordRun stores its record at the end.
int64_t OpenRunRecord(Session& s, const RunRecordFields& fields);

// Completes the record of the run that `run` (the log buffer at its start,
// after OpenRunRecord) names, or stores it whole when it was not opened, in a
// transaction of its own; a record that cannot be stored is reported in the
// run log, and the run is not changed by it.
void RecordRun(Session& s, const RruRecord& run, Session::RunOutcome outcome,
               const RunRecordFields& fields);

// The line LogHowTheRunEnded writes for `outcome` (empty for a stored run and
// for a failure, whose lines the engine writes itself).
std::string_view OutcomeLogText(Session::RunOutcome outcome);

// A run as the log shows it: its record, or for lines whose run has none
// (logged before runs were recorded as they started, or whose record was
// removed) what the lines tell: their id (0 before runs had ids), budget and
// start time, in EJECUCION, PRESUPUESTO and INICIO.
struct LoggedRun {
  PtorRecord record;
  bool recorded = false;
};

// The runs of the log and the records, those of budget `budget` (in the
// code page) only when it is not empty, in the order they started: by start
// time, then lines of no id before recorded runs, then by id; lines of no run
// at all (no budget, no start time) come last. Returns false with `error` set
// when the tables cannot be read.
bool ListRuns(Database& db, std::string_view budget, std::vector<LoggedRun>* runs,
              std::string* error);

// The condition on RRU (for a WHERE clause) that picks the lines of `run`:
// those carrying its id, and lines of its budget and start time that carry
// none (logged by a version that gave lines no id).
std::string RunLinesCondition(const LoggedRun& run);

// How many lines of the log are those of `run` (0 when they cannot be read).
int64_t CountRunLines(Session& s, const LoggedRun& run);

}  // namespace ppto
