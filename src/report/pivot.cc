/*
 * Builds a pivot by reading the budget's header, having the ledger rows summed by dimension and
 * month, and laying the sums out as rows, columns and totals. Value and hours come from one
 * grouped query, headcount from SumHeadcount; both fill the same map, so the layout code serves
 * all measures. Codes stay in their stored form until layout, because the label lookups search by
 * that form. The functions share the session's record buffers: the header read must come first,
 * since the ledger query takes the budget code from s.pto.
 */
#include "report/pivot.h"

#include <fmt/format.h>

#include <cmath>
#include <map>
#include <set>
#include <utility>

#include "data/state/library.h"
#include "data/storage/codes.h"
#include "data/state/session.h"
#include "report/aggregate.h"
#include "report/headcount.h"

namespace ppto {
namespace {

// The SQL fragments that differ by dimension. They are fixed literals pasted into the query text,
// so user input must not be put here.
struct DimensionSql {
  const char* key;    // result column K1
  const char* kind;   // result column K4, or nullptr
  const char* where;  // further condition, or nullptr
};

// By month also groups on the concept, because the concepts become that pivot's columns and the
// month is part of the grouping anyway. By employee adds TP_ITEM, so an office and an employee
// with the same code stay two rows.
DimensionSql SqlOf(Dimension d) {
  switch (d) {
    case Dimension::kConcept:
    case Dimension::kMonth:
      return {"PTOM.CONCEPTO", nullptr, nullptr};
    case Dimension::kEmployee:
      return {"PTOM.EMPLEADO", "PTOM.TP_ITEM", nullptr};
    case Dimension::kCostCenter:
      return {"PTOM.CCOSTO", nullptr, nullptr};
    case Dimension::kOffice:
      return {"PTOM.EMPLEADO", nullptr, "PTOM.TP_ITEM = 'OFICIOS'"};
  }
  return {"PTOM.CONCEPTO", nullptr, nullptr};
}

}  // namespace

// Takes the code as stored, not in UTF-8, and overwrites the session's OFI record.
std::string OfficeLabel(Session& s, std::string_view code) {
  s.ofi.Clear();
  s.ofi.oficio = code;
  return s.Get(s.ofi, "OFILLAVE").found() ? Utf8Of(s.ofi.nombre) : std::string();
}

// Puts a space between the names only when both are there: "X" and "Y" give "X Y", an empty
// nombre1 gives just "Y".
std::string EmployeeLabel(Session& s, std::string_view code) {
  s.emp.Clear();
  s.emp.empleado = code;
  if (!s.Get(s.emp, "EMPLLAVE").found()) return std::string();
  std::string name = Utf8Of(s.emp.nombre1);
  const std::string last = Utf8Of(s.emp.apellido);
  if (!last.empty()) name += name.empty() ? last : " " + last;
  return name;
}

std::string ConceptLabel(Session& s, std::string_view code) {
  s.cpt.Clear();
  s.cpt.concepto = code;
  return s.Get(s.cpt, "CPTLLAVE").found() ? Utf8Of(s.cpt.descripcion) : std::string();
}

// "YYYY-MM" of a ledger row's ANO and MES (a one-digit month padded).
std::string MonthKey(std::string_view ano, std::string_view mes) {
  // The padding matters for order and matching: keys are sorted as text, where "2024-9" would
  // follow "2024-10" and would not meet the budget's own "2024-09".
  std::string m = Utf8Of(mes);
  if (m.size() == 1) m = "0" + m;
  return Utf8Of(ano) + "-" + m;
}

// Matches the exact lower-case name; anything else gives nullopt, which the caller has to turn
// into a refusal.
std::optional<Measure> ParseMeasure(std::string_view name) {
  if (name == "value") return Measure::kValue;
  if (name == "hours") return Measure::kHours;
  if (name == "headcount") return Measure::kHeadcount;
  return std::nullopt;
}

std::string_view MeasureName(Measure m) {
  switch (m) {
    case Measure::kValue:
      return "value";
    case Measure::kHours:
      return "hours";
    case Measure::kHeadcount:
      return "headcount";
  }
  return "value";
}

std::optional<Dimension> ParseDimension(std::string_view name) {
  if (name == "concept") return Dimension::kConcept;
  if (name == "month") return Dimension::kMonth;
  if (name == "employee") return Dimension::kEmployee;
  if (name == "cost-center") return Dimension::kCostCenter;
  if (name == "office") return Dimension::kOffice;
  return std::nullopt;
}

std::string_view DimensionName(Dimension d) {
  switch (d) {
    case Dimension::kConcept:
      return "concept";
    case Dimension::kMonth:
      return "month";
    case Dimension::kEmployee:
      return "employee";
    case Dimension::kCostCenter:
      return "cost-center";
    case Dimension::kOffice:
      return "office";
  }
  return "concept";
}

// On kFound the PTO record stays in s.pto for the caller's next query. On any other outcome *info
// is left untouched.
BudgetLookup LoadBudgetInfo(Session& s, std::string_view code, BudgetInfo* info,
                            std::string* error) {
  s.pto.Clear();
  std::string held;
  if (!CodeFromUtf8(code, kBudgetCode, &held, error)) return BudgetLookup::kBadCode;
  s.pto.presupuesto = held;
  // An empty code is not looked up at all; it ends as kNotThere with the same message as an
  // unknown code.
  const ReadStatus read =
      code.empty() ? ReadStatus(ReadStatus::kNotFound) : s.Get(s.pto, "PTOLLAVE");
  if (read.failed()) {
    *error = CannotRead(s.db(), "budget '" + std::string(code) + "' from PTO");
    return s.db().LastError().locked ? BudgetLookup::kBusy : BudgetLookup::kFailed;
  }
  if (!read.found()) {
    *error = "budget '" + std::string(code) + "' is not in PTO";
    return BudgetLookup::kNotThere;
  }
  *info = BudgetInfo{};
  info->code = Utf8Of(s.pto.presupuesto);
  info->description = Utf8Of(s.pto.descripcion);
  info->first = s.pto.fiv;
  info->last = s.pto.ffv;
  // With a date unset or the dates reversed, months stays empty, and a pivot then shows only
  // months that have rows.
  if (info->first.IsSet() && info->last.IsSet() && info->first <= info->last) {
    YearMonthDay a = YmdFromDay(info->first);
    const YearMonthDay b = YmdFromDay(info->last);
    // Compares year and month but not the day, so the last month counts even when it ends earlier
    // in the month than the first began: 2024-11-15 to 2025-01-02 gives 2024-11, 2024-12 and
    // 2025-01.
    while (a.year < b.year || (a.year == b.year && a.month <= b.month)) {
      info->months.push_back(fmt::format("{:04d}-{:02d}", a.year, a.month));
      if (++a.month > 12) {
        a.month = 1;
        ++a.year;
      }
    }
  }
  return BudgetLookup::kFound;
}

// Clears *pivot first and fills it step by step, so after a false return it may be half filled and
// is not to be shown.
bool BuildPivot(Session& s, std::string_view code, Dimension by, Measure measure, Pivot* pivot,
                std::string* error) {
  *pivot = Pivot{};
  pivot->by = by;
  pivot->measure = measure;
  if (LoadBudgetInfo(s, code, &pivot->budget, error) != BudgetLookup::kFound) return false;

  const DimensionSql d = SqlOf(by);
  // (office row, key in the engine's code page) -> month -> sum
  std::map<std::pair<bool, std::string>, std::map<std::string, double>> sums;
  // Starting from the budget's window gives a month without ledger rows its column of zeros.
  // Months found outside the window are added later, and the set keeps them all in date order
  // without duplicates.
  std::set<std::string> months(pivot->budget.months.begin(), pivot->budget.months.end());
  // Headcount: each month's people counted once.
  std::map<std::string, double> distinct;
  if (measure == Measure::kHeadcount) {
    HeadcountSums heads;
    if (!SumHeadcount(s, pivot->budget, d.key, d.where, d.kind != nullptr, &heads, error)) {
      return false;
    }
    // Inserting the months here as well lets a headcount outside the window get its column.
    for (auto& [key, by_month] : heads.sums) {
      for (const auto& [month, v] : by_month) {
        months.insert(month);
        sums[key][month] += v;
      }
    }
    // Kept apart from the sums because one person can appear in several rows; adding up the rows
    // would count that person more than once.
    distinct = std::move(heads.distinct);
    pivot->walk = std::move(heads.walk);
    pivot->ledger_rows = heads.ledger_rows;
  } else {
    // The kind column has to appear in both the SELECT and the GROUP BY, or in neither. COUNT(*)
    // is carried along so that ledger_rows tells the rows summed, not the groups returned.
    std::string sql = fmt::format(
        "SELECT {0} AS K1, PTOM.ANO AS K2, PTOM.MES AS K3{1}, SUM(PTOM.VALORP) AS V1, "
        "SUM(PTOM.HORASP) AS V2, COUNT(*) AS V3 FROM PTOM WHERE PTOM.PRESUPUESTO = {2}",
        d.key, d.kind ? fmt::format(", {} AS K4", d.kind) : std::string(),
        FNSQLFMT(s.pto.presupuesto.Str()));
    if (d.where) sql += fmt::format(" AND {}", d.where);
    sql += fmt::format(" GROUP BY {}{}, PTOM.ANO, PTOM.MES", d.key,
                       d.kind ? fmt::format(", {}", d.kind) : std::string());
    const bool hours = measure == Measure::kHours;
    const bool ok = ForEachGroup(
        s, sql,
        [&](const GroupRow& g) {
          // K4 is selected only when there is a kind, so the test on d.kind comes first. By office
          // the flag therefore stays false, although those rows are all office items.
          const bool office = d.kind != nullptr && SameCode(g.k4, "OFICIOS");
          const std::string month = MonthKey(g.k2, g.k3);
          months.insert(month);
          // Adds rather than assigns, because several groups can meet in one cell: MES "3" and
          // "03" both become month "03", and TP_ITEM values other than OFICIOS share the false
          // flag.
          sums[{office, std::string(g.k1.Trimmed())}][month] += hours ? g.v2 : g.v1;
          pivot->ledger_rows += static_cast<int64_t>(g.v3);
        },
        error);
    if (!ok) return false;
  }

  const std::vector<std::string> month_list(months.begin(), months.end());
  if (by == Dimension::kMonth) {
    // Months down, concepts across.
    pivot->key_title = "Month";
    for (const auto& [key, by_month] : sums) {
      pivot->columns.push_back(Utf8Of(key.second));
      pivot->column_labels.push_back(ConceptLabel(s, key.second));
    }
    for (const std::string& m : month_list) {
      PivotRow row;
      row.key = m;
      // Goes through sums in the same order as the column loop above, which is what keeps each
      // cell under its concept. A concept without rows in the month gives 0.
      for (const auto& [key, by_month] : sums) {
        auto it = by_month.find(m);
        row.cells.push_back(it == by_month.end() ? 0 : it->second);
      }
      pivot->rows.push_back(std::move(row));
    }
  } else {
    switch (by) {
      case Dimension::kConcept:
        pivot->key_title = "Concept";
        pivot->label_title = "Description";
        break;
      case Dimension::kEmployee:
        pivot->key_title = "Employee";
        pivot->label_title = "Name";
        break;
      case Dimension::kCostCenter:
        pivot->key_title = "Cost centre";
        break;
      case Dimension::kOffice:
        pivot->key_title = "Office";
        pivot->label_title = "Name";
        break;
      case Dimension::kMonth:
        break;
    }
    pivot->columns = month_list;
    pivot->column_labels.assign(month_list.size(), std::string());
    for (const auto& [key, by_month] : sums) {
      PivotRow row;
      row.key = Utf8Of(key.second);
      row.office = key.first;
      switch (by) {
        case Dimension::kConcept:
          row.label = ConceptLabel(s, key.second);
          break;
        case Dimension::kEmployee: {
          // An office code that OFI does not know falls back to the code itself, so the row still
          // reads as a position.
          if (key.first) {
            const std::string name = OfficeLabel(s, key.second);
            row.label = "position: " + (name.empty() ? row.key : name);
          } else {
            row.label = EmployeeLabel(s, key.second);
          }
          break;
        }
        case Dimension::kOffice:
          row.label = OfficeLabel(s, key.second);
          break;
        // Cost centres have no label, in line with the empty label_title set above.
        default:
          break;
      }
      for (const std::string& m : month_list) {
        auto it = by_month.find(m);
        row.cells.push_back(it == by_month.end() ? 0 : it->second);
      }
      pivot->rows.push_back(std::move(row));
    }
  }

  // Every row holds one cell per column, so the cell index is also valid in column_totals.
  pivot->column_totals.assign(pivot->columns.size(), 0);
  for (PivotRow& row : pivot->rows) {
    for (std::size_t i = 0; i < row.cells.size(); ++i) {
      row.total += row.cells[i];
      pivot->column_totals[i] += row.cells[i];
    }
    pivot->grand_total += row.total;
  }
  // Has to follow the plain sums, which do not suit headcount: one person employed for twelve
  // months would total 12 instead of 1.
  if (measure == Measure::kHeadcount) HeadcountTotals(distinct, month_list, pivot);
  // Infinity or NaN in a cell, or a sum that overflows, carries through to the grand total of
  // values or hours, so one test here covers the whole table.
  if (!std::isfinite(pivot->grand_total)) {
    *error = "the budget's total cannot be computed: its stored amounts are out of range";
    return false;
  }
  return true;
}

}  // namespace ppto
