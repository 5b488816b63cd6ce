#include "data/storage/pg/pg_write_batch.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "data/values/day.h"
#include "data/values/text.h"

namespace ppto {
namespace {

// Rows are sent once this much is pending (a read of a table with pending
// rows sends them sooner). COPY costs about as much per row whatever the
// batch (1,000 rows a COPY ran as fast as 4,000); the bound keeps the buffer
// small (each pending row also keeps its record image, its key and its
// indexed values, several times its COPY line, and the batch in flight is
// kept until the server has stored it): with 4,000 rows, a run over 8
// connections held 100 MiB.
constexpr std::size_t kBatchRows = 1000;
constexpr std::size_t kBatchBytes = std::size_t{256} << 10;

// Bytes that COPY's text format takes as they are: ASCII but the ones it
// escapes, and no NUL (stored texts never hold one).
bool PlainCopyByte(unsigned char c) {
  return c < 0x80 && c != '\\' && c != '\t' && c != '\n' && c != '\r' && c != '\0';
}

// Appends the Windows-1252 text `s` as UTF-8, with every byte that `plain`
// does not pass written by `escape` (NUL bytes dropped).
template <class Plain, class Escape>
void AppendEscaped(std::string& out, std::string_view s, Plain plain, Escape escape) {
  const char* p = s.data();
  const char* const end = p + s.size();
  while (p < end) {
    const char* q = p;
    while (q < end && plain(static_cast<unsigned char>(*q))) ++q;
    out.append(p, static_cast<std::size_t>(q - p));
    if (q == end) break;
    const auto c = static_cast<unsigned char>(*q);
    if (c >= 0x80) {
      out += Cp1252ToUtf8(std::string_view(q, 1));
    } else if (c != '\0') {
      escape(out, static_cast<char>(c));
    }
    p = q + 1;
  }
}

// `s` without its trailing blanks, eight bytes at a time: most of a ledger
// row's text columns are blank or short in wide fields.
std::string_view WithoutTrailingBlanks(std::string_view s) {
  constexpr uint64_t kBlanks = 0x2020202020202020ULL;
  std::size_t n = s.size();
  while (n >= 8) {
    uint64_t word;
    std::memcpy(&word, s.data() + n - 8, 8);
    if (word != kBlanks) break;
    n -= 8;
  }
  while (n > 0 && s[n - 1] == ' ') --n;
  return s.substr(0, n);
}

char FoldAscii(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }


// Equal texts but for the case of ASCII letters.
bool SameLetters(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (FoldAscii(a[i]) != FoldAscii(b[i])) return false;
  }
  return true;
}

template <class T>
void AppendNumber(std::string& out, T v) {
  char buf[32];
  const auto r = std::to_chars(buf, buf + sizeof buf, v);
  out.append(buf, static_cast<std::size_t>(r.ptr - buf));
}

// A REAL as the server reads it back to the same value. SQLite keeps no sign
// on a zero it stores (-0 reads back as 0); neither do we.
void AppendReal(std::string& out, double v) {
  if (v == 0) {
    out += '0';
  } else if (std::isnan(v)) {
    out += "NaN";
  } else if (std::isinf(v)) {
    out += v > 0 ? "Infinity" : "-Infinity";
  } else {
    AppendNumber(out, v);  // the shortest text that reads back as `v`
  }
}

// Appends one element to an array literal under construction.
void AppendElement(std::string& array, const PgParam& p, bool quote) {
  if (!array.empty()) array += ',';
  if (p.null) {
    array += "NULL";
    return;
  }
  if (!quote) {
    array.append(p.value);
    return;
  }
  array += '"';
  // p.value is UTF-8 already: every byte from 0x80 up passes as it is.
  const char* s = p.value.data();
  const char* const end = s + p.value.size();
  while (s < end) {
    const char* q = s;
    while (q < end && *q != '"' && *q != '\\') ++q;
    array.append(s, static_cast<std::size_t>(q - s));
    if (q == end) break;
    array += '\\';
    array += *q;
    s = q + 1;
  }
  array += '"';
}

}  // namespace

