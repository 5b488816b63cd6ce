/*
 * Answers base sums from rows held in the session instead of a query. RememberStoredRow files each
 * concept row under its folded code and SumStoredRows adds them up, until a doubtful row marks the
 * record unsure. KeepUnstored also holds whole rows back from the ledger until StoreUnstored
 * inserts them.
 */
#include "ledger/stored_rows.h"

#include "data/state/session.h"
#include "ledger/row_key.h"
#include "data/values/text.h"

namespace ppto {
namespace {

// Codes compare without regard to letter case in both databases; for
// printable ASCII both fold alike, and nothing else is answered from memory.
std::string FoldedCode(std::string_view code) { return UpperAscii(TrimRight(code)); }

enum class Reading {
  kKept,     // a concept row of the employee kept, with plain codes
  kIgnored,  // a row no base sum reads
  kUnsure,   // a row the kept rows cannot answer for
};

Reading ReadingOf(const Session::EmployeeLedger& kept, const PtomRecord& row) {
  const std::string_view item_kind = row.tp_item.Trimmed();
  const std::string_view concept_code = row.concepto.Trimmed();
  // Tested before the item kind, so a row of another budget or employee is unsure even when no
  // base sum would read it.
  if (!IsPrintableAscii(item_kind) || !IsPrintableAscii(concept_code) ||
      row.presupuesto.Trimmed() != kept.budget || row.empleado.Trimmed() != kept.employee) {
    return Reading::kUnsure;
  }
  return FoldedCode(item_kind) == "CONCEPTOS" ? Reading::kKept : Reading::kIgnored;
}

}  // namespace

void RememberStoredRow(Session& s, const PtomRecord& row) {
  Session::EmployeeLedger& kept = s.employee_ledger;
  if (!kept.active || kept.unsure) return;
  const Reading reading = ReadingOf(kept, row);
  if (reading == Reading::kUnsure) {
    // Stays set for the rows that follow: with one row missing the sums would be wrong, so
    // SumStoredRows refuses from here on.
    kept.unsure = true;
    return;
  }
  if (reading == Reading::kIgnored) return;
  const std::string_view concept_code = row.concepto.Trimmed();
  std::string period;
  period.reserve(8);
  period.append(row.ano.Trimmed()).append(row.mes.Trimmed()).append(row.periodo.Trimmed());
  kept.by_concept[FoldedCode(concept_code)].push_back(
      {std::move(period), row.valorp, row.horasp});
}

bool SumStoredRows(const Session& s, std::string_view budget, std::string_view employee,
                   std::string_view concept_code, const std::string* first,
                   const std::string* last, StoredSums& sums) {
  const Session::EmployeeLedger& kept = s.employee_ledger;
  sums = {};
  if (!kept.active || kept.unsure || TrimRight(budget) != kept.budget ||
      TrimRight(employee) != kept.employee || !IsPrintableAscii(concept_code)) {
    return false;
  }
  const auto it = kept.by_concept.find(FoldedCode(concept_code));
  // No entry is an answer too: the sums stay zero and the result is still true.
  if (it == kept.by_concept.end()) return true;
  for (const Session::StoredLedgerRow& row : it->second) {
    // Both ends count, and `last` must be given whenever `first` is. Text order serves as period
    // order: 20240201 lies between 20240101 and 20241201.
    if (first != nullptr && (row.period < *first || row.period > *last)) continue;
    ++sums.rows;
    sums.value += row.value;
    sums.hours += row.hours;
  }
  return true;
}

bool KeepUnstored(Session& s, const PtomRecord& row) {
  Session::EmployeeLedger& kept = s.employee_ledger;
  if (kept.sink == nullptr || !kept.active || kept.unsure ||
      ReadingOf(kept, row) != Reading::kKept) {
    return false;
  }
  // Base sums must count the row although it has not been inserted.
  RememberStoredRow(s, row);
  kept.unstored.push_back(row);
  return true;
}

void StoreUnstored(Session& s) {
  std::vector<PtomRecord> rows = std::move(s.employee_ledger.unstored);
  s.employee_ledger.unstored.clear();
  if (rows.empty()) return;
  // InsertPtomRow writes from s.ptom, so the caller's record is set aside and put back after the
  // loop.
  const PtomRecord current = s.ptom;
  std::string statement;
  for (const PtomRecord& row : rows) {
    s.ptom = row;
    if (!InsertPtomRow(s, false, statement)) break;
  }
  s.ptom = current;
}

}  // namespace ppto
