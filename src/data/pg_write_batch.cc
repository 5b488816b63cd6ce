/*
 * Collects inserted and deleted rows as PostgreSQL array literals, one per column, and sends each
 * run of rows as a single statement. Insert and Delete fill the last chunk, AddTo turns the chunks
 * into commands of a round and empties the batch, and Check reads the outcomes once that round has
 * run. Flush does these steps in a round of its own. What Check needs travels in the round's
 * flushed entries, because the chunks are gone by then.
 */
#include "data/pg_write_batch.h"

#include <cstdlib>

#include "data/text.h"

namespace ppto {
namespace {

constexpr std::size_t kBatchRows = 1000;
constexpr std::size_t kBatchBytes = std::size_t{4} << 20;

// Appends one element to an array literal under construction.
void AppendElement(std::string& array, std::string_view value, bool null, bool quote) {
  // An empty string means no element yet. This holds for an empty text too, since it is written as
  // a pair of quotes.
  if (!array.empty()) array += ',';
  // NULL must stay unquoted: in quotes the server would read it as the four-letter text.
  if (null) {
    array += "NULL";
    return;
  }
  if (!quote) {
    array.append(value);
    return;
  }
  array += '"';
  for (char c : value) {
    // Inside quotes only the quote and the backslash need escaping: a"b becomes "a\"b".
    if (c == '"' || c == '\\') array += '\\';
    array += c;
  }
  array += '"';
}

}  // namespace

bool PgWriteBatch::Full() const {
  // Either limit is enough: 1000 rows, or 4 MiB of array text with its quotes and commas counted.
  return pending_rows_ >= kBatchRows || pending_bytes_ >= kBatchBytes;
}

void PgWriteBatch::Append(Chunk& chunk, std::size_t i, const TableRef& table,
                          const ColumnDesc& c) {
  std::string& array = chunk.arrays[i];
  const std::size_t before = array.size();
  const PgParam p = ColumnParam(table, c);
  AppendElement(array, p.value, p.null, c.kind == ColumnKind::kText || c.kind == ColumnKind::kDate);
  pending_bytes_ += array.size() - before;
}

bool PgWriteBatch::Insert(const TableRef& table) {
  const TableDef& def = *table.def;
  // Keys are compared here only if the first key column is not a serial, which has no value of its
  // own before the server stores the row.
  if (const KeyDesc* unique = FirstUniqueKey(def);
      unique != nullptr &&
      def.columns[static_cast<std::size_t>(unique->columns[0])].kind != ColumnKind::kSerial) {
    std::string key;
    for (int col : unique->columns) {
      const ColumnDesc& c = def.columns[static_cast<std::size_t>(col)];
      const PgParam p = ColumnParam(table, c);
      // Texts are compared upper-cased and without trailing blanks, so "ab " and "AB" collide. A
      // null gets a mark of its own, which keeps it apart from an empty text.
      key += p.null ? std::string("\x01")
             : c.kind == ColumnKind::kText
                 ? Upper(TrimRight(
                       std::string_view(ColumnPtr(table, c), static_cast<std::size_t>(c.width))))
                 : p.value;
      // The separator keeps ("AB","C") apart from ("A","BC").
      key += '\x1f';
    }
    // Tested before anything is appended, so a refused row leaves the arrays untouched.
    if (!pending_keys_[&def].insert(key).second) {
      conn_.SetDuplicate(def);
      return false;
    }
  }
  Chunk& chunk = PendingChunk(def, false);
  std::size_t i = 0;
  for (const ColumnDesc& c : def.columns) {
    if (c.kind != ColumnKind::kSerial) Append(chunk, i++, table, c);
  }
  ++chunk.rows;
  ++pending_rows_;
  return true;
}

// `unique` must have the columns of FirstUniqueKey(def), in the same order: PendingChunk sizes the
// arrays by that key and AddTo names its columns in the SQL.
void PgWriteBatch::Delete(const TableRef& table, const KeyDesc& unique) {
  const TableDef& def = *table.def;
  Chunk& chunk = PendingChunk(def, true);
  for (std::size_t i = 0; i < unique.columns.size(); ++i) {
    Append(chunk, i, table, def.columns[static_cast<std::size_t>(unique.columns[i])]);
  }
  ++chunk.rows;
  ++pending_rows_;
  // A deleted key may be inserted again.
  pending_keys_.erase(&def);
}

PgWriteBatch::Chunk& PgWriteBatch::PendingChunk(const TableDef& def, bool erase) {
  // Only the last chunk may grow. Rows for A, B and A again make three chunks, so the server sees
  // the writes in the order of the calls. The returned reference is good until the next chunk is
  // added.
  if (pending_.empty() || pending_.back().def != &def || pending_.back().erase != erase) {
    Chunk c;
    c.def = &def;
    c.erase = erase;
    std::size_t n = 0;
    if (erase) {
      n = FirstUniqueKey(def)->columns.size();
    } else {
      for (const ColumnDesc& col : def.columns) n += col.kind != ColumnKind::kSerial;
    }
    c.arrays.resize(n);
    pending_.push_back(std::move(c));
  }
  return pending_.back();
}

void PgWriteBatch::AddTo(PgRound& r) {
  for (Chunk& chunk : pending_) {
    const TableDef& def = *chunk.def;
    std::vector<const ColumnDesc*> cols;
    if (chunk.erase) {
      for (int col : FirstUniqueKey(def)->columns)
        cols.push_back(&def.columns[static_cast<std::size_t>(col)]);
    } else {
      for (const ColumnDesc& c : def.columns) {
        if (c.kind != ColumnKind::kSerial) cols.push_back(&c);
      }
    }
    // The text depends only on the table and on the direction, not on the number of rows, so one
    // name per pair is enough.
    const std::string name = statements_.Fixed(
        r, (chunk.erase ? "delb:" : "insb:") + def.name,
        [&] {
          std::string arrays;
          for (std::size_t i = 0; i < cols.size(); ++i) {
            if (i) arrays += ",";
            arrays += "$" + std::to_string(i + 1) + "::" + ArrayType(cols[i]->kind);
          }
          // For columns A and B this gives INSERT INTO T (A,B) SELECT * FROM
          // unnest($1::...,$2::...). The columns must come in the order in which Insert filled the
          // arrays.
          if (!chunk.erase) {
            std::string names;
            for (std::size_t i = 0; i < cols.size(); ++i) names += (i ? "," : "") + cols[i]->name;
            return "INSERT INTO " + def.name + " (" + names + ") SELECT * FROM unnest(" + arrays +
                   ") ON CONFLICT DO NOTHING";
          }
          if (cols.size() == 1)
            return "DELETE FROM " + def.name + " WHERE " + cols[0]->name + " = ANY(" + arrays +
                   ")";
          std::string names;
          for (std::size_t i = 0; i < cols.size(); ++i) names += (i ? "," : "") + cols[i]->name;
          return "DELETE FROM " + def.name + " WHERE (" + names + ") IN (SELECT * FROM unnest(" +
                 arrays + "))";
        },
        [] { return std::vector<Oid>(); });
    std::vector<PgParam> params;
    for (std::string& a : chunk.arrays) params.push_back(PgParam{"{" + a + "}", false});
    r.flushed.push_back(
        PgFlushEntry{r.Add(PgExecute(name, std::move(params))), &def, chunk.erase, chunk.rows});
  }
  pending_.clear();
  pending_keys_.clear();
  pending_rows_ = 0;
  pending_bytes_ = 0;
}

bool PgWriteBatch::Check(PgRound& r) {
  for (const PgFlushEntry& f : r.flushed) {
    const PgOutcome& o = r.At(f.cmd);
    if (!o.ok()) {
      conn_.SetErrorFrom(o);
      conn_.CheckLost();
      return false;
    }
    if (!f.erase) {
      // The server reports the rows it really stored: with 1000 sent and 998 stored, 2 are added
      // to the refused ones. Check still returns true then, and the caller learns of it from
      // refused_rows().
      const auto stored =
          static_cast<std::size_t>(std::strtoll(PQcmdTuples(o.res.get()), nullptr, 10));
      if (stored < f.rows) {
        refused_rows_ += f.rows - stored;
        refused_table_ = f.def->name;
      }
    }
  }
  return true;
}

bool PgWriteBatch::Flush() {
  if (pending_.empty()) return true;
  PgRound r;
  AddTo(r);
  conn_.Run(r);
  // Runs before the outcomes are judged, so that a statement whose preparation failed is struck
  // from the fixed ones even when Check returns false.
  statements_.Confirm(r);
  return Check(r);
}

void PgWriteBatch::Drop() {
  pending_.clear();
  pending_keys_.clear();
  pending_rows_ = 0;
  pending_bytes_ = 0;
  refused_rows_ = 0;
}

}  // namespace ppto
