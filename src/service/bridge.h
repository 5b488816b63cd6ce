// The walk from a starting point to a budget, step by step: the difference
// between the starting point (another budget's stored rows, or last year's
// pay in HPG) and the budget's stored rows, split into named steps that add
// up to it exactly. Each step is the change between two counterfactual runs
// of the engine, inside one transaction that is rolled back, with one more
// driver switched on in the later; nothing stored changes. `ppto bridge`
// prints it.
#pragma once

#include "service/errors.h"

#include <nlohmann/json_fwd.hpp>
#include <ostream>
#include <string>
#include <vector>

#include "report/pivot.h"

namespace ppto {

class Session;

// The steps, in the order the drivers are switched on. kRemainder is what the
// last run (every driver on) leaves unexplained: the budget's stored rows
// minus that run, never forced to zero.
enum class BridgeStepKind {
  kRunRate,        // the first run (every driver off) minus the starting point
  kGeneralRaise,   // the increments the items name (PTOV rows that are not personal)
  kPersonal,       // personal increments (PTOV PORESTRUCTURA 1) and SALARIO events
  kJoiners,        // employees who start inside the window
  kLeavers,        // RETIRO and LICENCIA events
  kTransfers,      // TRASLADO events
  kPositions,      // office items (TP_ITEM OFICIOS): positions opened and closed
  kConfiguration,  // the other items (concepts, their validity, restrictions, increment codes)
  kRemainder,
};

// "run-rate", "general-raise", ...: as CSV and JSON name the step.
std::string_view BridgeStepName(BridgeStepKind kind);
// "Run-rate of the employees present at the start", ...
std::string_view BridgeStepTitle(BridgeStepKind kind);

struct BridgeRequest {
  std::string budget;  // B, UTF-8
  std::string from;    // the starting budget A, UTF-8; empty: last year's pay (HPG)
  // What the amounts are split by: concept, cost-center or employee (the
  // dimensions whose groups add up to the budget's total).
  Dimension by = Dimension::kConcept;
};

struct BridgeStep {
  BridgeStepKind kind = BridgeStepKind::kRunRate;
  std::vector<double> amounts;  // one per Bridge::keys
  double total = 0;
  // Runs this step took (0: the driver is the same at the start and in the
  // budget, so the step is 0 without a run).
  int runs = 0;
};

// The headcount the walk starts from: the starting point's people (and, from
// another budget, its open positions) at the budget's start.
struct BridgeHeadcountStart {
  // Where it is read: "end of 2026-12" (the starting point's last month
  // before the budget's first), or "start of 2027-01" (a starting budget
  // with no month before the budget's: its people at its own start).
  std::string when;
  double people = 0;
  double positions = 0;  // signed open positions of office items
  double fte = 0;        // the people weighted by the days employed in that month
  double Headcount() const { return people + positions; }
};

// One month of the budget's headcount walk: people and open positions.
// start + joiners - leavers + positions_opened - positions_closed = end, and
// each month starts where the one before ended (the first from
// BridgeHeadcountStart).
struct BridgeHeadcountMonth {
  std::string month;  // "YYYY-MM"
  double start = 0;   // people and positions at the month's start
  double fte = 0;     // the month's people weighted by the days employed
  // People with rows in the month who were not there at its start; in the
  // first month also everyone the starting point does not have.
  int joiners = 0;
  // People there at the month's start or in it who are not there at its end:
  // their employment ends in the month (or they have no rows in it); in the
  // first month also the starting point's people the budget does not have.
  int leavers = 0;
  // Changes of each office's signed number of positions since the month
  // before: rises and falls, as positive numbers.
  double positions_opened = 0;
  double positions_closed = 0;
  double end = 0;  // people and positions at the month's end
};

struct Bridge {
  std::string budget;      // UTF-8
  std::string start_name;  // "PPTO2026", or "paid (HPG)"
  bool actual = false;
  Dimension by = Dimension::kConcept;
  // The groups (concept codes, cost centres or employees), sorted, and their
  // labels (a concept's description; empty otherwise).
  std::vector<std::string> keys;
  std::vector<std::string> labels;
  std::vector<double> start;  // the starting point, per key
  std::vector<double> end;    // the budget's stored rows, per key
  double start_total = 0;
  double end_total = 0;
  // In the order of BridgeStepKind; they add up to end - start, per key.
  std::vector<BridgeStep> steps;
  BridgeHeadcountStart headcount_start;
  std::vector<BridgeHeadcountMonth> walk;
  // Which months of the paid history are set against which of the budget.
  std::string header;
  std::vector<std::string> notes;
  int runs = 0;  // counterfactual runs, in all
};

// Builds the bridge of `r.budget` from `r.from` (or from the paid history).
// Returns kNone, or the refusal with a one-line reason: kNotFound when a
// budget is not there, kBusy when another writer holds the database, kFailed
// when a statement or a counterfactual run failed. Whatever happens, the
// database is left as it was.
Refusal BuildBridge(Session& s, const BridgeRequest& r, Bridge* out, std::string* error);

// The steps x groups with totals, as a text table, CSV or JSON.
void WriteBridgeTable(const Bridge& b, std::ostream& out);
void WriteBridgeCsv(const Bridge& b, std::ostream& out);
void WriteBridgeJson(const Bridge& b, std::ostream& out);
// The headcount walk as JSON writes it: one object per month.
nlohmann::ordered_json HeadcountWalkJson(const std::vector<BridgeHeadcountMonth>& walk);
// The headcount it starts from, as JSON writes it.
nlohmann::ordered_json HeadcountStartJson(const BridgeHeadcountStart& start);
// The walk's columns, in the order every output shows them: the month, its
// start, the changes, its end, its FTE.
const std::vector<std::string>& HeadcountWalkHeads();
// A number of heads: whole, or with two decimals when a count of positions
// is not.
std::string HeadsText(double heads);
// "Headcount at the start, paid (HPG) at the end of 2026-12: 1,985 (1,985
// people, 0 positions), FTE 1,980.50".
std::string HeadcountStartText(const Bridge& b);

// One bar of the waterfall: the start and the budget stand on zero, each
// step floats from the running total before it to the one after it.
struct WaterfallBar {
  std::string name;   // "start", a step's name, "budget"
  std::string title;  // the starting point's or budget's code, a step's title
  double from = 0;    // the running total before (0 for the start and the budget)
  double to = 0;      // after
  bool total = false;  // the start or the budget
};
std::vector<WaterfallBar> WaterfallOf(const Bridge& b);

// One self-contained page: the walk as a waterfall in inline SVG, the steps
// by group as a table and the headcount walk. Nothing is fetched from
// anywhere.
void WriteBridgeHtml(const Bridge& b, std::ostream& out);
// An .xlsx workbook at `path`: sheet "Bridge" with the steps and a waterfall
// chart (a stacked column chart over an invisible base series), the steps by
// group and the headcount walk. False with a reason (also when the program
// was built without libxlsxwriter).
bool WriteBridgeXlsx(const Bridge& b, const std::string& path, std::string* error);

}  // namespace ppto
