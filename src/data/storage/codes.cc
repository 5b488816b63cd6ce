/*
 * Checks at compile time that each code width matches the record field holding that code, and
 * lists codes stored in conflicting ways. The listing reads the distinct texts of one key column
 * at a time through a scratch record and gathers them by column name and upper-cased code, so one
 * group can span several tables. Only when every read has succeeded does a second pass keep the
 * groups worth reporting and fill the caller's list.
 */
#include "data/storage/codes.h"

#include <algorithm>
#include <map>
#include <set>
#include <string_view>
#include <tuple>

#include "data/storage/database.h"
#include "data/schema/tables.h"

namespace ppto {
namespace {

static_assert(kBudgetCode.width == decltype(PtoRecord::presupuesto)::kWidth);
static_assert(kEmployeeCode.width == decltype(EmpRecord::empleado)::kWidth);
static_assert(kOfficeCode.width == decltype(OfiRecord::oficio)::kWidth);
static_assert(kConceptCode.width == decltype(CptRecord::concepto)::kWidth);
static_assert(kCompanyCode.width == decltype(PtoRecord::compania)::kWidth);
static_assert(kItemCode.width == decltype(PtoiRecord::codigo)::kWidth);
static_assert(kUserName.width == decltype(UsrRecord::usuario)::kWidth);
static_assert(kGroupingCode.width == decltype(CadRecord::agrupacion)::kWidth);

// The text columns any key of `def` is made of, in column order.
std::vector<int> KeyTextColumns(const TableDef& def) {
  // The set drops repeats, since one column may belong to several keys, and yields the indexes in
  // ascending order.
  std::set<int> cols;
  for (const KeyDesc& k : def.keys) {
    for (const int c : k.columns) {
      if (def.columns[static_cast<std::size_t>(c)].kind == ColumnKind::kText) cols.insert(c);
    }
  }
  return {cols.begin(), cols.end()};
}

}  // namespace

bool ListCodeSpellings(Database& db, std::vector<CodeSpellings>* out, std::string* error) {
  // Distinct as stored: the columns' own collation would fold case.
  const std::string binary(db.Dialect().binary_collation);
  // (column, code as held) -> spellings
  struct Group {
    std::string code;  // as the first spelling read holds it
    std::vector<StoredSpelling> spellings;
  };
  std::map<std::pair<std::string, std::string>, Group> groups;
  for (const TableDef* def : AllTables()) {
    // The engine's own output holds codes as the engine held them, and the
    // ledger's row keys are millions of codes no one types: only the tables
    // people and other programs fill are read.
    static const std::set<std::string_view> kOutput = {"PTOM", "PTMC", "PTOJ", "RRU", "WDUM"};
    if (kOutput.contains(def->name)) continue;
    for (const int col : KeyTextColumns(*def)) {
      const ColumnDesc& c = def->columns[static_cast<std::size_t>(col)];
      // `ref` points into this buffer, so it must stay alive and unresized until the fetch loop
      // ends.
      std::string record(def->record_size, '\0');
      const TableRef ref{def, record.data()};
      ClearRecord(ref);
      const std::string sql = "SELECT DISTINCT " + c.name + " COLLATE " + binary + " AS " +
                              c.name + " FROM " + def->name;
      if (!db.Send(ref, sql)) {
        if (error) *error = "cannot read " + def->name + "." + c.name + ": " + db.LastError().message;
        return false;
      }
      while (db.Fetch(ref)) {
        const AlteredText& altered = db.LastFetchAltered();
        const std::string held(TrimRight(std::string_view(ColumnPtr(ref, c), c.width)));
        StoredSpelling s{def->name, Cp1252ToUtf8(held), StoredTextFault::kNone};
        // The alteration report concerns the latest fetch, so it is read before the next one;
        // without it, `stored` stays the trimmed text.
        if (altered.any() && altered.column == col) {
          s.stored = altered.stored;
          s.fault = altered.fault;
        }
        // "ab" and "AB" both land under "AB"; the column name keeps equal codes of different
        // columns apart.
        Group& g = groups[{c.name, Upper(held)}];
        if (g.spellings.empty()) g.code = Cp1252ToUtf8(held);
        g.spellings.push_back(std::move(s));
      }
      // The loop ends alike on the last row and on a failure; only the error state tells them
      // apart.
      if (!db.LastError().ok()) {
        if (error) *error = "cannot read " + def->name + "." + c.name + ": " + db.LastError().message;
        return false;
      }
    }
  }
  out->clear();
  for (auto& [key, group] : groups) {
    std::vector<StoredSpelling>& spellings = group.spellings;
    std::set<std::string> distinct;
    bool faulty = false;
    for (const StoredSpelling& s : spellings) {
      distinct.insert(s.stored);
      faulty = faulty || s.fault != StoredTextFault::kNone;
    }
    // "AB" held in three tables counts once and is skipped, "AB" beside "ab" counts two and is
    // listed, and a lone faulty spelling is listed too.
    if (distinct.size() < 2 && !faulty) continue;
    std::sort(spellings.begin(), spellings.end(), [](const StoredSpelling& a, const StoredSpelling& b) {
      return std::tie(a.table, a.stored) < std::tie(b.table, b.stored);
    });
    CodeSpellings g;
    g.column = key.first;
    g.code = std::move(group.code);
    g.spellings = std::move(spellings);
    out->push_back(std::move(g));
  }
  return true;
}

}  // namespace ppto
