/*
 * Reads the text options of a scenario into a plan, copies a stored budget under a new code with
 * the plan's changes applied, deletes a budget, and lists its general raises. The parsers touch no
 * database; the other entry points turn UTF-8 codes into the code page before any SQL and answer
 * with a Refusal and a message. They share the session's record buffers, which serve lookups,
 * fetches and inserts alike, so rows are copied out before a buffer is used again. Creating and
 * deleting each write in one transaction, which a local `fail` rolls back.
 */
#include "service/scenario.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <map>

#include "data/values/day.h"
#include "data/state/library.h"
#include "data/storage/codes.h"
#include "data/state/session.h"
#include "data/values/text.h"
#include "report/change_count.h"
#include "run/run_guards.h"
#include "service/answers.h"
#include "service/run.h"

namespace ppto {
namespace {

// CreateScenario refuses a longer budget code, and ItemCode cuts to this width so that its number
// always fits.
constexpr std::size_t kCodeWidth = 20;  // PTO.PRESUPUESTO, PTOI.CODIGO, PTIR.CNSPTIP

// The whole text must be one finite number: "5x", "inf" and an empty text are refused. The plus
// sign is taken off first because std::from_chars does not accept one, so "+2" gives 2.
bool ParseNumber(std::string_view text, double* out) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  const char* end = text.data() + text.size();
  const auto [ptr, ec] = std::from_chars(text.data(), end, *out);
  return !text.empty() && ec == std::errc() && ptr == end && std::isfinite(*out);
}

// The copy's code of the source's n-th item: the new budget's code and the
// item's number, cut to the width of a code.
std::string ItemCode(const std::string& to, int n) {
  // The number is kept whole and the budget's code gives way: ABCDEFGHIJKLMNOPQRST with n = 12
  // keeps its first 17 characters and becomes ABCDEFGHIJKLMNOPQ.12.
  const std::string suffix = "." + std::to_string(n);
  return to.substr(0, kCodeWidth - suffix.size()) + suffix;
}

// %g drops trailing zeros, so messages read "5" or "2.5" rather than "5.000000".
std::string Percent(double v) {
  char text[32];
  std::snprintf(text, sizeof(text), "%g", v);
  return text;
}

// An empty date passes: it stands for an end of the validity that stays as the source has it.
bool CheckDate(const std::string& text, std::string* error) {
  if (text.empty() || ParseIsoDate(text)) return true;
  *error = "'" + text + "' is not a date YYYY-MM-DD";
  return false;
}

}  // namespace

// "A1=+2" gives office A1 and delta 2. `out` is written only once the whole text has been
// accepted.
bool ParsePositionChange(const std::string& text, PositionChange* out, std::string* error) {
  const std::size_t eq = text.find('=');
  double delta = 0;
  if (eq == std::string::npos || eq == 0 || !ParseNumber(std::string_view(text).substr(eq + 1), &delta)) {
    *error = "a position change is OFFICE=+N or OFFICE=-N, not '" + text + "'";
    return false;
  }
  out->office = text.substr(0, eq);
  out->delta = delta;
  return true;
}

bool ParseValidityChange(const std::string& text, ValidityChange* out, std::string* error) {
  const std::size_t eq = text.find('=');
  // The colon is looked for after the equals sign, so an item code may hold one itself:
  // "A:1=2025-01-01:" is item A:1 with a new first day and its last day left alone.
  const std::size_t colon = text.find(':', eq == std::string::npos ? 0 : eq);
  if (eq == std::string::npos || eq == 0 || colon == std::string::npos) {
    *error = "a validity change is ITEM=FIRST:LAST (dates YYYY-MM-DD), not '" + text + "'";
    return false;
  }
  out->item = text.substr(0, eq);
  out->first = text.substr(eq + 1, colon - eq - 1);
  out->last = text.substr(colon + 1);
  if (!CheckDate(out->first, error) || !CheckDate(out->last, error)) return false;
  // Only a change that gives both dates can be judged here; with one date, CreateScenario compares
  // it with the item's own other date.
  if (!out->first.empty() && !out->last.empty() && *ParseIsoDate(out->first) > *ParseIsoDate(out->last)) {
    *error = "the validity " + out->first + ":" + out->last + " of " + out->item + " ends before it starts";
    return false;
  }
  return true;
}

