// The names of a split run's prepared shares, its decision row, and what
// becomes of the shares an earlier run left prepared.
//
// A prepared transaction outlives the connection and the process that
// prepared it, holding its locks, so its name must say which schema, budget
// and run it belongs to: the next run of the budget finds it by that name and
// commits it when the run's decision row (PTOJ) is there, else rolls it back.
#include "run/prepared_shares.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <map>
#include <optional>
#include <random>
#include <set>

#include "data/state/library.h"
#include "data/state/session.h"
#include "run/jobs.h"

namespace ppto {
namespace {

// `text` as it may stand in a prepared transaction's name: itself when it
// is plain ASCII letters, digits and "_.-", else "x" and its bytes in hex.
std::string NamePart(std::string_view text) {
  const bool plain = !text.empty() && std::all_of(text.begin(), text.end(), [](char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' ||
           c == '.' || c == '-';
  });
  if (plain) return std::string(text);
  std::string out = "x";
  for (const char c : text) {
    static constexpr char kHex[] = "0123456789abcdef";
    out += kHex[static_cast<unsigned char>(c) >> 4];
    out += kHex[static_cast<unsigned char>(c) & 15];
  }
  return out;
}

// The first column of the rows `sql` gives as texts (and, into `second`
// when given, the second); nullopt when the query failed.
std::optional<std::vector<std::string>> Column(Database& db, const std::string& sql,
                                               std::vector<std::string>* second = nullptr) {
  WdumRecord row;
  std::vector<std::string> out;
  if (!db.Send(Ref(row), sql)) return std::nullopt;
  while (db.Fetch(Ref(row))) {
    out.push_back(row.c1.Str());
    if (second != nullptr) second->push_back(row.c2.Str());
  }
  if (!db.LastError().ok()) return std::nullopt;
  return out;
}

// The first column of the first row `sql` gives, or nullopt.
std::optional<std::string> FirstValue(Session& s, const std::string& sql) {
  s.wdum.Clear();
  if (!s.Send(s.wdum, sql) || !s.Fetch(s.wdum)) return std::nullopt;
  std::string v = s.wdum.c1.Str();
  while (s.Fetch(s.wdum)) {
  }
  s.wdum.Clear();
  return v;
}

// A run id is this many hex digits.
constexpr std::size_t kRunIdDigits = 16;

// The run id of a share's name after the prefix ("<16 hex digits>:<n>"), or
// empty when the name is not one of ours.
std::string RunIdOf(std::string_view rest) {
  if (rest.size() < kRunIdDigits + 2 || rest[kRunIdDigits] != ':') return "";
  const std::string_view id = rest.substr(0, kRunIdDigits);
  const std::string_view number = rest.substr(kRunIdDigits + 1);
  const auto hex = [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); };
  const auto digit = [](char c) { return c >= '0' && c <= '9'; };
  if (!std::all_of(id.begin(), id.end(), hex) ||
      !std::all_of(number.begin(), number.end(), digit)) {
    return "";
  }
  return std::string(id);
}

}  // namespace

std::string SharePrefix(Session& s) {
  const std::optional<std::string> schema = FirstValue(s, "SELECT current_schema()");
  if (!schema) return "";
  return "ppto:" + NamePart(*schema) + ":" + NamePart(s.glo.convenio.Trimmed()) + ":";
}

std::string NewRunId() {
  std::random_device random;
  const uint64_t bits =
      (static_cast<uint64_t>(random()) << 32) ^ random() ^
      static_cast<uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
  char id[kRunIdDigits + 1];
  std::snprintf(id, sizeof id, "%016llx", static_cast<unsigned long long>(bits));
  return id;
}

std::string DecisionCondition(const std::string& run_id) {
  return " PTOJ.EJECUCION = " + FNSQLFMT(run_id);
}

