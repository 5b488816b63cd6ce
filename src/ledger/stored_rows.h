// The concept rows the employee pass has stored for the employee being
// evaluated, kept in the session so that base sums need not read them back.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "data/schema/tables.h"

namespace ppto {

class Session;

// Keeps a concept row the writer has just stored, when the employee pass
// keeps the rows of that employee.
void RememberStoredRow(Session& s, const PtomRecord& row);

// With the session's ledger sink set, keeps `row` (a concept row the
// employee pass is about to store) in memory instead, for the sink, when the
// kept rows can answer the base sums that read it; true when kept. Any other
// row is stored as usual (false).
bool KeepUnstored(Session& s, const PtomRecord& row);

// Stores the rows kept for the sink instead of the ledger. Whatever reads
// the employee's rows back from the ledger calls it first.
void StoreUnstored(Session& s);

// Sums of VALORP and HORASP over the kept rows of `concept_code`, for the
// employee and budget the pass keeps, added in the order the rows were
// stored, as the table's index gives them back. With `first` and `last`, only
// the rows whose year, month and period lie between the two. False when the
// kept rows cannot answer (no employee kept, another employee or budget, or a
// code a case-blind comparison could read in more than one way): the rows
// are then read back from the database.
struct StoredSums {
  std::size_t rows = 0;
  double value = 0;
  double hours = 0;
};
bool SumStoredRows(const Session& s, std::string_view budget, std::string_view employee,
                   std::string_view concept_code, const std::string* first,
                   const std::string* last, StoredSums& sums);

}  // namespace ppto