bool ParseRaiseRange(const std::string& text, ScenarioPlan* plan, std::string* error) {
  // The search starts at the second character, so a text that begins with its only colon has no
  // minimum and is refused. "-5:10" gives -5 and 10; "5:5" is refused because the range would be
  // empty.
  const std::size_t colon = text.find(':', 1);
  double lo = 0;
  double hi = 0;
  if (colon == std::string::npos || !ParseNumber(std::string_view(text).substr(0, colon), &lo) ||
      !ParseNumber(std::string_view(text).substr(colon + 1), &hi) || lo >= hi) {
    *error = "a raise range is MIN:MAX in percent, MIN below MAX, not '" + text + "'";
    return false;
  }
  plan->raise_min = lo;
  plan->raise_max = hi;
  return true;
}

// Returns the end of a sentence whose subject the caller supplies ("the new budget code holds a
// /"), or an empty text when the code can be used.
std::string UnservableCode(const std::string& code) {
  // Browsers resolve "." and ".." as steps of the path, and "/" ends a
  // segment however it is escaped: a budget so named could never be opened.
  if (code == "." || code == "..") return "is a step of a path";
  if (code.find('/') != std::string::npos) return "holds a /";
  // The bytes are read as unsigned: where char is signed, the bytes of an accented UTF-8 letter
  // would be negative and pass for control characters.
  for (unsigned char c : code) {
    if (c < 0x20 || c == 0x7f) return "holds a control character";
  }
  return "";
}