std::string ResolveLeftoverShares(Session& s) {
  if (!s.db().SplitsRunsOverConnections()) return "";
  const std::string prefix = SharePrefix(s);
  if (prefix.empty()) return "";
  std::map<std::string, std::vector<std::string>> by_run;
  for (const std::string& gid : s.db().PreparedTransactions(prefix)) {
    const std::string id = RunIdOf(std::string_view(gid).substr(prefix.size()));
    if (!id.empty()) by_run[id].push_back(gid);
  }
  std::string note;
  std::set<std::string> unresolved;  // runs with parts still prepared
  for (const auto& [id, gids] : by_run) {
    const std::optional<std::string> decided =
        FirstValue(s, "SELECT COUNT(*) FROM PTOJ WHERE" + DecisionCondition(id));
    if (!decided) {  // undecided is not the same as unreadable
      unresolved.insert(id);
      continue;
    }
    const bool commit = ReadWhole(*decided) > 0;
    std::size_t ended = 0;
    for (const std::string& gid : gids) ended += s.db().EndPrepared(gid, commit) ? 1 : 0;
    if (ended == gids.size()) {
      (void)s.db().Execute("DELETE FROM PTOJ WHERE" + DecisionCondition(id));
    } else {
      unresolved.insert(id);
    }
    if (!note.empty()) note += "; ";
    note += "an earlier run (" + id + ") ended before it was complete: " + std::to_string(ended) +
            " of its " + std::to_string(gids.size()) + " prepared part(s) " +
            (commit ? "committed, as it had decided" : "rolled back, as it had not decided");
  }
  // Decision rows of the budget whose parts are all resolved: their run
  // committed every part but could not delete its row (or a run above did
  // so). Removed now, so that no row says a run is pending when none is.
  const std::string orphans =
      "SELECT PTOJ.EJECUCION FROM PTOJ WHERE PTOJ.PRESUPUESTO = " +
      FNSQLFMT(s.glo.convenio.Trimmed()) + " ORDER BY PTOJ.EJECUCION";
  if (const auto ids = Column(s.db(), orphans)) {
    for (const std::string& raw : *ids) {
      const std::string id(TrimRight(raw));
      if (unresolved.count(id) != 0) continue;
      if (s.db().Execute("DELETE FROM PTOJ WHERE" + DecisionCondition(id)) < 0) continue;
      if (!note.empty()) note += "; ";
      note += "the decision row of an earlier run (" + id +
              ") was left in PTOJ after its parts were committed; removed";
    }
  }
  return note;
}

std::vector<std::string> LeftoverSharesState(Database& db, std::string_view budget) {
  std::vector<std::string> lines;
  if (!db.SplitsRunsOverConnections()) return lines;
  const auto schema = Column(db, "SELECT current_schema()");
  if (!schema || schema->empty()) return lines;
  const std::string prefix = "ppto:" + NamePart(schema->front()) + ":";
  const std::string budget_part = budget.empty() ? "" : NamePart(TrimRight(budget)) + ":";
  // Run id -> (budget as named in the parts, parts prepared).
  std::map<std::string, std::pair<std::string, std::size_t>> parts;
  for (const std::string& gid : db.PreparedTransactions(prefix + budget_part)) {
    // "<budget>:<run id>:<n>" after the schema's prefix.
    const std::string_view rest = std::string_view(gid).substr(prefix.size());
    const std::size_t last = rest.rfind(':');
    if (last == std::string_view::npos || last < kRunIdDigits + 1) continue;
    const std::size_t id_at = last - kRunIdDigits;
    const std::string id = RunIdOf(rest.substr(id_at));
    if (id.empty() || id_at == 0 || rest[id_at - 1] != ':') continue;
    auto& entry = parts[id];
    entry.first = std::string(rest.substr(0, id_at - 1));
    ++entry.second;
  }
  std::vector<std::string> budgets;
  std::string sql = "SELECT PTOJ.EJECUCION, PTOJ.PRESUPUESTO FROM PTOJ";
  if (!budget.empty()) sql += " WHERE PTOJ.PRESUPUESTO = " + FNSQLFMT(TrimRight(budget));
  const auto decided = Column(db, sql + " ORDER BY PTOJ.EJECUCION", &budgets);
  if (!decided) return lines;
  std::map<std::string, std::string> decisions;  // run id -> budget
  for (std::size_t i = 0; i < decided->size(); ++i)
    decisions[std::string(TrimRight((*decided)[i]))] = std::string(TrimRight(budgets[i]));
  for (const auto& [id, entry] : parts) {
    const auto decision = decisions.find(id);
    const std::string whose = decision != decisions.end() ? decision->second : entry.first;
    const std::string n = std::to_string(entry.second) + " part(s)";
    if (decision != decisions.end()) {
      lines.push_back("run " + id + " of budget " + whose +
                      " over several connections ended after it decided to commit: " + n +
                      " prepared, not yet visible; the next run of the budget commits them");
    } else {
      lines.push_back("run " + id + " of budget " + whose +
                      " over several connections ended before it decided: " + n +
                      " prepared, holding their locks; the next run of the budget rolls them "
                      "back");
    }
  }
  for (const auto& [id, whose] : decisions) {
    if (parts.count(id) != 0) continue;
    lines.push_back("run " + id + " of budget " + whose +
                    " left its decision row in PTOJ (its parts are committed); the next run of "
                    "the budget removes it");
  }
  return lines;
}

}  // namespace ppto
