// The prepared statements of a PostgreSQL connection.
//
// Statements of the engine's own text arrive with their literals lifted out
// (LiftLiterals); each such text is rewritten once for the server (NULL order
// as on SQLite, numbered placeholders) and prepared once, under a name of its
// own, in a cache of the most recently used texts. The statements the backend
// builds itself (keyed reads, counts, batched writes) are prepared once per
// connection under an id ("get:EMP:EMPLLAVE:1").
#pragma once

#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "data/storage/lru_cache.h"
#include "data/storage/pg/pg_round.h"

namespace ppto {

// A statement text as the server runs it.
struct PgStatement {
  std::string name;                   // prepared statement on the server; empty until prepared
  std::string plain;                  // statement text with numbered placeholders
  bool probe = false;                 // `name` prepares the size-limited form
  bool large = false;                 // read through a server cursor
  bool text_params = false;           // parameters typed as text
  const TableDef* reads = nullptr;    // the one table a plain read reads
  std::vector<const TableDef*> tables;  // every table the text names
  // Of a plain read of one table (`reads`): the conditions "text column =
  // value" its WHERE clause requires, as (column of `reads`, parameter), so
  // that pending rows none of which meets them need not be sent first.
  std::vector<std::pair<int, std::size_t>> required;
  // A read that cannot fail on its values (see ReadsWithoutFailing), which
  // runs without a savepoint once it has run well and its parameters are
  // known to be texts.
  bool value_proof = false;
  bool params_text = false;  // the server takes every parameter as a text
  bool trusted = false;
  const TableDef* map_def = nullptr;  // column map last used, for this table
  std::vector<int> map;
};

class PgStatements {
 public:
  // A result is read whole when it is small: the first time a statement text
  // is sent it asks for at most kProbeRows + 1 rows (see ProbeForm).
  static constexpr int kProbeRows = 5000;

  explicit PgStatements(PgConnection& conn);

  // The statement of `lifted` (a text whose literals were lifted out), made
  // when it is new. Making room drops the least recently used half.
  PgStatement* Lookup(const std::string& lifted);

  // The name of the backend's own statement `id`, prepared in `r` when it is
  // not yet; `build` gives its text and `types` its parameter types.
  template <class Build, class Types>
  std::string Fixed(PgRound& r, const std::string& id, Build build, Types types) {
    auto it = fixed_.find(id);
    if (it != fixed_.end()) return it->second;
    const std::string name = NewName();
    fixed_[id] = name;
    PgCmd c;
    c.kind = PgCmd::kPrepare;
    c.name = name;
    c.text = build();
    c.types = types();
    r.prepared.emplace_back(r.Add(std::move(c)), id);
    return name;
  }

  // After `r` has run: a fixed statement that did not prepare is prepared
  // again next time.
  void Confirm(const PgRound& r);

  // Every statement runs under a savepoint again until it has shown once
  // more that it runs well (the tables may have changed).
  void DistrustAll();

  std::string NewName() { return "ppto_" + std::to_string(++names_); }

  // From now on the statements of this connection that name `def` act on the
  // table `name` instead (empty: on `def` again): a run's load. Texts are
  // rewritten as they are prepared; the backend's own statements ask NameOf.
  void Rename(const TableDef* def, std::string name);
  // The name the statements of this connection give `def`.
  const std::string& NameOf(const TableDef& def) const {
    return &def == renamed_ && !rename_.empty() ? rename_ : def.name;
  }

  // The LIMIT form that tells a small result from a large one.
  static std::string ProbeForm(const std::string& plain);

 private:
  void Evict();

  PgConnection& conn_;
  uint64_t names_ = 0;
  LruCache<PgStatement> cache_;
  const TableDef* renamed_ = nullptr;
  std::string rename_;
  std::unordered_map<std::string, std::string> fixed_;
};

// The texts of the backend's own statements, their parameters numbered in
// the order of `cols`: the first row, in key order, whose `cols` (the first
// columns of `key`) equal the parameters; the deletion of the row whose
// `cols` equal them (`unique`: they are a unique key, else one of the equal
// rows goes, as on SQLite); the insertion of a row (every column the
// database does not number itself), a taken key leaving it out.
// `table` is the name the statement gives `def` (PgStatements::NameOf).
std::string KeyedReadSql(const TableDef& def, std::string_view table, const KeyDesc& key,
                         const std::vector<const ColumnDesc*>& cols);
std::string DeleteOneSql(std::string_view table, const std::vector<const ColumnDesc*>& cols,
                         bool unique);
std::string InsertOneSql(const TableDef& def, std::string_view table);

}  // namespace ppto