void AppendCopyField(std::string& out, const TableRef& table, const ColumnDesc& c) {
  const char* p = ColumnPtr(table, c);
  switch (c.kind) {
    case ColumnKind::kText:
      AppendEscaped(out,
                    WithoutTrailingBlanks(std::string_view(p, static_cast<std::size_t>(c.width))),
                    PlainCopyByte, [](std::string& o, char ch) {
                      o += '\\';
                      o += ch == '\t' ? 't' : ch == '\n' ? 'n' : ch == '\r' ? 'r' : ch;
                    });
      break;
    case ColumnKind::kWhole:
      AppendNumber(out, *reinterpret_cast<const int32_t*>(p));
      break;
    case ColumnKind::kByte:
      AppendNumber(out, static_cast<int>(*reinterpret_cast<const uint8_t*>(p)));
      break;
    case ColumnKind::kSerial:
      AppendNumber(out, *reinterpret_cast<const int64_t*>(p));
      break;
    case ColumnKind::kReal:
      AppendReal(out, *reinterpret_cast<const double*>(p));
      break;
    case ColumnKind::kDate: {
      const Day d = *reinterpret_cast<const Day*>(p);
      if (d.IsSet())
        out += FormatIsoDate(d);
      else
        out += "\\N";
      break;
    }
  }
}

bool PgWriteBatch::Pending(const TableDef* def) const { return pending_index_.count(def) != 0; }

bool PgWriteBatch::PendingAny(const std::vector<const TableDef*>& tables) const {
  if (pending_.empty()) return false;
  for (const TableDef* def : tables) {
    if (Pending(def)) return true;
  }
  return false;
}

bool PgWriteBatch::MaySee(const TableDef* def,
                          const std::vector<std::pair<int, std::size_t>>& required,
                          const std::vector<std::string>& values) const {
  auto at = pending_index_.find(def);
  if (at == pending_index_.end()) return false;
  if (required.empty()) return true;
  const std::vector<Chunk>& chunks = pending_[at->second].second;
  for (const Chunk& chunk : chunks) {
    if (chunk.erase) return true;
  }
  for (const auto& [col, param] : required) {
    if (param >= values.size() || !IsPrintableAscii(values[param])) return true;
  }
  // First the values each column holds: a value no pending row has in its
  // column rules every row out at once.
  // (When every column's values are sure and each has its value, some row
  // most likely has them all: no need to look for it.)
  bool sure = true;
  for (const auto& [col, param] : required) {
    const ValueIndex& index = IndexOf(*def, col);
    if (!index.unsure && index.values.count(UpperAscii(values[param])) == 0) return false;
    sure = sure && !index.unsure;
  }
  if (sure) return true;
  for (const Chunk& chunk : chunks) {
    for (std::size_t row = 0; row < chunk.rows; ++row) {
      const char* image = chunk.images.data() + row * def->record_size;
      bool meets = true;
      for (const auto& [col, param] : required) {
        const ColumnDesc& c = def->columns[static_cast<std::size_t>(col)];
        const std::string_view stored = WithoutTrailingBlanks(
            std::string_view(image + c.offset, static_cast<std::size_t>(c.width)));
        if (!IsPrintableAscii(stored)) return true;
        if (!SameLetters(stored, values[param])) {
          meets = false;
          break;
        }
      }
      if (meets) return true;
    }
  }
  return false;
}

const PgWriteBatch::ValueIndex& PgWriteBatch::IndexOf(const TableDef& def, int col) const {
  auto [at, added] = value_index_[&def].try_emplace(col);
  ValueIndex& index = at->second;
  if (added) {
    auto table = pending_index_.find(&def);
    if (table != pending_index_.end()) {
      for (const Chunk& chunk : pending_[table->second].second) {
        for (std::size_t row = 0; row < chunk.rows && !chunk.erase; ++row) {
          AddToIndex(index, def, col, chunk.images.data() + row * def.record_size);
        }
      }
    }
  }
  return index;
}

void PgWriteBatch::AddToIndex(ValueIndex& index, const TableDef& def, int col,
                              const char* image) {
  const ColumnDesc& c = def.columns[static_cast<std::size_t>(col)];
  const std::string_view value = WithoutTrailingBlanks(
      std::string_view(image + c.offset, static_cast<std::size_t>(c.width)));
  if (IsPrintableAscii(value))
    index.values.insert(UpperAscii(value));
  else
    index.unsure = true;
}

bool PgWriteBatch::Full() const {
  return pending_rows_ >= kBatchRows || pending_bytes_ >= kBatchBytes;
}