// Input is checked first, then the source is read into memory, changed there and inserted under
// the new codes. The counts in `result` are added to, not set, so they start from what the caller
// passes and mean nothing after a refusal.
Refusal CreateScenario(Session& s, const ScenarioPlan& plan, ScenarioResult* result,
                       std::string* error) {
  std::string from;
  std::string to;
  if (!CodeFromUtf8(plan.from, kBudgetCode, &from, error) ||
      !CodeFromUtf8(plan.to, kBudgetCode, &to, error)) {
    return Refusal::kBadInput;
  }
  // The length is that of the code page text, where an accented letter is one byte, not the two it
  // takes in UTF-8.
  if (IsBlank(to) || to.size() > kCodeWidth || to != TrimRight(to) || to.front() == ' ') {
    *error = "the new budget code is 1 to 20 characters without blanks around it";
    return Refusal::kBadInput;
  }
  if (SameCode(from, to)) {
    *error = "the scenario needs a code of its own";
    return Refusal::kBadInput;
  }
  if (const std::string why = UnservableCode(plan.to); !why.empty()) {
    *error = "the new budget code " + why + ": the workspace could not open it";
    return Refusal::kBadInput;
  }
  // This bound holds even for a forced raise; `force` lifts only the plan's own range below. With
  // a range of -10 to 50, a raise of 150 needs force and one of 2000 is refused either way.
  if (plan.raise && (!std::isfinite(*plan.raise) || std::fabs(*plan.raise) > 1000)) {
    *error = "the raise is a percentage from -1000 to 1000";
    return Refusal::kBadInput;
  }
  if (plan.raise && !plan.force && (*plan.raise < plan.raise_min || *plan.raise > plan.raise_max)) {
    *error = "a raise of " + Percent(*plan.raise) + " % is outside " + Percent(plan.raise_min) +
             " % to " + Percent(plan.raise_max) + " %: force it if it is meant";
    return Refusal::kBadInput;
  }
  // Checked again for a plan that did not come through ParseValidityChange: the changes below
  // dereference ParseIsoDate without a test.
  for (const ValidityChange& v : plan.validity) {
    if (!CheckDate(v.first, error) || !CheckDate(v.last, error)) return Refusal::kBadInput;
  }
  s.pto.Clear();
  s.pto.presupuesto = from;
  const ReadStatus source =
      IsBlank(from) ? ReadStatus(ReadStatus::kNotFound) : s.Get(s.pto, "PTOLLAVE");
  if (!source.found()) {
    // A lookup that failed is not a source that is not there.
    if (source.failed()) {
      *error = CannotRead(s.db(), "budget " + plan.from);
      return FailedRead(s.db());
    }
    *error = "budget " + plan.from + " is not in PTO";
    return Refusal::kNotFound;
  }
  // Kept aside because the lookup of the new code below overwrites s.pto.
  PtoRecord header = s.pto;

  if (!s.db().Begin()) {
    *error = "cannot start a transaction: " + s.db().LastError().message;
    return FailedRead(s.db());
  }
  // The message is built before the call, so an error text taken from the database is read before
  // the rollback can replace it.
  auto fail = [&](Refusal kind, const std::string& why) {
    *error = why;
    s.db().Rollback();
    return kind;
  };
  s.pto.Clear();
  s.pto.presupuesto = to;
  if (s.Get(s.pto, "PTOLLAVE").found()) {
    return fail(Refusal::kConflict, "budget " + plan.to + " already exists");
  }

  // The order read here decides the copies' numbers: the first item by ORDEN, then CODIGO, becomes
  // number 1.
  std::vector<PtoiRecord> items;
  if (s.Send(s.ptoi, "SELECT * FROM PTOI WHERE PTOI.PRESUPUESTO = " + FNSQLFMT(from) +
                         " ORDER BY PTOI.ORDEN, PTOI.CODIGO")) {
    while (s.Fetch(s.ptoi)) items.push_back(s.ptoi);
  }
  std::vector<PtovRecord> increments;
  if (s.Send(s.ptov, "SELECT * FROM PTOV WHERE PTOV.PRESUPUESTO = " + FNSQLFMT(from) +
                         " ORDER BY PTOV.CODIGO, PTOV.F_INICIAL")) {
    while (s.Fetch(s.ptov)) increments.push_back(s.ptov);
  }
  // The year the source plans (joiners' exits, leave, transfers, salary
  // changes) is the scenario's too.
  std::vector<PtoeRecord> events;
  // An error still pending skips this read, so that the message below tells of that error.
  if (s.db().LastError().ok() &&
      s.Send(s.ptoe, "SELECT * FROM PTOE WHERE PTOE.PRESUPUESTO = " + FNSQLFMT(from) +
                         " ORDER BY PTOE.EMPLEADO, PTOE.NUMERO")) {
    while (s.Fetch(s.ptoe)) events.push_back(s.ptoe);
  }
  // A fetch loop ends alike at the last row and on an error; without this test a partly read
  // budget would be copied as if whole.
  if (!s.db().LastError().ok()) {
    return fail(Refusal::kFailed, "cannot read the budget: " + s.db().LastError().message);
  }

  // Every change must name something the source has: a change that applies to
  // nothing would make a scenario that only looks different.
  for (const PositionChange& p : plan.positions) {
    std::string office;
    if (!CodeFromUtf8(p.office, kOfficeCode, &office, error)) {
      return fail(Refusal::kBadInput, *error);
    }
    bool any = false;
    // The change goes to each position item of the office, not to their total: items of 3 and 5
    // with +2 become 5 and 7. Several changes of one office add up.
    for (PtoiRecord& item : items) {
      if (SameCode(item.tp_item.View(), "OFICIOS") && SameCode(item.item.View(), office)) {
        item.cantidad += p.delta;
        any = true;
      }
    }
    if (!any) {
      return fail(Refusal::kBadInput,
                  "budget " + plan.from + " has no position item of office " + p.office);
    }
  }
  for (const ValidityChange& v : plan.validity) {
    std::string code;
    if (!CodeFromUtf8(v.item, kItemCode, &code, error)) return fail(Refusal::kBadInput, *error);
    bool any = false;
    for (PtoiRecord& item : items) {
      if (!SameCode(item.codigo.View(), code)) continue;
      if (!v.first.empty()) item.f_inicial = *ParseIsoDate(v.first);
      if (!v.last.empty()) item.f_final = *ParseIsoDate(v.last);
      // Tested after the change because one new date can cross the item's own other one: an item
      // ending 2025-12-31 given only a first day of 2026-02-01 is refused.
      if (item.f_inicial > item.f_final) {
        return fail(Refusal::kBadInput, "item " + v.item + " would end before it starts (" +
                                                  FormatIsoDate(item.f_inicial) + ":" +
                                                  FormatIsoDate(item.f_final) + ")");
      }
      any = true;
    }
    if (!any) {
      return fail(Refusal::kBadInput, "budget " + plan.from + " has no item " + v.item);
    }
  }
  if (plan.raise) {
    bool any = false;
    for (PtovRecord& inc : increments) {
      // The raise replaces the factor, it is not added to it, and each general increment gets the
      // same one. Increments with another PORESTRUCTURA keep theirs.
      if (inc.porestructura.Trimmed() == "0") {
        inc.factor = *plan.raise;
        any = true;
      }
    }
    if (!any) {
      return fail(Refusal::kBadInput,
                  "budget " + plan.from + " has no general increment (PTOV with PORESTRUCTURA 0) "
                  "to carry the raise");
    }
  }

  header.presupuesto = to;
  header.descripcion = plan.description.empty()
                           ? Utf8ToCp1252(Cp1252ToUtf8(header.descripcion.Trimmed()) + " (scenario)")
                           : Utf8ToCp1252(plan.description);
  s.pto = header;
  // From here `ok` gathers the outcome: after a failed insert the later ones are skipped, and the
  // single test before the commit rolls everything back.
  bool ok = s.Insert(s.pto);

  // Items get codes of their own (PTOI.CODIGO is unique over every budget),
  // and so do their restriction sets (PTIR has no budget column).
  std::map<std::string, std::string> restriction_codes;
  int n = 0;
  for (PtoiRecord& item : items) {
    const std::string code = ItemCode(to, ++n);
    s.ptoi.Clear();
    s.ptoi.codigo = code;
    // Cutting can make two budgets' item codes meet: 20-character codes that differ only in their
    // last two characters both give the same first 18 plus ".1".
    if (s.Get(s.ptoi, "PTOILLAVE").found()) {
      return fail(Refusal::kConflict, "item code " + Cp1252ToUtf8(code) + " is taken");
    }
    const std::string old_set(item.cnsptip.Trimmed());
    if (!old_set.empty()) {
      // The first item that uses a set names its copy, and later items find that name: if items 1
      // and 3 share a set, both point to the code of item 1.
      auto [it, fresh] = restriction_codes.emplace(old_set, code);
      item.cnsptip = it->second;
      (void)fresh;
    }
    item.codigo = code;
    item.presupuesto = to;
    s.ptoi = item;
    ok = ok && s.Insert(s.ptoi);
    ++result->items;
  }
  // Walks the sets, not the items, so a set shared by several items is copied once.
  for (const auto& [old_set, new_set] : restriction_codes) {
    std::vector<PtirRecord> rows;
    if (s.Send(s.ptir, "SELECT * FROM PTIR WHERE PTIR.CNSPTIP = " + FNSQLFMT(old_set))) {
      while (s.Fetch(s.ptir)) rows.push_back(s.ptir);
    }
    for (PtirRecord& r : rows) {
      r.cnsptip = new_set;
      s.ptir = r;
      ok = ok && s.Insert(s.ptir);
      ++result->restrictions;
    }
  }
  // Increments and events keep their own codes and numbers; only the budget changes.
  for (PtovRecord& inc : increments) {
    inc.presupuesto = to;
    s.ptov = inc;
    ok = ok && s.Insert(s.ptov);
    ++result->increments;
  }
  for (PtoeRecord& event : events) {
    event.presupuesto = to;
    s.ptoe = event;
    ok = ok && s.Insert(s.ptoe);
    ++result->events;
  }
  // Counted for the answers other processes keep (this one's are told below).
  ok = ok && CountStoredChange(s.db());
  if (!ok || !s.db().Commit()) {
    // The new code was free when looked up, but another connection may have stored it since; a
    // duplicate key is therefore answered as a conflict, not as a failure.
    const bool duplicate = s.db().LastErrorIsDuplicate();
    return fail(duplicate ? Refusal::kConflict : Refusal::kFailed,
                "the scenario could not be stored: " + s.db().LastError().message);
  }
  // A scenario may take the place of a budget already there.
  BudgetChanged(plan.to);
  return Refusal::kNone;
}

