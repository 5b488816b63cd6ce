#include "report/aggregate.h"

#include <cmath>
#include <cstddef>

#include "data/state/session.h"
#include "data/schema/table.h"

namespace ppto {
namespace {

const TableDef& GroupRowDef() {
  static const TableDef def = [] {
    TableDef d;
    d.name = "GROUPROW";
    d.columns = {
        {"K1", ColumnKind::kText, 40, offsetof(GroupRow, k1)},
        {"K2", ColumnKind::kText, 40, offsetof(GroupRow, k2)},
        {"K3", ColumnKind::kText, 40, offsetof(GroupRow, k3)},
        {"K4", ColumnKind::kText, 40, offsetof(GroupRow, k4)},
        {"V1", ColumnKind::kReal, 0, offsetof(GroupRow, v1)},
        {"V2", ColumnKind::kReal, 0, offsetof(GroupRow, v2)},
        {"V3", ColumnKind::kReal, 0, offsetof(GroupRow, v3)},
    };
    d.record_size = sizeof(GroupRow);
    return d;
  }();
  return def;
}

// No budget comes near 1e18 in any unit; sums below it keep every total
// made of them exact enough and finite.
bool PlausibleSum(double v) { return std::isfinite(v) && std::fabs(v) < 1e18; }

}  // namespace

bool ForEachGroup(Session& s, std::string_view sql,
                  const std::function<void(const GroupRow&)>& each, std::string* error) {
  GroupRow row;
  const TableRef ref{&GroupRowDef(), &row};
  if (!s.db().Send(ref, sql)) {
    if (error) *error = "cannot read the budget's sums: " + Utf8Of(s.db().LastError().message);
    return false;
  }
  while (true) {
    row = GroupRow{};
    if (!s.db().Fetch(ref)) break;
    // A sum beyond any real amount (or one that overflowed) cannot be shown,
    // nor can the totals it would go into: say so instead of printing them.
    if (!PlausibleSum(row.v1) || !PlausibleSum(row.v2)) {
      if (error) {
        *error = "some stored amounts are out of range (" + Utf8Of(row.k1) +
                 "): their sums cannot be computed";
      }
      return false;
    }
    each(row);
  }
  if (!s.db().LastError().ok()) {
    if (error) *error = "cannot read the budget's sums: " + Utf8Of(s.db().LastError().message);
    return false;
  }
  return true;
}

std::string Utf8Of(std::string_view value) { return Cp1252ToUtf8(TrimRight(value)); }

}  // namespace ppto