bool PgWriteBatch::Insert(const TableRef& table) {
  const TableDef& def = *table.def;
  if (const KeyDesc* unique = FirstUniqueKey(def);
      unique != nullptr &&
      def.columns[static_cast<std::size_t>(unique->columns[0])].kind != ColumnKind::kSerial) {
    std::string key;
    for (int col : unique->columns) {
      const ColumnDesc& c = def.columns[static_cast<std::size_t>(col)];
      if (c.kind == ColumnKind::kText) {
        // Keys compare without regard to letter case.
        key += Upper(WithoutTrailingBlanks(
            std::string_view(ColumnPtr(table, c), static_cast<std::size_t>(c.width))));
      } else {
        const PgParam p = ColumnParam(table, c);
        key += p.null ? std::string("\x01") : p.value;
      }
      key += '\x1f';
    }
    if (!pending_keys_[&def].insert(key).second) {
      conn_.SetDuplicate(def);
      return false;
    }
  }
  Chunk& chunk = PendingChunk(def, false);
  const std::size_t before = chunk.copy.size();
  bool first = true;
  for (const ColumnDesc& c : def.columns) {
    if (c.kind == ColumnKind::kSerial) continue;
    if (!first) chunk.copy += '\t';
    first = false;
    AppendCopyField(chunk.copy, table, c);
  }
  chunk.copy += '\n';
  chunk.images.append(static_cast<const char*>(table.record), def.record_size);
  if (auto indexes = value_index_.find(&def); indexes != value_index_.end()) {
    for (auto& [col, index] : indexes->second)
      AddToIndex(index, def, col, static_cast<const char*>(table.record));
  }
  pending_bytes_ += chunk.copy.size() - before;
  ++chunk.rows;
  ++pending_rows_;
  return true;
}

void PgWriteBatch::Delete(const TableRef& table, const KeyDesc& unique) {
  const TableDef& def = *table.def;
  Chunk& chunk = PendingChunk(def, true);
  for (std::size_t i = 0; i < unique.columns.size(); ++i) {
    const ColumnDesc& c = def.columns[static_cast<std::size_t>(unique.columns[i])];
    std::string& array = chunk.arrays[i];
    const std::size_t before = array.size();
    AppendElement(array, ColumnParam(table, c),
                  c.kind == ColumnKind::kText || c.kind == ColumnKind::kDate);
    pending_bytes_ += array.size() - before;
  }
  ++chunk.rows;
  ++pending_rows_;
  // A deleted key may be inserted again.
  pending_keys_.erase(&def);
}

PgWriteBatch::Chunk& PgWriteBatch::PendingChunk(const TableDef& def, bool erase) {
  auto [at, added] = pending_index_.emplace(&def, pending_.size());
  if (added) pending_.emplace_back(&def, std::vector<Chunk>());
  std::vector<Chunk>& chunks = pending_[at->second].second;
  if (chunks.empty() || chunks.back().erase != erase) {
    Chunk c;
    c.def = &def;
    c.erase = erase;
    if (erase) c.arrays.resize(FirstUniqueKey(def)->columns.size());
    chunks.push_back(std::move(c));
  }
  return chunks.back();
}

std::string PgWriteBatch::CopyColumns(const TableDef& def) {
  std::string columns;
  for (const ColumnDesc& c : def.columns) {
    if (c.kind == ColumnKind::kSerial) continue;
    if (!columns.empty()) columns += ',';
    columns += c.name;
  }
  return columns;
}

bool PgWriteBatch::SendCopy(Chunk chunk) {
  // The COPY before it is settled first (StartCopy does so).
  if (!conn_.Settle()) return false;
  // Under a savepoint, so that a clash leaves the transaction standing; the
  // savepoint is released in the next round trip.
  const std::string sql = std::string(PgConnection::kCopySavepoint) + "; COPY " +
                          statements_.NameOf(*chunk.def) + " (" + CopyColumns(*chunk.def) +
                          ") FROM STDIN";
  in_flight_ = std::move(chunk);
  if (conn_.StartCopy(sql, in_flight_->copy, in_flight_->def->name)) return true;
  // Not sent: what went wrong is read now.
  return SettleCopy();
}

