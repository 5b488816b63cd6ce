// Rows of the per-employee tables read for a block of employees at once.
//
// On a server every statement is a round trip, and the employee pass asks
// each per-employee table about one employee at a time: about ten round
// trips per employee. While a block is started, the readers of those tables
// ask here first: the first question about a table reads its rows for every
// employee of the block with one statement, and later questions are answered
// from those rows, in the order the per-employee statement gives them.
//
// An answer from here must be the one the database would give, so the block
// answers only where that is certain: texts compare without regard to ASCII
// letter case, and only when both sides are printable ASCII; a question it
// cannot settle (another text, a tie the statement's order leaves open, a
// failed block read) returns "not held", and the reader asks the database as
// before. The tables read here are ones a run never writes, and a run is one
// REPEATABLE READ transaction, so rows read for the block are the rows a
// per-employee read would see later in the run.
//
// One block is held at a time, so the memory is bounded by the block's size,
// not by the company's.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "data/schema/tables.h"

namespace ppto {

class Session;

class EmployeeBlock {
 public:
  static constexpr std::size_t kDefaultSize = 128;

  // Employees per block; 0 leaves every read to the database.
  std::size_t size = kDefaultSize;
  // Questions answered from a block since the session began (for tests and
  // measurements).
  std::size_t answered = 0;

  // Begins a block of these employees (codes as the buffers hold them), in
  // the order they are evaluated. Drops the block before. While the pass
  // gathers salary segments (`gathering`) it reads the employees through a
  // statement of its own on EMP, and only HSL and PTOV are held. `budget`
  // is the run's, whose increment rows (PTOV) the block reads.
  void Start(const std::vector<std::string>& employees, bool gathering, std::string_view budget);
  void Stop();
  bool active() const { return active_; }
  // True when `employee` is one of the block's employees (answered or not).
  bool Holds(std::string_view employee) const;

  // The rows of table R whose employee column (for ESE: the employee's
  // social-security code; for PTOV: the code of an employee's own increment
  // rows of the block's budget, PORESTRUCTURA = '1') is `code`, in the order the
  // per-employee statement reads them; empty when it has none. nullptr when
  // the block cannot say: the reader then asks the database.
  template <class R>
  const std::vector<R>* Rows(Session& s, std::string_view code);

  // A read by the unique key `key` (all its columns) answered from the
  // block: 1 with the row in `rec`, 0 when there is none (`rec` unchanged),
  // -1 when the block cannot say.
  template <class R>
  int Get(Session& s, R& rec, const KeyDesc& key, int ncols);

  // A code as the block compares it (as a statement's "code = ..." does,
  // letter case aside): trimmed and upper-cased; false when the block cannot
  // compare it (not printable ASCII).
  static bool ComparableCode(std::string_view text, std::string& upper);

 private:
  template <class R>
  struct Held {
    bool loaded = false;
    bool usable = false;
    std::unordered_map<std::string, std::vector<R>> rows;  // by upper-cased code
  };
  // Reads the block's rows of one table; false when the block cannot answer
  // for it.
  bool Load(Session& s, Held<EmpRecord>& h);
  bool Load(Session& s, Held<HslRecord>& h);
  bool Load(Session& s, Held<EseRecord>& h);
  bool Load(Session& s, Held<AseRecord>& h);
  bool Load(Session& s, Held<HpgRecord>& h);
  bool Load(Session& s, Held<AusRecord>& h);
  bool Load(Session& s, Held<PtovRecord>& h);
  // The rows of a table whose EMPLEADO is one of the block's employees, each
  // code's in `order` (empty: as they come).
  template <class R>
  bool LoadByEmployee(Session& s, Held<R>& h, std::string_view order);
  // The upper-cased form `code` is held under, or false when it has none.
  static bool LookupKey(std::string_view code, std::string& key);

  bool active_ = false;
  bool gathering_ = false;
  std::string budget_;
  std::unordered_set<std::string> members_;    // as given, trimmed
  std::vector<std::string> employees_;         // printable ASCII, as given, trimmed
  std::unordered_set<std::string> asked_;      // employees_ upper-cased
  std::unordered_set<std::string> asked_ese_;  // their social-security codes
  std::string key_;
  std::tuple<Held<EmpRecord>, Held<HslRecord>, Held<EseRecord>, Held<AseRecord>, Held<HpgRecord>,
             Held<AusRecord>, Held<PtovRecord>>
      held_;
};

template <class R>
const std::vector<R>* EmployeeBlock::Rows(Session& s, std::string_view code) {
  if (!active_) return nullptr;
  if constexpr (!std::is_same_v<R, HslRecord> && !std::is_same_v<R, PtovRecord>) {
    if (gathering_) return nullptr;
  }
  Held<R>& h = std::get<Held<R>>(held_);
  if (!h.loaded) {
    h.loaded = true;
    h.usable = Load(s, h);
  }
  if (!h.usable || !LookupKey(code, key_)) return nullptr;
  if (!(std::is_same_v<R, EseRecord> ? asked_ese_ : asked_).contains(key_)) return nullptr;
  static const std::vector<R> kNone;
  ++answered;
  const auto it = h.rows.find(key_);
  return it == h.rows.end() ? &kNone : &it->second;
}

template <class R>
int EmployeeBlock::Get(Session& s, R& rec, const KeyDesc& key, int ncols) {
  if (!active_ || !key.unique || key.columns.empty()) return -1;
  if (ncols >= 0 && ncols != static_cast<int>(key.columns.size())) return -1;
  const TableDef& def = TableDefOf<R>();
  const TableRef wanted = Ref(rec);
  std::vector<std::string> values;
  for (const int col : key.columns) {
    const ColumnDesc& c = def.columns[static_cast<std::size_t>(col)];
    if (c.kind != ColumnKind::kText) return -1;
    const std::string_view v = TrimRight({ColumnPtr(wanted, c), static_cast<std::size_t>(c.width)});
    if (v.empty() || !IsPrintableAscii(v)) return -1;
    values.push_back(UpperAscii(v));
  }
  const std::vector<R>* rows = Rows<R>(s, values[0]);
  if (rows == nullptr) return -1;
  for (const R& row : *rows) {
    const TableRef held{&def, const_cast<R*>(&row)};  // read only
    bool same = true;
    for (std::size_t i = 0; i < key.columns.size() && same; ++i) {
      const ColumnDesc& c = def.columns[static_cast<std::size_t>(key.columns[i])];
      const std::string_view v = TrimRight({ColumnPtr(held, c), static_cast<std::size_t>(c.width)});
      if (!IsPrintableAscii(v)) return -1;
      same = UpperAscii(v) == values[i];
    }
    if (same) {
      rec = row;
      return 1;
    }
  }
  return 0;
}

}  // namespace ppto
