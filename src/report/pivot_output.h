// The pivot in each of the report's formats.
#pragma once

#include <ostream>
#include <string>

#include "report/pivot.h"

namespace ppto {

class Session;

// A heading line: budget, description, measure, dimension and months.
std::string PivotTitle(const Pivot& p);

// Aligned text for a terminal: amounts with thousands separators, a total
// column and a total row.
void WritePivotTable(const Pivot& p, std::ostream& out);
// Plain numbers, a header row, the rows, then the row "TOTAL".
void WritePivotCsv(const Pivot& p, std::ostream& out);
// {"budget", "description", "by", "measure", "columns", "rows": [{"key",
// "label", "values", "total"}], "totals": {"values", "total"}, "ledger_rows"}.
void WritePivotJson(const Pivot& p, std::ostream& out);

// One self-contained page: the pivot `chart` of the same budget (its rows the
// series, its months the bars) as a stacked bar chart in inline SVG, and the
// pivot `p` as a table. Nothing is fetched from anywhere.
void WritePivotHtml(const Pivot& p, const Pivot& chart, std::ostream& out);
// The pivot whose chart the page of `p` shows: the budget by concept, or, by
// office, `p` itself (only the office items).
bool BuildChartPivot(Session& s, const Pivot& p, Pivot* chart, std::string* error);

// An .xlsx workbook at `path`: sheet "Summary" with the pivot (number formats,
// the header row and key columns frozen, totals as formulas with their values)
// and sheet "Detail" with the budget's PTOM rows. Returns false with a reason
// (also when the program was built without libxlsxwriter).
bool WritePivotXlsx(Session& s, const Pivot& p, const std::string& path, std::string* error);

// The label shown for a row key that is blank (a row without cost centre).
std::string ShownKey(const std::string& key);

}  // namespace ppto