bool PgWriteBatch::SettleCopy() {
  if (!in_flight_) return conn_.FinishCopy();
  const Chunk chunk = std::move(*in_flight_);
  in_flight_.reset();
  if (conn_.FinishCopy()) {
    conn_.ReleaseCopyLater();
    return true;
  }
  const std::string columns = CopyColumns(*chunk.def);
  if (conn_.state() != kPgDuplicateState) return false;  // FinishCopy checked for a lost transaction
  PgConnection::Kept clash = conn_.Keep();
  if (!conn_.Simple("ROLLBACK TO SAVEPOINT ppto_copy; RELEASE SAVEPOINT ppto_copy")) {
    conn_.Restore(std::move(clash));
    conn_.CheckLost();
    return false;
  }
  conn_.ClearError();
  return SendThroughScratch(chunk, columns);
}

// The rows of `chunk`, some of whose keys are taken: into a scratch table of
// the same columns first, then into the table, leaving out the rows whose key
// is taken (counted as refused).
bool PgWriteBatch::SendThroughScratch(const Chunk& chunk, const std::string& columns) {
  const std::string& table = statements_.NameOf(*chunk.def);
  const std::string scratch = "ppto_scratch_" + Lower(table);
  const std::string create = "CREATE TEMP TABLE IF NOT EXISTS " + scratch +
                             " ON COMMIT DROP AS SELECT " + columns + " FROM " + table +
                             " WITH NO DATA; DELETE FROM " + scratch;
  if (!conn_.Simple(create.c_str()) ||
      !conn_.CopyIn("COPY " + scratch + " (" + columns + ") FROM STDIN", chunk.copy)) {
    conn_.CheckLost();
    return false;
  }
  PgRound r;
  const std::size_t insert =
      r.Add(PgQuery("INSERT INTO " + table + " (" + columns + ") SELECT " + columns + " FROM " +
                    scratch + " ON CONFLICT DO NOTHING"));
  r.Add(PgQuery("DELETE FROM " + scratch));
  conn_.Run(r);
  for (const PgOutcome& o : r.out) {
    if (!o.ok()) {
      conn_.SetErrorFrom(o);
      conn_.CheckLost();
      return false;
    }
  }
  const auto stored =
      static_cast<std::size_t>(std::strtoll(PQcmdTuples(r.At(insert).res.get()), nullptr, 10));
  if (stored < chunk.rows) {
    refused_rows_ += chunk.rows - stored;
    refused_table_ = table;
  }
  return true;
}

bool PgWriteBatch::SendDeletes(const Chunk& chunk) {
  const TableDef& def = *chunk.def;
  std::vector<const ColumnDesc*> cols;
  for (int col : FirstUniqueKey(def)->columns)
    cols.push_back(&def.columns[static_cast<std::size_t>(col)]);
  PgRound r;
  const std::string name = statements_.Fixed(
      r, "delb:" + statements_.NameOf(def),
      [&] {
        std::string arrays;
        for (std::size_t i = 0; i < cols.size(); ++i) {
          if (i) arrays += ",";
          arrays += "$" + std::to_string(i + 1) + "::" + ArrayType(cols[i]->kind);
        }
        if (cols.size() == 1)
          return "DELETE FROM " + statements_.NameOf(def) + " WHERE " + cols[0]->name +
                 " = ANY(" + arrays + ")";
        std::string names;
        for (std::size_t i = 0; i < cols.size(); ++i) names += (i ? "," : "") + cols[i]->name;
        return "DELETE FROM " + statements_.NameOf(def) + " WHERE (" + names +
               ") IN (SELECT * FROM unnest(" +
               arrays + "))";
      },
      [] { return std::vector<Oid>(); });
  std::vector<PgParam> params;
  for (const std::string& a : chunk.arrays) params.push_back(PgParam{"{" + a + "}", false});
  const std::size_t exec = r.Add(PgExecute(name, std::move(params)));
  conn_.Run(r);
  statements_.Confirm(r);
  if (r.At(exec).ok()) return true;
  conn_.SetErrorFrom(r, exec);
  conn_.CheckLost();
  return false;
}

bool PgWriteBatch::Flush() {
  if (pending_.empty()) return true;
  std::vector<std::pair<const TableDef*, std::vector<Chunk>>> tables = std::move(pending_);
  Drop();
  for (auto& [def, chunks] : tables) {
    for (Chunk& chunk : chunks) {
      if (!(chunk.erase ? SendDeletes(chunk) : SendCopy(std::move(chunk)))) return false;
    }
  }
  return true;
}

void PgWriteBatch::Drop() {
  pending_.clear();
  pending_index_.clear();
  value_index_.clear();
  pending_keys_.clear();
  pending_rows_ = 0;
  pending_bytes_ = 0;
}

}  // namespace ppto