Refusal DeleteScenario(Session& s, const std::string& code, DeletedBudget* result,
                       std::string* error) {
  std::string held;
  if (!CodeFromUtf8(code, kBudgetCode, &held, error)) return Refusal::kBadInput;
  s.pto.Clear();
  s.pto.presupuesto = held;
  const ReadStatus found = IsBlank(held) ? ReadStatus(ReadStatus::kNotFound)
                                         : s.Get(s.pto, "PTOLLAVE");
  if (!found.found()) {
    if (found.failed()) {
      *error = CannotRead(s.db(), "budget " + code);
      return FailedRead(s.db());
    }
    *error = "budget " + code + " is not in PTO";
    return Refusal::kNotFound;
  }
  // The code as the table holds it, so that the turn's name and the statements below use one
  // spelling whatever the caller typed.
  const std::string stored = s.pto.presupuesto.Str();
  RunTurn turn;
  // Taken before the transaction begins, so that waiting for the turn holds no transaction open.
  if (!turn.Take(s.db(), "ppto budget " + stored)) {
    *error = "budget " + code + " cannot be deleted now: " + s.db().LastError().message;
    return FailedRead(s.db());
  }
  if (!s.db().Begin()) {
    *error = "cannot start a transaction: " + s.db().LastError().message;
    return FailedRead(s.db());
  }
  auto fail = [&](Refusal kind, const std::string& why) {
    *error = why;
    s.db().Rollback();
    return kind;
  };
  const std::string budget = FNSQLFMT(stored);
  // CountOf gives -1 when it cannot read, and that stops the deletion too: only a certain zero
  // lets it go on.
  if (CountOf(s, "SELECT COUNT(*) FROM PTOJ WHERE PTOJ.PRESUPUESTO = " + budget) != 0) {
    return fail(Refusal::kConflict, "an earlier run of budget " + code +
                                        " left parts to resolve: run it again, then delete it");
  }
  // Counted before the deletes, while the rows are still there to count; a count of -1 makes `ok`
  // false and nothing is deleted.
  result->rows = CountOf(s, "SELECT COUNT(*) FROM PTOM WHERE PTOM.PRESUPUESTO = " + budget);
  // In the PTIR delete below, the IS NOT NULL is needed: in SQL a NOT IN over a list that holds a
  // NULL is never true, so one item without a set would keep every restriction row.
  result->items = CountOf(s, "SELECT COUNT(*) FROM PTOI WHERE PTOI.PRESUPUESTO = " + budget);
  // A restriction set (PTIR has no budget column) goes with the last item
  // that uses it.
  bool ok = result->rows >= 0 && result->items >= 0 &&
            s.db().Execute("DELETE FROM PTIR WHERE PTIR.CNSPTIP IN (SELECT PTOI.CNSPTIP FROM PTOI "
                           "WHERE PTOI.PRESUPUESTO = " + budget +
                           ") AND PTIR.CNSPTIP NOT IN (SELECT PTOI.CNSPTIP FROM PTOI WHERE "
                           "PTOI.CNSPTIP IS NOT NULL AND PTOI.PRESUPUESTO <> " + budget + ")") >= 0;
  // PTIR had to go before this loop, because its condition finds the budget's sets through PTOI. A
  // table with no rows of the budget gives 0, which is no failure; a negative result skips the
  // remaining tables.
  for (const char* table : {"PTOM", "PTMC", "PTOE", "PTOV", "PTOI", "PTO"}) {
    ok = ok && s.db().Execute(std::string("DELETE FROM ") + table + " WHERE " + table +
                              ".PRESUPUESTO = " + budget) >= 0;
  }
  // Counted inside the transaction, so a rollback takes the count back with the deletes.
  ok = ok && CountStoredChange(s.db());
  if (!ok || !s.db().Commit()) {
    return fail(FailedRead(s.db()),
                "budget " + code + " could not be deleted: " + s.db().LastError().message);
  }
  return Refusal::kNone;
}

