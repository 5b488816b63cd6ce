/*
 * Carries a complete run's ledger rows through a separate load, whose name in Session::ledger_load
 * is the state the steps share. The load is made before the transaction, shared with the helper
 * connections, indexed in parts, switched in and finally let go. While that name is empty, the
 * index, switch and end steps return at once, so a caller need not know whether a load exists.
 */
#include "run/ledger_load.h"

#include <algorithm>
#include <chrono>
#include <string>
#include <string_view>
#include <thread>

#include "data/state/library.h"
#include "data/state/run_log.h"
#include "data/schema/tables.h"
#include "run/run_steps.h"

namespace ppto {

bool MakeLedgerLoad(Session& s, int connections) {
  s.ledger_load.clear();
  s.ledger_had_rows = false;
  s.load_times = {};
  // An open transaction also means no load, and still counts as success: the name cleared above
  // stays empty.
  if (!s.db().LoadsBeside() || !CompleteRun(s) || s.db().InTransaction()) return true;
  const TableDef& ledger = TableDefOf<PtomRecord>();
  bool had_rows = false;
  std::string load = s.db().MakeLoad(ledger, s.glo.convenio.Trimmed(), connections, &had_rows);
  if (load.empty()) {
    s.run_error = "the run cannot start: its ledger load could not be made: " +
                  DescribeFailure(s.db().LastError());
    return false;
  }
  s.ledger_load = std::move(load);
  s.ledger_had_rows = had_rows;
  s.db().UseLoad(ledger, s.ledger_load);
  return true;
}

void ShareLedgerLoad(const Session& owner, Session& helper) {
  helper.ledger_load = owner.ledger_load;
  helper.ledger_had_rows = owner.ledger_had_rows;
  helper.db().UseLoad(TableDefOf<PtomRecord>(), owner.ledger_load);
}

void IndexLedgerLoad(Session& s, const std::vector<Session*>& helpers) {
  // With one helper or none, nothing is built here and the indexes are left to SwitchInLedgerLoad.
  if (s.ledger_load.empty() || helpers.size() < 2) return;
  const TableDef& ledger = TableDefOf<PtomRecord>();
  const auto start = std::chrono::steady_clock::now();
  // Each thread writes only its own slot, so no lock is needed. Failures are thrown after every
  // join, because destroying a joinable thread would terminate the process.
  std::vector<std::string> errors(helpers.size());
  std::vector<std::thread> threads;
  for (std::size_t i = 0; i < helpers.size(); ++i) {
    threads.emplace_back([&, i] {
      Database& db = helpers[i]->db();
      if (!db.IndexLoadPart(ledger, s.ledger_load, static_cast<int>(i))) {
        errors[i] = DescribeFailure(db.LastError());
      }
    });
  }
  for (std::thread& t : threads) t.join();
  for (std::size_t i = 0; i < helpers.size(); ++i) {
    if (!errors[i].empty()) {
      throw RunFailed("part " + std::to_string(i + 1) +
                      " of the budget's new rows could not be indexed: " + errors[i]);
    }
  }
  s.load_times.index_seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void SwitchInLedgerLoad(Session& s) {
  if (s.ledger_load.empty()) return;
  if (!s.db().SwitchInLoad(TableDefOf<PtomRecord>(), s.glo.convenio.Trimmed(), s.ledger_load,
                           &s.load_times)) {
    throw RunFailed("the budget's new rows could not be switched in: " +
                    DescribeFailure(s.db().LastError()));
  }
}

void EndLedgerLoad(Session& s, bool switched) {
  if (s.ledger_load.empty()) return;
  // The empty name takes the connection off the load before the load is dropped.
  s.db().UseLoad(TableDefOf<PtomRecord>(), "");
  // A load left here is dropped by the next run of the budget as well.
  if (!switched) (void)s.db().DropLoad(s.ledger_load);
  s.ledger_load.clear();
}

}  // namespace ppto
