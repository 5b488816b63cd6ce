// The report as an .xlsx workbook.
#include <algorithm>
#include <string>

#include "report/pivot_output.h"

#ifdef PPTO_HAVE_XLSXWRITER
#include <fmt/format.h>
#include <xlsxwriter.h>

#include "data/library.h"
#include "data/session.h"
#include "data/table.h"
#include "data/tables.h"
#include "report/aggregate.h"
#include "report/number_format.h"
#endif

namespace ppto {

#ifdef PPTO_HAVE_XLSXWRITER
namespace {

// Rows a sheet can hold, the header included.
constexpr int64_t kSheetRows = 1048576;

std::string Range(lxw_row_t r1, lxw_col_t c1, lxw_row_t r2, lxw_col_t c2) {
  char name[64];
  lxw_rowcol_to_range(name, r1, c1, r2, c2);
  return name;
}

struct Formats {
  lxw_format* head;
  lxw_format* head_number;
  lxw_format* amount;
  lxw_format* total_text;
  lxw_format* total_amount;
  lxw_format* hours;
  lxw_format* date;
  lxw_format* note;
};

Formats MakeFormats(lxw_workbook* wb, int decimals) {
  const char* pattern = decimals > 0 ? "#,##0.00" : "#,##0";
  Formats f{};
  f.head = workbook_add_format(wb);
  format_set_bold(f.head);
  format_set_bg_color(f.head, 0xF2F2F2);
  format_set_bottom(f.head, LXW_BORDER_THIN);
  f.head_number = workbook_add_format(wb);
  format_set_bold(f.head_number);
  format_set_bg_color(f.head_number, 0xF2F2F2);
  format_set_bottom(f.head_number, LXW_BORDER_THIN);
  format_set_align(f.head_number, LXW_ALIGN_RIGHT);
  f.amount = workbook_add_format(wb);
  format_set_num_format(f.amount, pattern);
  f.total_text = workbook_add_format(wb);
  format_set_bold(f.total_text);
  format_set_top(f.total_text, LXW_BORDER_THIN);
  f.total_amount = workbook_add_format(wb);
  format_set_bold(f.total_amount);
  format_set_top(f.total_amount, LXW_BORDER_THIN);
  format_set_num_format(f.total_amount, pattern);
  f.hours = workbook_add_format(wb);
  format_set_num_format(f.hours, "#,##0.00");
  f.date = workbook_add_format(wb);
  format_set_num_format(f.date, "yyyy-mm-dd");
  f.note = workbook_add_format(wb);
  format_set_italic(f.note);
  return f;
}

void WriteSummary(lxw_worksheet* ws, const Pivot& p, const Formats& f, int64_t detail_rows) {
  const bool label = !p.label_title.empty();
  const lxw_col_t first = label ? 2 : 1;
  const lxw_col_t total_col = static_cast<lxw_col_t>(first + p.columns.size());
  worksheet_set_column(ws, 0, 0, 14, nullptr);
  if (label) worksheet_set_column(ws, 1, 1, 34, nullptr);
  worksheet_set_column(ws, first, total_col, 15, nullptr);
  worksheet_freeze_panes(ws, 1, first);

  worksheet_write_string(ws, 0, 0, p.key_title.c_str(), f.head);
  if (label) worksheet_write_string(ws, 0, 1, p.label_title.c_str(), f.head);
  for (std::size_t i = 0; i < p.columns.size(); ++i) {
    worksheet_write_string(ws, 0, static_cast<lxw_col_t>(first + i), p.columns[i].c_str(),
                           f.head_number);
  }
  worksheet_write_string(ws, 0, total_col, "Total", f.head_number);

  lxw_row_t row = 1;
  for (const PivotRow& r : p.rows) {
    worksheet_write_string(ws, row, 0, ShownKey(r.key).c_str(), nullptr);
    if (label) worksheet_write_string(ws, row, 1, r.label.c_str(), nullptr);
    for (std::size_t i = 0; i < r.cells.size(); ++i) {
      worksheet_write_number(ws, row, static_cast<lxw_col_t>(first + i), r.cells[i], f.amount);
    }
    // Totals are formulas (with their values), so that they follow an edit.
    const std::string sum = "=SUM(" + Range(row, first, row, total_col - 1) + ")";
    worksheet_write_formula_num(ws, row, total_col, sum.c_str(), f.amount, r.total);
    ++row;
  }
  const lxw_row_t last_body = row - 1;
  worksheet_write_string(ws, row, 0, "Total", f.total_text);
  if (label) worksheet_write_blank(ws, row, 1, f.total_text);
  for (std::size_t i = 0; i <= p.columns.size(); ++i) {
    const lxw_col_t col = static_cast<lxw_col_t>(first + i);
    const double value = i < p.columns.size() ? p.column_totals[i] : p.grand_total;
    const std::string sum = p.rows.empty() ? "=0" : "=SUM(" + Range(1, col, last_body, col) + ")";
    worksheet_write_formula_num(ws, row, col, sum.c_str(), f.total_amount, value);
  }
  row += 2;
  worksheet_write_string(ws, row++, 0, PivotTitle(p).c_str(), f.note);
  if (p.by == Dimension::kMonth) {
    for (std::size_t i = 0; i < p.columns.size(); ++i) {
      if (p.column_labels[i].empty()) continue;
      worksheet_write_string(ws, row++, 0, (p.columns[i] + "  " + p.column_labels[i]).c_str(),
                             f.note);
    }
  }
  std::string detail = fmt::format("Sheet Detail: the {} ledger rows (PTOM) of the budget",
                                   FormatAmount(static_cast<double>(p.ledger_rows)));
  if (detail_rows < p.ledger_rows) {
    detail = fmt::format(
        "Sheet Detail: the first {} of the budget's {} ledger rows (PTOM); a sheet "
        "holds no more",
        FormatAmount(static_cast<double>(detail_rows)),
        FormatAmount(static_cast<double>(p.ledger_rows)));
  }
  worksheet_write_string(ws, row, 0, detail.c_str(), f.note);
}

bool WriteDetail(Session& s, lxw_worksheet* ws, const Pivot& p, const Formats& f, int64_t limit,
                 std::string* error) {
  const TableDef& def = TableDefOf<PtomRecord>();
  const TableRef ref = Ref(s.ptom);
  lxw_col_t col = 0;
  for (const ColumnDesc& c : def.columns) {
    worksheet_write_string(ws, 0, col, c.name.c_str(), f.head);
    ++col;
  }
  worksheet_set_column(ws, 0, static_cast<lxw_col_t>(def.columns.size() - 1), 12, nullptr);
  worksheet_freeze_panes(ws, 1, 0);
  const std::string sql =
      "SELECT * FROM PTOM WHERE PTOM.PRESUPUESTO = " + FNSQLFMT(Utf8ToCp1252(p.budget.code)) +
      " ORDER BY PTOM.EMPLEADO, PTOM.CONCEPTO, PTOM.ANO, PTOM.MES, PTOM.PERIODO, PTOM.CONSECUTIVO";
  if (!s.db().Send(ref, sql)) {
    *error = "cannot read the budget's rows: " + Utf8Of(s.db().LastError().message);
    return false;
  }
  lxw_row_t row = 1;
  ClearRecord(ref);
  while (row <= limit && s.db().Fetch(ref)) {
    col = 0;
    for (const ColumnDesc& c : def.columns) {
      const char* ptr = ColumnPtr(ref, c);
      switch (c.kind) {
        case ColumnKind::kText: {
          const std::string v = Cp1252ToUtf8(ColumnAsText(ref, c));
          if (!v.empty()) worksheet_write_string(ws, row, col, v.c_str(), nullptr);
          break;
        }
        case ColumnKind::kReal: {
          const double v = *reinterpret_cast<const double*>(ptr);
          lxw_format* fmt = nullptr;
          if (c.name == "VALORP") fmt = f.amount;
          if (c.name == "HORASP" || c.name == "CANTIDAD" || c.name == "NRO_EMPLEADOS")
            fmt = f.hours;
          worksheet_write_number(ws, row, col, v, fmt);
          break;
        }
        case ColumnKind::kDate: {
          const Day d = *reinterpret_cast<const Day*>(ptr);
          if (d.IsSet()) {
            const YearMonthDay ymd = YmdFromDay(d);
            lxw_datetime dt = {ymd.year, ymd.month, ymd.day, 0, 0, 0};
            worksheet_write_datetime(ws, row, col, &dt, f.date);
          }
          break;
        }
        default:
          worksheet_write_string(ws, row, col, ColumnAsText(ref, c).c_str(), nullptr);
          break;
      }
      ++col;
    }
    ++row;
    ClearRecord(ref);
  }
  if (!s.db().LastError().ok()) {
    *error = "cannot read the budget's rows: " + Utf8Of(s.db().LastError().message);
    return false;
  }
  worksheet_autofilter(ws, 0, 0, row - 1, static_cast<lxw_col_t>(def.columns.size() - 1));
  return true;
}

}  // namespace

bool WritePivotXlsx(Session& s, const Pivot& p, const std::string& path, std::string* error) {
  // Rows go straight to temporary files, so that a large budget's detail does
  // not sit in memory; each sheet is then written top to bottom.
  lxw_workbook_options options = {};
  options.constant_memory = LXW_TRUE;
  lxw_workbook* wb = workbook_new_opt(path.c_str(), &options);
  if (wb == nullptr) {
    *error = "cannot create " + path;
    return false;
  }
  const std::string title = PivotTitle(p);
  lxw_doc_properties props = {};
  props.title = const_cast<char*>(title.c_str());
  workbook_set_properties(wb, &props);
  const Formats f = MakeFormats(wb, p.decimals());
  lxw_worksheet* summary = workbook_add_worksheet(wb, "Summary");
  lxw_worksheet* detail = workbook_add_worksheet(wb, "Detail");
  const int64_t detail_rows = std::min<int64_t>(p.ledger_rows, kSheetRows - 1);
  WriteSummary(summary, p, f, detail_rows);
  std::string why;
  const bool ok = WriteDetail(s, detail, p, f, detail_rows, &why);
  const lxw_error rc = workbook_close(wb);
  if (!ok) {
    *error = why;
    return false;
  }
  if (rc != LXW_NO_ERROR) {
    *error = "cannot write " + path + ": " + lxw_strerror(rc);
    return false;
  }
  return true;
}

#else

bool WritePivotXlsx(Session&, const Pivot&, const std::string&, std::string* error) {
  *error = "this ppto was built without libxlsxwriter: use --format csv, json or html";
  return false;
}

#endif

}  // namespace ppto
