// The load a complete run writes its ledger rows into, on a database that
// keeps budgets apart and switches a run's rows in whole
// (Database::LoadsBeside): the rows are written beside the budget's live
// ones, seen by no reader, and take their place in the run's own
// transaction.
#pragma once

#include <vector>

#include "data/state/session.h"

namespace ppto {

// Before the run's transaction, for a complete run that holds the budget's
// turn: makes the budget's load and points the session's connection at it
// (Session::ledger_load). True when there is nothing to make (the database
// stores runs in place, or the run is not complete); false with run_error
// set when the load cannot be made, and nothing is changed then. A run on
// `connections` > 1 gets a load of as many parts, which the connections
// index side by side (IndexLedgerLoad).
bool MakeLedgerLoad(Session& s, int connections);

// Points the connection of `helper` (another connection of the same run) at
// the load of `owner`.
void ShareLedgerLoad(const Session& owner, Session& helper);

// With the connections of `helpers` (other connections of the run, outside
// any transaction, holding no lock on the load), before the owner `s` writes
// to the load: each builds the indexes of one part of the load, side by
// side. Throws RunFailed when an index cannot be built.
void IndexLedgerLoad(Session& s, const std::vector<Session*>& helpers);

// In the run's transaction, every row written: builds the load's indexes and
// puts it in the place of the budget's earlier rows. Throws RunFailed when it
// cannot.
void SwitchInLedgerLoad(Session& s);

// After the run's transaction ended: the connection writes the ledger again,
// and a load that was not switched in (the run failed, stopped or stored
// nothing) is dropped.
void EndLedgerLoad(Session& s, bool switched);

}  // namespace ppto
