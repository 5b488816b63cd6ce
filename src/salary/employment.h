// The year as it will happen for one employee: the part of the budget's window
// the employee is employed in, and the planned events (exit, leave, transfer,
// salary change) and in-window records (unpaid absences) that cut it into
// segments with their own salary, structure and paid days.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "data/values/day.h"
#include "data/state/run_state.h"
#include "data/state/session.h"

namespace ppto {

// The kinds of planned event a PTOE row names in EVENTO.
enum class PlannedEvent { kExit, kLeave, kTransfer, kSalary, kUnknown };
PlannedEvent PlannedEventOf(const PtoeRecord& row);
// The code written in EVENTO for each kind ("RETIRO", "LICENCIA", "TRASLADO",
// "SALARIO"); empty for kUnknown.
std::string_view PlannedEventCode(PlannedEvent kind);

// The key facts of an employee's year are filed under: code upper-cased,
// trailing blanks removed.
std::string YearKey(std::string_view employee);

// Reads the budget's planned events, the salary rows dated after the window's
// first day and the unpaid absences inside the window (absence types of the
// run option "Kriva:TipAusNoRem", "LNR" when unset; blank for none), once per
// run. `wi`..`wf` is the budget's window.
void LoadYearFacts(Session& s, RunState& rs, Day wi, Day wf);

// The part of wi..wf an employee is employed in: from the later of the
// seniority date and the salary history's first row, when either falls inside
// the window, to the earliest planned exit. `first_salary` is the day of the
// salary row the current salary was read from. Empty (last < first) when the
// employee is not employed at all inside the window.
struct EmploymentWindow {
  Day first;
  Day last;
  bool joins = false;   // starts after the window's first day
  bool leaves = false;  // ends before the window's last day
  bool Empty() const { return last < first; }
};
EmploymentWindow EmploymentOf(const EmpRecord& emp, Day first_salary,
                              const std::vector<PtoeRecord>* events, Day wi, Day wf);

// Unpaid days (30 to a month) of each month that unpaid leave touches,
// from planned unpaid leave and recorded unpaid absences, inside first..last.
struct UnpaidMonth {
  Day first;  // first day of the month
  Day last;   // last day of the month
  int32_t days = 0;
};
std::vector<UnpaidMonth> UnpaidMonths(const std::vector<PtoeRecord>* events,
                                      const std::vector<AusRecord>* absences, Day first, Day last);

// Applies the employment window and the employee's planned events to the
// employee's segments (rs.qemp[first..]): cut to the employed days, split
// where a salary change, a transfer or a month with unpaid leave begins, each
// piece at the salary in force on its first day and with its paid share.
// Logs, once for the employee, the salary rows dated inside the window that
// the budget leaves out. The segments stay in ascending first day.
void ShapeEmployeeYear(Session& s, RunState& rs, std::size_t first);

// Puts the employee's planned transfers in force on the segment's first day
// into the EMP buffer's structure columns (in date order, later ones over
// earlier ones).
void ApplyTransfers(Session& s, const RunState& rs, const QempEntry& segment);

}  // namespace ppto
