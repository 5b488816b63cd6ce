// The stored count of changes that leave no run record (PTOC): an import,
// a scenario made or deleted. A long-lived host that keeps answers built
// from the tables (service/answers.h) reads it with the budget's run
// records and builds its answers again once it has grown, whichever process
// made the change.
#pragma once

#include <string_view>

namespace ppto {

class Database;

// Adds one to the count, inside the writer's open transaction, so that the
// change and its count are committed (or rolled back) together. False when
// the count could not be written (LastError says why).
[[nodiscard]] bool CountStoredChange(Database& db);

// A statement that reads the count as one row whose first column is -1 and
// whose second is the count as a text (0 before any change): the shape of a
// run record's id and outcome, so that it can be read in one statement
// with them. Run ids are never negative.
std::string_view StoredChangeCountSelect();

}  // namespace ppto
