// The report as an .xlsx workbook.
#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

#include "report/pivot_output.h"

#ifdef PPTO_HAVE_XLSXWRITER
#include <fmt/format.h>
#include <xlsxwriter.h>

#include "data/state/library.h"
#include "data/state/session.h"
#include "data/schema/table.h"
#include "data/schema/tables.h"
#include "report/aggregate.h"
#include "report/number_format.h"
#endif

namespace ppto {

#ifdef PPTO_HAVE_XLSXWRITER
namespace {

// Rows a sheet can hold, the header included.
constexpr int64_t kSheetRows = 1048576;

// Longest header or footer a spreadsheet accepts, in characters.
constexpr std::size_t kHeaderFooterMax = 255;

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
  lxw_format* two_digits;  // MES and PERIODO: 1 shown as 01, as the ledger writes it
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
  f.two_digits = workbook_add_format(wb);
  format_set_num_format(f.two_digits, "00");
  return f;
}

// `s` where a page header or footer takes it literally: "&" starts a field
// code there, so a literal one is doubled.
std::string HeaderFooterText(std::string_view s) {
  std::string out;
  for (char c : s) {
    out += c;
    if (c == '&') out += '&';
  }
  return out;
}

std::size_t Utf8Length(std::string_view s) {
  return static_cast<std::size_t>(
      std::count_if(s.begin(), s.end(), [](char c) { return (c & 0xC0) != 0x80; }));
}

// Printing the summary: landscape pages one page wide (as many tall as the
// rows need), the header row and key columns on every page, the budget in the
// page header and the page number of the count in the footer.
void SetUpSummaryPages(lxw_worksheet* ws, const Pivot& p, lxw_col_t key_columns) {
  worksheet_set_landscape(ws);
  worksheet_fit_to_pages(ws, 1, 0);
  worksheet_repeat_rows(ws, 0, 0);
  worksheet_repeat_columns(ws, 0, key_columns - 1);
  std::string budget = "Budget " + p.budget.code;
  std::string header =
      "&C&\"-,Bold\"" +
      HeaderFooterText(budget + (p.budget.description.empty()
                                     ? std::string()
                                     : " (" + p.budget.description + ")")) +
      "&R" + HeaderFooterText(fmt::format("{} by {}", p.measure_name(), DimensionName(p.by)));
  // The texts are bounded by PTO's columns; a header too long for a
  // spreadsheet loses the description rather than the sheet its header.
  if (Utf8Length(header) > kHeaderFooterMax) header = "&C&\"-,Bold\"" + HeaderFooterText(budget);
  worksheet_set_header(ws, header.c_str());
  const std::string footer = "&L" + HeaderFooterText(budget) + "&RPage &P of &N";
  worksheet_set_footer(ws, footer.c_str());
}

void WriteSummary(lxw_worksheet* ws, const Pivot& p, const Formats& f, int64_t detail_rows) {
  const bool label = !p.label_title.empty();
  const lxw_col_t first = label ? 2 : 1;
  const lxw_col_t total_col = static_cast<lxw_col_t>(first + p.columns.size());
  worksheet_set_column(ws, 0, 0, 14, nullptr);
  if (label) worksheet_set_column(ws, 1, 1, 34, nullptr);
  worksheet_set_column(ws, first, total_col, 15, nullptr);
  worksheet_freeze_panes(ws, 1, first);
  SetUpSummaryPages(ws, p, first);
  // The keys are codes ("0001", a cost centre "1020"), and so are the column
  // heads by month (the concepts): texts on purpose, whose leading zeros a
  // number would lose.
  const std::string codes = Range(0, 0, kSheetRows - 1, 0) + " " + Range(0, 1, 0, total_col);
  worksheet_ignore_errors(ws, LXW_IGNORE_NUMBER_STORED_AS_TEXT, codes.c_str());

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

// The ledger's columns in the order a reader filters on: what a row is
// (budget, employee, concept, year, month, period) and its value and hours,
// then the employee's structure, then the rest as the ledger declares them,
// and the row key, which carries no budget data, last.
std::vector<const ColumnDesc*> DetailColumns(const TableDef& def) {
  static constexpr const char* kLeading[] = {"PRESUPUESTO", "EMPLEADO", "CONCEPTO", "ANO",
                                             "MES",         "PERIODO",  "VALORP",   "HORASP"};
#define PPTO_DETAIL_STRUCTURE(member, column, dimension) column,
  static constexpr const char* kStructure[] = {PPTO_STRUCTURE_DIMENSIONS(PPTO_DETAIL_STRUCTURE)};
#undef PPTO_DETAIL_STRUCTURE
  static constexpr const char* kLast = "CONSECUTIVO";
  std::vector<const ColumnDesc*> out;
  auto take = [&](std::string_view name) {
    for (const ColumnDesc& c : def.columns) {
      if (c.name == name) {
        out.push_back(&c);
        return;
      }
    }
  };
  for (const char* name : kLeading) take(name);
  for (const char* name : kStructure) take(name);
  for (const ColumnDesc& c : def.columns) {
    if (c.name != kLast && std::find(out.begin(), out.end(), &c) == out.end()) out.push_back(&c);
  }
  take(kLast);
  return out;
}

// ANO, MES and PERIODO are texts in the ledger but numbers to a reader: a
// sheet that holds them as texts flags every cell and sorts "10" before "9".
// Returns false for a text that is not a plain whole number.
bool PeriodNumber(std::string_view text, double* value) {
  if (text.empty() || text.size() > 9) return false;
  int n = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    n = n * 10 + (c - '0');
  }
  *value = n;
  return true;
}

bool WriteDetail(Session& s, lxw_worksheet* ws, const Pivot& p, const Formats& f, int64_t limit,
                 std::string* error) {
  const TableDef& def = TableDefOf<PtomRecord>();
  const TableRef ref = Ref(s.ptom);
  const std::vector<const ColumnDesc*> columns = DetailColumns(def);
  const lxw_col_t last_col = static_cast<lxw_col_t>(columns.size() - 1);
  std::string code_ranges;  // the text columns other than the periods
  for (lxw_col_t col = 0; col <= last_col; ++col) {
    const ColumnDesc& c = *columns[col];
    worksheet_write_string(ws, 0, col, c.name.c_str(), f.head);
    if (c.kind == ColumnKind::kText && c.name != "ANO" && c.name != "MES" && c.name != "PERIODO") {
      if (!code_ranges.empty()) code_ranges += ' ';
      code_ranges += Range(1, col, kSheetRows - 1, col);
    }
  }
  worksheet_set_column(ws, 0, last_col, 12, nullptr);
  worksheet_freeze_panes(ws, 1, 0);
  worksheet_repeat_rows(ws, 0, 0);
  // Codes are texts on purpose (leading zeros); no cell of theirs is an error.
  worksheet_ignore_errors(ws, LXW_IGNORE_NUMBER_STORED_AS_TEXT, code_ranges.c_str());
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
    for (lxw_col_t col = 0; col <= last_col; ++col) {
      const ColumnDesc& c = *columns[col];
      const char* ptr = ColumnPtr(ref, c);
      switch (c.kind) {
        case ColumnKind::kText: {
          const std::string v = Cp1252ToUtf8(ColumnAsText(ref, c));
          double n = 0;
          if ((c.name == "ANO" || c.name == "MES" || c.name == "PERIODO") && PeriodNumber(v, &n)) {
            worksheet_write_number(ws, row, col, n, c.name == "ANO" ? nullptr : f.two_digits);
          } else if (!v.empty()) {
            worksheet_write_string(ws, row, col, v.c_str(), nullptr);
          }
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
    }
    ++row;
    ClearRecord(ref);
  }
  if (!s.db().LastError().ok()) {
    *error = "cannot read the budget's rows: " + Utf8Of(s.db().LastError().message);
    return false;
  }
  worksheet_autofilter(ws, 0, 0, row - 1, last_col);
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