// Picks the same increments a scenario's raise replaces, earliest first. The budget itself is not
// looked up: an unknown code gives an empty list and kNone.
Refusal ReadGeneralRaises(Session& s, const std::string& code, std::vector<GeneralRaise>* out,
                          std::string* error) {
  std::string held;
  if (!CodeFromUtf8(code, kBudgetCode, &held, error)) return Refusal::kBadInput;
  out->clear();
  if (!s.Send(s.ptov, "SELECT * FROM PTOV WHERE PTOV.PRESUPUESTO = " + FNSQLFMT(held) +
                          " AND PTOV.PORESTRUCTURA = '0' ORDER BY PTOV.F_INICIAL, PTOV.CODIGO")) {
    *error = CannotRead(s.db(), "the increments of budget " + code);
    return FailedRead(s.db());
  }
  while (s.Fetch(s.ptov)) {
    // A date that is not set becomes an empty text, not a formatted day.
    const auto day = [](Day d) { return d.IsSet() ? FormatIsoDate(d) : std::string(); };
    out->push_back({Cp1252ToUtf8(s.ptov.codigo.Trimmed()), s.ptov.factor, day(s.ptov.f_inicial),
                    day(s.ptov.f_final)});
  }
  // Tells a list read to its end from one cut short by an error, in which case `out` holds only
  // the rows read so far.
  if (!s.db().LastError().ok()) {
    *error = CannotRead(s.db(), "the increments of budget " + code);
    return FailedRead(s.db());
  }
  return Refusal::kNone;
}

}  // namespace ppto
