// The pay periods of the window being budgeted (the list QCPRL of the ledger
// writer) and how a value is shared among them.
#pragma once

#include <string>
#include <vector>

#include "data/state/session.h"
#include "data/values/text.h"

namespace ppto {

struct QcprlEntry {
  Text<4> ano;
  Text<2> mes;        // "01" to "12"
  Text<2> prd;        // "01" on the company calendar
  double dias_p = 0;  // days credited to the period
  double dias_n = 0;  // days of reference
  // The period's share of its month: its days over the days of all the
  // calendar's periods of that month (1 on the company calendar).
  double month_share = 1;
};

// First and last day of the days being budgeted.
struct Span {
  Day first;
  Day last;
};

// Ascending by year, month and period; each period at most once.
class PeriodList {
 public:
  // Adds the entry in order; false (and nothing added) when the period is
  // already listed, so the first one wins.
  bool Add(const QcprlEntry& entry);
  void Clear() { entries_.clear(); }
  bool empty() const { return entries_.empty(); }
  std::size_t size() const { return entries_.size(); }
  const QcprlEntry& operator[](std::size_t i) const { return entries_[i]; }

 private:
  std::vector<QcprlEntry> entries_;
};

// Builds the periods of `window` from the budget's calendar (PTO.CALENDARIO
// "P": the EMP employee's pay periods in CPR; otherwise, and for office
// items, the company calendar CPC of GLO:CIAUSR, limited to the PTOI item's
// validity unless GLO:TIPNMN is "E"). The statement sent is left in
// `statement` and reported with `trace`. Returns false when no calendar
// period fits and the list holds the one fallback period, the month of the
// window's last day.
bool BuildPeriodList(Session& s, bool trace, std::string& statement, PeriodList& list,
                     Span window);

// The PTOI item's validity. An unset first or last day does not bound it.
struct Validity {
  Day first;
  Day last;
  bool Holds(Day d) const { return first <= d && d <= last; }
};
Validity ItemValidity(const PtoiRecord& item);

// Whether the concept item being evaluated covers only part of the budget's
// window (one salary segment of several): then its base sums, month counts
// and shares of a yearly amount are those of the segment.
bool EvaluatingPartOfWindow(const Session& s);

// The periods of the budget's calendar (as BuildPeriodList chooses it) that
// start inside first..last, in order; the item's validity is not applied.
// Nothing is traced; a failing statement is still reported.
std::vector<QcprlEntry> PeriodsStartingIn(Session& s, Day first, Day last);

// The number of months of first..last: the months of the calendar periods
// that start inside it, as the ledger counts them; when the calendar has none
// there, the months whose first day lies inside it. At least 1 for a window
// that is not empty, 0 for an empty one.
int32_t MonthsOfWindow(Session& s, Day first, Day last);

// The period the ledger writer falls back to for a window ending on `last`:
// the month `last` lies in, period "01".
QcprlEntry FallbackPeriod(Day last);

// "YYYYMMPP", the order of periods as one text.
std::string PeriodKey(const QcprlEntry& e);

// Whether the period at `position` (0-based) of `count` receives a share under
// the "Pto:Distribuir" switch `distribuye`: all of them for "S" or blank, only
// the last one otherwise.
bool ReceivesShare(std::string_view distribuye, std::size_t position, std::size_t count);

// How many parts the value is divided into: the number of periods for "S",
// else 1 (a blank switch repeats the whole value in every period).
double ShareDivisor(std::string_view distribuye, std::size_t count);

}  // namespace ppto
