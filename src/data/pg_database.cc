// The PostgreSQL backend (libpq), for a company whose payroll database is a
// server shared by many users.
//
// It keeps the contract of the SQLite backend, so that every statement of the
// engine runs unchanged on both:
//
// - Statements arrive as text with their values as string literals. The
//   literals are lifted out and bound as parameters, and the statement is
//   prepared once per text with the literals replaced (an LRU cache). The
//   parameters are untyped, so that PostgreSQL takes each one's type from
//   where it stands, as SQLite's affinity does; a statement where that leaves
//   a type open ("INSERT INTO PTMC SELECT EMPLEADO, ? ...") is prepared again
//   with every parameter typed as text.
// - Texts compare without regard to letter case through the collation
//   ppto_nocase (see SchemaSql), and NULL (no date) sorts before every date as
//   on SQLite: ORDER BY items that may be NULL get NULLS FIRST / NULLS LAST.
// - Numbers fetched into text columns (the WDUM scratch table) read as SQLite
//   writes them, so that sums and counts give the same text on both.
// - PostgreSQL ends the whole transaction at any error, but the engine reports
//   a failed statement and goes on with the run's transaction. Every statement
//   that arrives as text therefore runs under a savepoint inside a
//   transaction, sent in the same round trip as the statement (SAVEPOINT,
//   statement, RELEASE in one pipeline); after an error the backend rolls back
//   to it. A savepoint around a read costs no transaction id, so it does not
//   grow the server's subtransaction cache. The statements the backend builds
//   itself (keyed reads, counts, row inserts and deletes) cannot fail on bad
//   input and run without one: a savepoint per inserted row would hand out a
//   subtransaction id per row, and past 64 of them every other session's
//   snapshots get slower. Measured on a local server (57 us a round trip):
//   a read costs 110 us with its savepoint and 77 us without, and a whole
//   run of the demo budget (1,000 employees, 90,000 ledger rows) took the
//   same time with and without them, its time going to round trips.
// - Inside a transaction, inserted and deleted rows are batched per table and
//   sent as one multi-row statement (INSERT ... SELECT FROM unnest(...), DELETE
//   ... = ANY(...)) together with the next statement in the same round trip,
//   so writing the ledger costs no round trip per row (100,000 rows: 38 us a
//   row, against a round trip and the insert itself for each row one by one).
//   Every other operation sends the pending rows first, so nothing reads
//   around them. Inserts use ON CONFLICT DO NOTHING: a key already taken in
//   the batch is refused at once as a duplicate (the caller retries with
//   another key); a key that turns out to be taken on the server when the
//   batch is sent cannot be handed back to the caller any more, so the commit
//   then fails and rolls the run back rather than storing the run without
//   those rows. Outside a transaction every insert is sent at once.
// - A run's transaction is REPEATABLE READ: it sees one snapshot, as a run on
//   SQLite does (it holds the write lock from its start). So the same keyed
//   read, or the same plain read of one table, gives the same rows until the
//   session writes to that table, and is answered from memory after the first
//   (items, concepts, groupings, ... read once per employee and item). On the
//   demo budget that took a run from 11.6 s to 7.2 s (SQLite: 2.3 s).
// - A result is read whole when it is small. The first time a statement text
//   is sent it asks for at most kProbeRows + 1 rows; when it gets more, the
//   statement is read from then on through a server cursor, kFetchRows at a
//   time (the deletion of an earlier budget reads every ledger row of it).
#include <libpq-fe.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <list>
#include <memory>
#include <unordered_map>
#include <unordered_set>

#include "data/database.h"
#include "data/pg_sql.h"
#include "data/sql_text.h"
#include "data/tables.h"

namespace ppto {
namespace {

constexpr std::size_t kCacheCapacity = 256;
constexpr int kProbeRows = 5000;
constexpr int kFetchRows = 2000;
constexpr std::size_t kBatchRows = 1000;
constexpr std::size_t kBatchBytes = std::size_t{4} << 20;
constexpr std::size_t kMaxCachedReads = 200000;
constexpr int kMaxCachedRows = 500;                   // rows of one result kept
constexpr std::size_t kMaxCachedResultRows = 200000;  // rows of all results kept

constexpr Oid kOidBool = 16;
constexpr Oid kOidInt8 = 20;
constexpr Oid kOidInt2 = 21;
constexpr Oid kOidInt4 = 23;
constexpr Oid kOidText = 25;
constexpr Oid kOidFloat4 = 700;
constexpr Oid kOidFloat8 = 701;
constexpr Oid kOidNumeric = 1700;

constexpr const char* kDuplicateState = "23505";

struct ResultDeleter {
  void operator()(PGresult* r) const { PQclear(r); }
};
using Result = std::unique_ptr<PGresult, ResultDeleter>;
using SharedResult = std::shared_ptr<PGresult>;

SharedResult Share(Result r) { return SharedResult(r.release(), ResultDeleter()); }

// A message of the client library on one line: it breaks its hints (and
// the messages of several failures) onto indented lines of their own.
std::string OneLine(std::string text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
  for (std::size_t p = text.find('\n'); p != std::string::npos; p = text.find('\n', p)) {
    std::size_t end = p + 1;
    while (end < text.size() && (text[end] == '\t' || text[end] == ' ')) ++end;
    text.replace(p, end - p, " ");
  }
  return text;
}

// Windows-1252 to UTF-8. PostgreSQL texts cannot hold a NUL byte; the engine's
// literals never carry one either (FNSQLFMT drops it).
std::string ToDb(std::string_view cp1252) {
  std::string s = Cp1252ToUtf8(cp1252);
  s.erase(std::remove(s.begin(), s.end(), '\0'), s.end());
  return s;
}

struct Param {
  std::string value;
  bool null = false;
};

// One message of a round trip.
struct Cmd {
  enum Kind { kQuery, kPrepare, kExecute } kind = kQuery;
  std::string text;  // SQL (kQuery, kPrepare) or the statement's name (kExecute)
  std::string name;  // kPrepare: the name to give the statement
  std::vector<Oid> types;
  std::vector<Param> params;
};

Cmd Query(std::string sql, std::vector<Param> params = {}, std::vector<Oid> types = {}) {
  Cmd c;
  c.kind = Cmd::kQuery;
  c.text = std::move(sql);
  c.params = std::move(params);
  c.types = std::move(types);
  return c;
}

struct Outcome {
  Result res;
  ExecStatusType status = PGRES_FATAL_ERROR;
  bool ok() const { return status == PGRES_COMMAND_OK || status == PGRES_TUPLES_OK; }
};

// Pending rows of one table, in the order the calls came.
struct Chunk {
  const TableDef* def = nullptr;
  bool erase = false;  // deleted rows (by unique key), else inserted rows
  std::size_t rows = 0;
  std::vector<std::string> arrays;  // one array literal per column, without its braces
};

struct FlushEntry {
  std::size_t cmd;
  const TableDef* def;
  bool erase;
  std::size_t rows;
};

// The commands of one round trip and what to check once it has run.
struct Round {
  std::vector<Cmd> cmds;
  std::vector<Outcome> out;
  std::vector<std::pair<std::size_t, std::string>> prepared;  // fixed statements to confirm
  std::vector<FlushEntry> flushed;
  std::size_t savepoint = SIZE_MAX;

  std::size_t Add(Cmd c) {
    cmds.push_back(std::move(c));
    return cmds.size() - 1;
  }
  const Outcome& At(std::size_t i) const { return out[i]; }
};

struct Statement {
  std::string name;                   // prepared statement on the server; empty until prepared
  std::string plain;                  // statement text with numbered placeholders
  bool probe = false;                 // `name` prepares the size-limited form
  bool large = false;                 // read through a server cursor
  bool text_params = false;           // parameters typed as text
  const TableDef* reads = nullptr;    // the one table a plain read reads
  const TableDef* map_def = nullptr;  // column map last used, for this table
  std::vector<int> map;
};

struct CachedRead {
  bool found = false;
  std::string image;  // the record as the read left it
};

struct CachedResult {
  SharedResult rows;
  std::vector<Oid> types;
};

struct Cursor {
  SharedResult rows;
  int next = 0;
  std::vector<int> map;
  std::vector<Oid> types;
  std::string server;  // server cursor the rows come from, when read in parts
  bool more = false;
  bool open = false;
};

// The SQLSTATE as the numeric error code: its five characters read as a
// number in base 36, so that every state has its own code and "00000" is 0.
int StateCode(std::string_view state) {
  int code = 0;
  for (char c : state) {
    const int d = c >= '0' && c <= '9' ? c - '0' : c >= 'A' && c <= 'Z' ? c - 'A' + 10 : 0;
    code = code * 36 + d;
  }
  return code;
}

std::string Lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// Appends one element to an array literal under construction.
void AppendElement(std::string& array, std::string_view value, bool null, bool quote) {
  if (!array.empty()) array += ',';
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
    if (c == '"' || c == '\\') array += '\\';
    array += c;
  }
  array += '"';
}

const char* ArrayType(ColumnKind kind) {
  switch (kind) {
    case ColumnKind::kText:
    case ColumnKind::kDate:
      return "text[]";
    case ColumnKind::kWhole:
    case ColumnKind::kByte:
      return "int4[]";
    case ColumnKind::kReal:
      return "float8[]";
    case ColumnKind::kSerial:
      return "int8[]";
  }
  return "text[]";
}

Oid ParamType(ColumnKind kind) {
  switch (kind) {
    case ColumnKind::kText:
    case ColumnKind::kDate:
      return kOidText;
    case ColumnKind::kWhole:
    case ColumnKind::kByte:
      return kOidInt4;
    case ColumnKind::kReal:
      return kOidFloat8;
    case ColumnKind::kSerial:
      return kOidInt8;
  }
  return kOidText;
}

// The parameter types of a statement whose parameters are these columns.
std::vector<Oid> ParamTypes(const std::vector<const ColumnDesc*>& cols) {
  std::vector<Oid> types;
  for (const ColumnDesc* c : cols) types.push_back(ParamType(c->kind));
  return types;
}

std::string RealParam(double v) {
  // SQLite keeps no sign on a zero it stores (-0 reads back as 0); neither do
  // we, so that both give the same rows.
  if (v == 0) return "0";
  if (std::isnan(v)) return "NaN";
  if (std::isinf(v)) return v > 0 ? "Infinity" : "-Infinity";
  char buf[40];
  std::snprintf(buf, sizeof buf, "%.17g", v);
  return buf;
}

// A buffer column as a parameter value.
Param ColumnParam(const TableRef& table, const ColumnDesc& c) {
  const char* p = ColumnPtr(table, c);
  Param out;
  switch (c.kind) {
    case ColumnKind::kText:
      out.value = ToDb(TrimRight(std::string_view(p, static_cast<std::size_t>(c.width))));
      break;
    case ColumnKind::kWhole:
      out.value = std::to_string(*reinterpret_cast<const int32_t*>(p));
      break;
    case ColumnKind::kByte:
      out.value = std::to_string(*reinterpret_cast<const uint8_t*>(p));
      break;
    case ColumnKind::kSerial:
      out.value = std::to_string(*reinterpret_cast<const int64_t*>(p));
      break;
    case ColumnKind::kReal:
      out.value = RealParam(*reinterpret_cast<const double*>(p));
      break;
    case ColumnKind::kDate: {
      const Day d = *reinterpret_cast<const Day*>(p);
      if (d.IsSet())
        out.value = FormatIsoDate(d);
      else
        out.null = true;
      break;
    }
  }
  return out;
}

bool IsIntegerType(Oid t) { return t == kOidInt8 || t == kOidInt4 || t == kOidInt2; }

// A fetched value as the text SQLite would give for it.
std::string ResultText(const char* v, Oid type) {
  if (type == kOidFloat8 || type == kOidFloat4) return SqliteRealText(std::strtod(v, nullptr));
  if (type == kOidNumeric && std::strpbrk(v, ".eE") != nullptr && std::strcmp(v, "NaN") != 0) {
    return SqliteRealText(std::strtod(v, nullptr));
  }
  if (type == kOidBool) return v[0] == 't' ? "1" : "0";
  return Utf8ToCp1252(v);
}

double ResultReal(const char* v, Oid type) {
  if (type == kOidBool) return v[0] == 't' ? 1 : 0;
  const double d = std::strtod(v, nullptr);
  return std::isfinite(d) && d != 0 ? d : 0;
}

int64_t ResultWhole(const char* v, Oid type) {
  if (type == kOidBool) return v[0] == 't' ? 1 : 0;
  if (IsIntegerType(type)) return std::strtoll(v, nullptr, 10);
  const double d = std::strtod(v, nullptr);
  if (!std::isfinite(d)) return 0;
  if (d >= 9.2e18) return INT64_MAX;
  if (d <= -9.2e18) return INT64_MIN;
  return static_cast<int64_t>(d);
}

void CopyRow(const PGresult* res, int row, const std::vector<int>& map,
             const std::vector<Oid>& types, const TableRef& table) {
  for (std::size_t i = 0; i < map.size(); ++i) {
    if (map[i] < 0) continue;
    const ColumnDesc& c = table.def->columns[static_cast<std::size_t>(map[i])];
    char* p = ColumnPtr(table, c);
    const int col = static_cast<int>(i);
    const bool null = PQgetisnull(res, row, col) != 0;
    const char* v = PQgetvalue(res, row, col);
    const Oid type = types[i];
    switch (c.kind) {
      case ColumnKind::kText: {
        const std::string t = null ? std::string() : ResultText(v, type);
        const std::size_t w = static_cast<std::size_t>(c.width);
        const std::size_t n = std::min(t.size(), w);
        std::memcpy(p, t.data(), n);
        std::memset(p + n, ' ', w - n);
        break;
      }
      case ColumnKind::kWhole: {
        const int64_t x = null ? 0 : ResultWhole(v, type);
        *reinterpret_cast<int32_t*>(p) = x < INT32_MIN   ? INT32_MIN
                                         : x > INT32_MAX ? INT32_MAX
                                                         : static_cast<int32_t>(x);
        break;
      }
      case ColumnKind::kByte: {
        const int64_t x = null ? 0 : ResultWhole(v, type);
        *reinterpret_cast<uint8_t*>(p) = static_cast<uint8_t>(x < 0 ? 0 : x > 255 ? 255 : x);
        break;
      }
      case ColumnKind::kSerial:
        *reinterpret_cast<int64_t*>(p) = null ? 0 : ResultWhole(v, type);
        break;
      case ColumnKind::kReal:
        *reinterpret_cast<double*>(p) = null ? 0 : ResultReal(v, type);
        break;
      case ColumnKind::kDate: {
        Day d;
        if (!null) {
          if (const auto parsed = ParseIsoDate(v)) d = *parsed;
        }
        *reinterpret_cast<Day*>(p) = d;
        break;
      }
    }
  }
}

// Whether a column named in an ORDER BY can never be NULL: every column but
// the dates is declared NOT NULL. An unknown name may be an expression's alias.
bool NeverNull(std::string_view qualifier, std::string_view column) {
  bool seen = false;
  for (const TableDef* t : AllTables()) {
    if (!qualifier.empty() && !SameCode(qualifier, t->name)) continue;
    const int i = t->ColumnIndex(column);
    if (i < 0) continue;
    if (t->columns[static_cast<std::size_t>(i)].kind == ColumnKind::kDate) return false;
    seen = true;
  }
  if (!seen && !qualifier.empty()) return NeverNull("", column);  // an alias of a table
  return seen;
}

// The server writes names folded to lower case ("relation "cpr" does not
// exist"); the engine's tables, columns and keys are shown as the engine
// writes them.
std::string WithEngineNames(const std::string& message) {
  static const std::unordered_set<std::string> names = [] {
    std::unordered_set<std::string> all;
    for (const TableDef* t : AllTables()) {
      all.insert(Upper(t->name));
      for (const ColumnDesc& c : t->columns) all.insert(Upper(c.name));
      for (const KeyDesc& k : t->keys) all.insert(Upper(k.name));
    }
    return all;
  }();
  std::string out = message;
  std::size_t i = 0;
  while ((i = out.find('"', i)) != std::string::npos) {
    const std::size_t end = out.find('"', i + 1);
    if (end == std::string::npos) break;
    const std::string name = Upper(std::string_view(out).substr(i + 1, end - i - 1));
    if (names.count(name) != 0) out.replace(i + 1, end - i - 1, name);
    i = end + 1;
  }
  return out;
}

const KeyDesc* FirstUniqueKey(const TableDef& def) {
  for (const KeyDesc& k : def.keys) {
    if (k.unique) return &k;
  }
  return nullptr;
}

class PgDatabase final : public Database {
 public:
  PgDatabase(PGconn* conn, const OpenOptions& options) : conn_(conn), options_(options) {}

  ~PgDatabase() override { PQfinish(conn_); }

  bool Send(const TableRef& table, std::string_view sql) override {
    CloseCursor(table.def);
    ClearError();
    ParameterizedSql lifted = LiftLiterals(sql);
    std::vector<Param> params;
    params.reserve(lifted.values.size());
    for (const std::string& v : lifted.values) params.push_back(Param{ToDb(v), false});
    Statement* st = Lookup(lifted.text);
    if (st->large) return OpenServerCursor(table, *st, params);
    // A plain read of a table the transaction has not written gives the same
    // rows as the last time (see Begin).
    std::string cache_key;
    std::unordered_map<std::string, CachedResult>* cache = nullptr;
    if (st->reads != nullptr && InTransaction()) {
      cache_key = lifted.text;
      for (const Param& p : params) {
        cache_key += '\x1f';
        cache_key += p.value;
      }
      cache = &select_cache_[st->reads];
      auto hit = cache->find(cache_key);
      if (hit != cache->end()) {
        Cursor& c = cursors_[table.def];
        c.rows = hit->second.rows;
        c.types = hit->second.types;
        c.map = ColumnMap(table.def, c.rows.get());
        c.next = 0;
        c.open = true;
        c.more = false;
        return true;
      }
    }

    for (int attempt = 0; attempt < 4; ++attempt) {
      ClearError();
      Round r;
      AddFlush(r);
      OpenSavepoint(r);
      std::size_t prep = SIZE_MAX;
      if (st->name.empty()) {
        st->name = NewName();
        Cmd c;
        c.kind = Cmd::kPrepare;
        c.name = st->name;
        c.text = st->probe ? ProbeForm(st->plain) : st->plain;
        if (st->text_params) c.types.assign(params.size(), kOidText);
        prep = r.Add(std::move(c));
      }
      Cmd e;
      e.kind = Cmd::kExecute;
      e.text = st->name;
      e.params = params;
      const std::size_t exec = r.Add(std::move(e));
      CloseSavepoint(r);
      Run(r);
      if (!AfterFlush(r)) {
        RecoverSavepoint(r);
        if (prep != SIZE_MAX && !r.At(prep).ok()) st->name.clear();
        return false;
      }
      if (prep != SIZE_MAX && !r.At(prep).ok()) {
        // The statement did not prepare: the size-limited form may not fit
        // it, or a parameter's type was left open.
        const std::string state = StateOf(r.At(prep));
        st->name.clear();
        SetErrorFrom(r, prep);
        RecoverSavepoint(r);
        if (st->probe) {
          st->probe = false;
          continue;
        }
        if (!st->text_params && (state == "42P18" || state == "42725" || state == "42804")) {
          st->text_params = true;
          continue;
        }
        return false;
      }
      const Outcome& o = r.At(exec);
      if (!o.ok()) {
        SetErrorFrom(r, exec);
        RecoverSavepoint(r);
        // A table changed its columns since the statement was prepared.
        if (prep == SIZE_MAX && state_ == "0A000") {
          st->name.clear();
          continue;
        }
        return false;
      }
      if (o.status != PGRES_TUPLES_OK) {
        ForgetReads();
        return true;
      }
      if (st->probe && PQntuples(o.res.get()) > kProbeRows) {
        st->large = true;
        return OpenServerCursor(table, *st, params);
      }
      Cursor& c = cursors_[table.def];
      if (st->map_def != table.def) {
        st->map = ColumnMap(table.def, o.res.get());
        st->map_def = table.def;
      }
      c.map = st->map;
      c.types = ColumnTypes(o.res.get());
      c.rows = Share(std::move(r.out[exec].res));
      c.next = 0;
      c.open = true;
      c.more = false;
      if (cache != nullptr && PQntuples(c.rows.get()) <= kMaxCachedRows) {
        cached_results_ += 1;
        cached_rows_ += static_cast<std::size_t>(PQntuples(c.rows.get()));
        if (cached_results_ > kMaxCachedReads || cached_rows_ > kMaxCachedResultRows) {
          ForgetReads();
        } else {
          (*cache)[cache_key] = CachedResult{c.rows, c.types};
        }
      }
      return true;
    }
    return false;
  }

  bool Fetch(const TableRef& table) override {
    auto it = cursors_.find(table.def);
    if (it == cursors_.end() || !it->second.open) return false;
    Cursor& c = it->second;
    if (c.next >= PQntuples(c.rows.get())) {
      if (!c.more || !FetchMore(c)) {
        CloseCursor(table.def);
        return false;
      }
      if (PQntuples(c.rows.get()) == 0) {
        CloseCursor(table.def);
        return false;
      }
    }
    CopyRow(c.rows.get(), c.next++, c.map, c.types, table);
    return true;
  }

  bool Get(const TableRef& table, const KeyDesc& key, int ncols) override {
    ClearError();
    const TableDef& def = *table.def;
    const int n = ncols < 0 || ncols > static_cast<int>(key.columns.size())
                      ? static_cast<int>(key.columns.size())
                      : ncols;
    std::vector<const ColumnDesc*> cols;
    for (int i = 0; i < n; ++i) {
      cols.push_back(
          &def.columns[static_cast<std::size_t>(key.columns[static_cast<std::size_t>(i)])]);
    }
    std::vector<Param> params;
    for (const ColumnDesc* c : cols) params.push_back(ColumnParam(table, *c));
    const std::string id = "get:" + def.name + ":" + key.name + ":" + std::to_string(n);
    // Inside a transaction the same keyed read gives the same row until this
    // session writes to the table (see Begin).
    std::string cache_key;
    std::unordered_map<std::string, CachedRead>* cache = nullptr;
    if (InTransaction()) {
      cache_key = id;
      for (const Param& p : params) {
        cache_key += '\x1f';
        cache_key += p.null ? std::string("\x01") : p.value;
      }
      cache = &read_cache_[table.def];
      auto hit = cache->find(cache_key);
      if (hit != cache->end()) {
        if (!hit->second.found) return false;
        std::memcpy(table.record, hit->second.image.data(), def.record_size);
        return true;
      }
    }
    Round r;
    AddFlush(r);
    const std::string name = Fixed(
        r, id,
        [&] {
          // The declared columns, not *: a column added to the table later
          // does not change what the prepared statement returns.
          std::string sql = "SELECT ";
          for (std::size_t i = 0; i < def.columns.size(); ++i) {
            sql += (i ? "," : "") + def.columns[i].name;
          }
          sql += " FROM " + def.name + " WHERE ";
          for (std::size_t i = 0; i < cols.size(); ++i) {
            if (i) sql += " AND ";
            sql += cols[i]->name + " = $" + std::to_string(i + 1);
          }
          sql += " ORDER BY ";
          for (std::size_t i = 0; i < key.columns.size(); ++i) {
            const ColumnDesc& c = def.columns[static_cast<std::size_t>(key.columns[i])];
            if (i) sql += ",";
            sql += c.name;
            if (c.kind == ColumnKind::kDate) sql += " NULLS FIRST";
          }
          return sql + " LIMIT 1";
        },
        [&] { return ParamTypes(cols); });
    Cmd e;
    e.kind = Cmd::kExecute;
    e.text = name;
    e.params = std::move(params);
    const std::size_t exec = r.Add(std::move(e));
    Run(r);
    if (!AfterFlush(r)) return false;
    const Outcome& o = r.At(exec);
    if (!o.ok()) {
      SetErrorFrom(o);
      CheckLost();
      return false;
    }
    if (cache != nullptr && ++cached_reads_ > kMaxCachedReads) {
      ForgetReads();
      cache = nullptr;
    }
    if (PQntuples(o.res.get()) == 0) {
      if (cache != nullptr) (*cache)[cache_key] = CachedRead{false, {}};
      return false;
    }
    auto& map = select_maps_[table.def];
    if (map.empty()) map = ColumnMap(table.def, o.res.get());
    CopyRow(o.res.get(), 0, map, ColumnTypes(o.res.get()), table);
    if (cache != nullptr) {
      (*cache)[cache_key] =
          CachedRead{true, std::string(static_cast<const char*>(table.record), def.record_size)};
    }
    return true;
  }

  bool Insert(const TableRef& table) override {
    ClearError();
    const TableDef& def = *table.def;
    read_cache_.erase(&def);
    select_cache_.erase(&def);
    if (!InTransaction()) return InsertNow(table);
    // The row joins the table's batch.
    if (const KeyDesc* unique = FirstUniqueKey(def);
        unique != nullptr &&
        def.columns[static_cast<std::size_t>(unique->columns[0])].kind != ColumnKind::kSerial) {
      std::string key;
      for (int col : unique->columns) {
        const ColumnDesc& c = def.columns[static_cast<std::size_t>(col)];
        const Param p = ColumnParam(table, c);
        key += p.null ? std::string("\x01")
               : c.kind == ColumnKind::kText
                   ? Upper(TrimRight(
                         std::string_view(ColumnPtr(table, c), static_cast<std::size_t>(c.width))))
                   : p.value;
        key += '\x1f';
      }
      if (!pending_keys_[&def].insert(key).second) {
        SetDuplicate(def);
        return false;
      }
    }
    Chunk& chunk = PendingChunk(def, false);
    std::size_t i = 0;
    for (const ColumnDesc& c : def.columns) {
      if (c.kind == ColumnKind::kSerial) continue;
      std::string& array = chunk.arrays[i++];
      const std::size_t before = array.size();
      const Param p = ColumnParam(table, c);
      AppendElement(array, p.value, p.null,
                    c.kind == ColumnKind::kText || c.kind == ColumnKind::kDate);
      pending_bytes_ += array.size() - before;
    }
    ++chunk.rows;
    ++pending_rows_;
    if (pending_rows_ >= kBatchRows || pending_bytes_ >= kBatchBytes) return Flush();
    return true;
  }

  bool DeleteCurrent(const TableRef& table) override {
    ClearError();
    const TableDef& def = *table.def;
    read_cache_.erase(&def);
    select_cache_.erase(&def);
    const KeyDesc* unique = FirstUniqueKey(def);
    if (unique != nullptr && InTransaction()) {
      Chunk& chunk = PendingChunk(def, true);
      for (std::size_t i = 0; i < unique->columns.size(); ++i) {
        const ColumnDesc& c = def.columns[static_cast<std::size_t>(unique->columns[i])];
        std::string& array = chunk.arrays[i];
        const std::size_t before = array.size();
        const Param p = ColumnParam(table, c);
        AppendElement(array, p.value, p.null,
                      c.kind == ColumnKind::kText || c.kind == ColumnKind::kDate);
        pending_bytes_ += array.size() - before;
      }
      ++chunk.rows;
      ++pending_rows_;
      // A deleted key may be inserted again.
      pending_keys_.erase(&def);
      if (pending_rows_ >= kBatchRows || pending_bytes_ >= kBatchBytes) return Flush();
      return true;
    }
    std::vector<const ColumnDesc*> cols;
    if (unique != nullptr) {
      for (int col : unique->columns) cols.push_back(&def.columns[static_cast<std::size_t>(col)]);
    } else {
      for (const ColumnDesc& c : def.columns) cols.push_back(&c);
    }
    Round r;
    AddFlush(r);
    const std::string name = Fixed(
        r, "del1:" + def.name,
        [&] {
          std::string where;
          for (std::size_t i = 0; i < cols.size(); ++i) {
            if (i) where += " AND ";
            where += cols[i]->name +
                     (cols[i]->kind == ColumnKind::kDate ? " IS NOT DISTINCT FROM $" : " = $") +
                     std::to_string(i + 1);
          }
          if (unique != nullptr) return "DELETE FROM " + def.name + " WHERE " + where;
          // Without a unique key, one of the equal rows goes, as on SQLite.
          return "DELETE FROM " + def.name + " WHERE ctid = (SELECT ctid FROM " + def.name +
                 " WHERE " + where + " LIMIT 1)";
        },
        [&] { return ParamTypes(cols); });
    Cmd e;
    e.kind = Cmd::kExecute;
    e.text = name;
    for (const ColumnDesc* c : cols) e.params.push_back(ColumnParam(table, *c));
    const std::size_t exec = r.Add(std::move(e));
    Run(r);
    if (!AfterFlush(r)) return false;
    if (!r.At(exec).ok()) {
      SetErrorFrom(r.At(exec));
      CheckLost();
      return false;
    }
    return true;
  }

  int64_t Count(const TableDef& table) override {
    ClearError();
    Round r;
    AddFlush(r);
    const std::string name = Fixed(
        r, "count:" + table.name, [&] { return "SELECT COUNT(*) FROM " + table.name; },
        [] { return std::vector<Oid>(); });
    Cmd e;
    e.kind = Cmd::kExecute;
    e.text = name;
    const std::size_t exec = r.Add(std::move(e));
    Run(r);
    if (!AfterFlush(r)) return 0;
    const Outcome& o = r.At(exec);
    if (!o.ok() || PQntuples(o.res.get()) < 1) {
      SetErrorFrom(o);
      CheckLost();
      return 0;
    }
    return std::strtoll(PQgetvalue(o.res.get(), 0, 0), nullptr, 10);
  }

  int64_t Execute(std::string_view sql) override {
    ClearError();
    ForgetReads();
    if (!Flush()) return -1;
    const bool txn = InTransaction();
    if (txn && !Simple("SAVEPOINT ppto_sp")) return -1;
    int64_t changed = 0;
    bool ok = true;
    const std::string text = ToDb(sql);
    if (PQsendQuery(conn_, text.c_str()) != 1) {
      SetConnectionError();
      ok = false;
    } else {
      while (PGresult* raw = PQgetResult(conn_)) {
        Result res(raw);
        const ExecStatusType status = PQresultStatus(raw);
        if (status == PGRES_COMMAND_OK || status == PGRES_TUPLES_OK) {
          changed += std::strtoll(PQcmdTuples(raw), nullptr, 10);
        } else if (ok) {
          Outcome o;
          o.status = status;
          o.res = std::move(res);
          SetErrorFrom(o);
          ok = false;
        }
      }
    }
    if (txn) {
      const DbError kept = error_;
      Simple(ok ? "RELEASE SAVEPOINT ppto_sp"
                : "ROLLBACK TO SAVEPOINT ppto_sp; RELEASE SAVEPOINT ppto_sp");
      error_ = kept;
    }
    if (!ok) CheckLost();
    return ok ? changed : -1;
  }

  std::vector<std::string> ColumnNames(std::string_view table) override {
    ClearError();
    std::vector<std::string> names;
    if (table.empty() || !std::all_of(table.begin(), table.end(), [](char c) {
          return std::isalnum(static_cast<unsigned char>(c)) || c == '_';
        })) {
      return names;
    }
    Round r;
    AddFlush(r);
    const std::string name = Fixed(
        r, "columns",
        [] {
          return std::string(
              "SELECT attname FROM pg_attribute WHERE attrelid = to_regclass($1) AND attnum > 0 "
              "AND NOT attisdropped ORDER BY attnum");
        },
        [] { return std::vector<Oid>{kOidText}; });
    Cmd e;
    e.kind = Cmd::kExecute;
    e.text = name;
    e.params.push_back(Param{Lower(table), false});
    const std::size_t exec = r.Add(std::move(e));
    Run(r);
    if (!AfterFlush(r)) return names;
    const Outcome& o = r.At(exec);
    if (!o.ok()) {
      SetErrorFrom(o);
      return names;
    }
    for (int i = 0; i < PQntuples(o.res.get()); ++i)
      names.push_back(Upper(PQgetvalue(o.res.get(), i, 0)));
    return names;
  }

  const DbError& LastError() const override { return error_; }
  bool LastErrorIsDuplicate() const override { return state_ == kDuplicateState; }
  const DbError* FatalError() const override { return fatal_.fatal ? &fatal_ : nullptr; }

  // A run's transaction sees one snapshot of the database, as on SQLite,
  // where the run holds the database's write lock from its start: the
  // transaction is REPEATABLE READ, and so a keyed read gives the same row
  // each time until the session itself writes to that table. Such reads
  // (items, concepts, increments, payroll types, ... once per employee and
  // item) are therefore answered from memory after the first.
  bool Begin() override {
    ClearError();
    fatal_ = DbError{};
    CloseAllCursors();
    ForgetReads();
    if (InTransaction()) {
      SetErrorText("25001", "a transaction is already open");
      return false;
    }
    refused_rows_ = 0;
    return Simple("BEGIN ISOLATION LEVEL REPEATABLE READ");
  }

  // A session-level advisory lock on the schema and the budget code: held
  // across the run's transaction and released after it, or by the server when
  // the connection ends (a killed run never keeps it). Budgets of the same
  // code in other schemas are other data and do not wait.
  bool TakeTurn(std::string_view name) override {
    ClearError();
    Result tried = TurnQuery("pg_try_advisory_lock", name);
    if (!tried || PQresultStatus(tried.get()) != PGRES_TUPLES_OK) {
      return TurnFailed(std::move(tried));
    }
    if (std::strcmp(PQgetvalue(tried.get(), 0, 0), "t") == 0) return true;
    if (options_.on_wait) options_.on_wait(options_.on_wait_ctx);
    Result waited = TurnQuery("pg_advisory_lock", name);
    if (!waited || PQresultStatus(waited.get()) != PGRES_TUPLES_OK) {
      return TurnFailed(std::move(waited));
    }
    return true;
  }

  void ReleaseTurn(std::string_view name) override {
    TurnQuery("pg_advisory_unlock", name);
  }

  bool Commit() override {
    ClearError();
    CloseAllCursors();
    ForgetReads();
    if (!InTransaction()) {
      SetErrorText("25P01", "no transaction is open");
      return false;
    }
    if (!Flush()) {
      const DbError kept = error_;
      const std::string state = state_;
      Rollback();
      error_ = kept;
      state_ = state;
      return false;
    }
    if (refused_rows_ > 0) {
      const std::string message = std::to_string(refused_rows_) + " row(s) of " + refused_table_ +
                                  " were refused because their unique key was already taken; "
                                  "the transaction was rolled back";
      Rollback();
      SetErrorText(kDuplicateState, message);
      return false;
    }
    if (PQtransactionStatus(conn_) == PQTRANS_INERROR) {
      const DbError kept = txn_error_;
      Rollback();
      SetErrorText(kept.text.empty() ? "25P02" : kept.text,
                   "the transaction was ended by an earlier error" +
                       (kept.message.empty() ? std::string() : ": " + kept.message));
      return false;
    }
    Round r;
    r.Add(Query("CLOSE ALL"));
    const std::size_t commit = r.Add(Query("COMMIT"));
    Run(r);
    const Outcome& o = r.At(commit);
    if (!o.ok()) {
      SetErrorFrom(o);
      return false;
    }
    if (std::strcmp(PQcmdStatus(o.res.get()), "COMMIT") != 0) {
      SetErrorText("40000", "the transaction was rolled back by the server");
      return false;
    }
    return true;
  }

  bool Rollback() override {
    CloseAllCursors();
    ForgetReads();
    pending_.clear();
    pending_keys_.clear();
    pending_rows_ = 0;
    pending_bytes_ = 0;
    refused_rows_ = 0;
    txn_error_ = DbError{};
    if (!InTransaction()) return true;
    ClearError();
    Round r;
    const std::size_t rollback = r.Add(Query("ROLLBACK"));
    r.Add(Query("CLOSE ALL"));
    Run(r);
    if (!r.At(rollback).ok()) {
      SetErrorFrom(r.At(rollback));
      return false;
    }
    return true;
  }

  bool InTransaction() const override {
    const PGTransactionStatusType s = PQtransactionStatus(conn_);
    return s == PQTRANS_INTRANS || s == PQTRANS_INERROR;
  }

  std::string_view Backend() const override { return "postgresql"; }
  // The server process of this connection: no two open connections share it.
  uint32_t ConcurrentWriterTag() const override {
    const int pid = PQbackendPID(conn_);
    return pid > 0 ? static_cast<uint32_t>(pid) : 1;
  }

 private:
  // ---- errors -------------------------------------------------------------

  void ClearError() {
    error_ = DbError{};
    state_.clear();
  }

  void SetErrorText(const std::string& state, const std::string& message) {
    state_ = state;
    error_.text = state;
    error_.code = StateCode(state);
    if (error_.code == 0) error_.code = 1;
    error_.message = Utf8ToCp1252(message);
    // Lost connection, no resources, system or internal errors, a read-only
    // server: the database did not do what it was asked.
    const std::string_view cls = std::string_view(state).substr(0, 2);
    error_.fatal =
        cls == "08" || cls == "53" || cls == "58" || cls == "XX" || cls == "57" || state == "25006";
    // A lock not granted in time, a serialization failure or a deadlock: the
    // statement did not do its work, and going on would store a budget on
    // top of rows it could not see or remove.
    error_.locked = state == "55P03" || cls == "40";
    if (error_.locked) error_.fatal = true;
    if (error_.fatal && !fatal_.fatal) fatal_ = error_;
  }

  // After a failure that was not undone: when the transaction is left
  // aborted, everything it did is lost, and the failure is fatal.
  void CheckLost() {
    if (PQtransactionStatus(conn_) != PQTRANS_INERROR) return;
    error_.fatal = true;
    if (!fatal_.fatal) fatal_ = error_;
    if (txn_error_.ok()) txn_error_ = error_;
  }

  static std::string StateOf(const Outcome& o) {
    if (o.res) {
      if (const char* s = PQresultErrorField(o.res.get(), PG_DIAG_SQLSTATE)) return s;
    }
    return "";
  }

  void SetErrorFrom(const Outcome& o) {
    std::string state = StateOf(o);
    std::string message;
    if (o.res) {
      if (const char* m = PQresultErrorField(o.res.get(), PG_DIAG_MESSAGE_PRIMARY)) message = m;
    }
    if (o.status == PGRES_PIPELINE_ABORTED && message.empty()) {
      message = "the statement was not run: an earlier one of the transaction failed";
      if (state.empty()) state = "25P02";
    }
    if (message.empty()) message = OneLine(PQerrorMessage(conn_));
    if (state.empty()) state = PQstatus(conn_) == CONNECTION_BAD ? "08006" : "XX000";
    SetErrorText(state, WithEngineNames(message));
  }

  // The error of command `i` of `r`; when the server skipped it, the error of
  // the command that made it skip the rest.
  void SetErrorFrom(const Round& r, std::size_t i) {
    if (r.At(i).status == PGRES_PIPELINE_ABORTED) {
      for (const Outcome& o : r.out) {
        if (o.status == PGRES_FATAL_ERROR) {
          SetErrorFrom(o);
          return;
        }
      }
    }
    SetErrorFrom(r.At(i));
  }

  void SetConnectionError() {
    Outcome o;
    SetErrorFrom(o);
  }

  void SetDuplicate(const TableDef& def) {
    SetErrorText(kDuplicateState, "duplicate key value violates unique key of " + def.name);
  }

  // ---- round trips ----------------------------------------------------------

  // Sends every command of `r` in one round trip and collects one outcome per
  // command. After a failed command the server skips the rest of the round.
  void Run(Round& r) {
    r.out.clear();
    r.out.resize(r.cmds.size());
    if (r.cmds.empty()) return;
    if (PQpipelineStatus(conn_) == PQ_PIPELINE_OFF && PQenterPipelineMode(conn_) != 1) {
      FailAll(r);
      return;
    }
    std::size_t sent = 0;
    for (; sent < r.cmds.size(); ++sent) {
      const Cmd& c = r.cmds[sent];
      std::vector<const char*> values(c.params.size());
      for (std::size_t i = 0; i < c.params.size(); ++i) {
        values[i] = c.params[i].null ? nullptr : c.params[i].value.c_str();
      }
      const int n = static_cast<int>(c.params.size());
      int ok = 0;
      switch (c.kind) {
        case Cmd::kQuery:
          ok = PQsendQueryParams(conn_, c.text.c_str(), n,
                                 c.types.empty() ? nullptr : c.types.data(), values.data(), nullptr,
                                 nullptr, 0);
          break;
        case Cmd::kPrepare:
          ok =
              PQsendPrepare(conn_, c.name.c_str(), c.text.c_str(), static_cast<int>(c.types.size()),
                            c.types.empty() ? nullptr : c.types.data());
          break;
        case Cmd::kExecute:
          ok = PQsendQueryPrepared(conn_, c.text.c_str(), n, values.data(), nullptr, nullptr, 0);
          break;
      }
      if (ok != 1) break;
    }
    if (PQpipelineSync(conn_) != 1) sent = 0;
    for (std::size_t i = 0; i < sent; ++i) {
      PGresult* raw = PQgetResult(conn_);
      if (raw == nullptr) break;
      r.out[i].status = PQresultStatus(raw);
      r.out[i].res.reset(raw);
      while (PGresult* extra = PQgetResult(conn_)) PQclear(extra);
    }
    // The end of the round; on a broken connection nothing more comes.
    for (int guard = 0; guard < 1000; ++guard) {
      PGresult* raw = PQgetResult(conn_);
      if (raw == nullptr) {
        if (PQstatus(conn_) == CONNECTION_BAD) break;
        continue;
      }
      const bool sync = PQresultStatus(raw) == PGRES_PIPELINE_SYNC;
      PQclear(raw);
      if (sync) break;
    }
    PQexitPipelineMode(conn_);
    if (sent < r.cmds.size()) {
      for (std::size_t i = sent; i < r.cmds.size(); ++i) r.out[i].status = PGRES_FATAL_ERROR;
    }
  }

  void FailAll(Round& r) {
    for (Outcome& o : r.out) o.status = PGRES_FATAL_ERROR;
  }

  // `function` of the advisory lock of the turn `name` in this schema.
  Result TurnQuery(std::string_view function, std::string_view name) {
    const std::string sql =
        "SELECT " + std::string(function) + "(20740, hashtext(current_schema() || ' ' || $1))";
    const std::string key = ToDb(name);
    const char* values[] = {key.c_str()};
    return Result(PQexecParams(conn_, sql.c_str(), 1, nullptr, values, nullptr, nullptr, 0));
  }

  bool TurnFailed(Result res) {
    Outcome o;
    o.status = res ? PQresultStatus(res.get()) : PGRES_FATAL_ERROR;
    o.res = std::move(res);
    SetErrorFrom(o);
    return false;
  }

  // One statement without parameters outside any batch (BEGIN, SAVEPOINT, ...).
  bool Simple(const char* sql) {
    Result res(PQexec(conn_, sql));
    Outcome o;
    o.status = res ? PQresultStatus(res.get()) : PGRES_FATAL_ERROR;
    o.res = std::move(res);
    if (o.ok()) return true;
    SetErrorFrom(o);
    return false;
  }

  void OpenSavepoint(Round& r) {
    if (InTransaction()) r.savepoint = r.Add(Query("SAVEPOINT ppto_sp"));
  }
  void CloseSavepoint(Round& r) {
    if (r.savepoint != SIZE_MAX) r.Add(Query("RELEASE SAVEPOINT ppto_sp"));
  }
  // After a failure inside the savepoint of `r`: undo what the statement did,
  // so that the transaction goes on. Keeps the error of the failure.
  void RecoverSavepoint(const Round& r) {
    if (r.savepoint != SIZE_MAX && r.At(r.savepoint).ok()) {
      const DbError kept = error_;
      const std::string state = state_;
      Round undo;
      undo.Add(Query("ROLLBACK TO SAVEPOINT ppto_sp"));
      undo.Add(Query("RELEASE SAVEPOINT ppto_sp"));
      Run(undo);
      error_ = kept;
      state_ = state;
    }
    CheckLost();
  }

  void ForgetReads() {
    read_cache_.clear();
    cached_reads_ = 0;
    select_cache_.clear();
    cached_results_ = 0;
    cached_rows_ = 0;
  }

  // ---- pending rows ---------------------------------------------------------

  Chunk& PendingChunk(const TableDef& def, bool erase) {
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

  // Adds the pending rows to `r`, in the order they came.
  void AddFlush(Round& r) {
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
      const std::string name = Fixed(
          r, (chunk.erase ? "delb:" : "insb:") + def.name,
          [&] {
            std::string arrays;
            for (std::size_t i = 0; i < cols.size(); ++i) {
              if (i) arrays += ",";
              arrays += "$" + std::to_string(i + 1) + "::" + ArrayType(cols[i]->kind);
            }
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
      Cmd e;
      e.kind = Cmd::kExecute;
      e.text = name;
      for (std::string& a : chunk.arrays) e.params.push_back(Param{"{" + a + "}", false});
      r.flushed.push_back(FlushEntry{r.Add(std::move(e)), &def, chunk.erase, chunk.rows});
    }
    pending_.clear();
    pending_keys_.clear();
    pending_rows_ = 0;
    pending_bytes_ = 0;
  }

  // Checks the pending rows sent with `r`. Returns false (error set) when they
  // could not be stored: the transaction is then lost.
  bool AfterFlush(Round& r) {
    for (auto& [index, id] : r.prepared) {
      if (!r.At(index).ok()) fixed_.erase(id);
    }
    for (const FlushEntry& f : r.flushed) {
      const Outcome& o = r.At(f.cmd);
      if (!o.ok()) {
        SetErrorFrom(o);
        CheckLost();
        return false;
      }
      if (!f.erase) {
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

  bool Flush() {
    if (pending_.empty()) return true;
    Round r;
    AddFlush(r);
    Run(r);
    return AfterFlush(r);
  }

  // ---- statements -------------------------------------------------------------

  std::string NewName() { return "ppto_" + std::to_string(++names_); }

  // The LIMIT form that tells a small result from a large one.
  static std::string ProbeForm(const std::string& plain) {
    std::string inner = plain;
    while (!inner.empty() &&
           (inner.back() == ';' || std::isspace(static_cast<unsigned char>(inner.back())))) {
      inner.pop_back();
    }
    return "SELECT * FROM (\n" + inner + "\n) ppto_q LIMIT " + std::to_string(kProbeRows + 1);
  }

  Statement* Lookup(const std::string& lifted) {
    auto it = cache_.find(lifted);
    if (it != cache_.end()) {
      lru_.splice(lru_.begin(), lru_, lru_pos_[lifted]);
      return &it->second;
    }
    if (cache_.size() >= kCacheCapacity) Evict();
    Statement st;
    st.plain = NumberPlaceholders(ToDb(AddSqliteNullOrder(lifted, NeverNull)));
    st.reads = FindTable(SingleTableRead(lifted));
    const std::string kw = FirstKeyword(st.plain);
    st.probe = kw == "SELECT" || kw == "WITH" || kw == "VALUES" || kw == "TABLE" || kw == "(";
    auto [pos, inserted] = cache_.emplace(lifted, std::move(st));
    lru_.push_front(lifted);
    lru_pos_[lifted] = lru_.begin();
    return &pos->second;
  }

  void Evict() {
    std::string sql;
    for (std::size_t n = cache_.size() / 2; n > 0 && !lru_.empty(); --n) {
      const std::string text = lru_.back();
      lru_.pop_back();
      lru_pos_.erase(text);
      auto it = cache_.find(text);
      if (it == cache_.end()) continue;
      if (!it->second.name.empty()) sql += "DEALLOCATE " + it->second.name + ";";
      cache_.erase(it);
    }
    if (sql.empty()) return;
    const DbError kept = error_;
    if (InTransaction()) sql = "SAVEPOINT ppto_sp;" + sql + "RELEASE SAVEPOINT ppto_sp";
    if (!Simple(sql.c_str()) && InTransaction())
      Simple("ROLLBACK TO SAVEPOINT ppto_sp; RELEASE SAVEPOINT ppto_sp");
    error_ = kept;
  }

  // The name of the backend's own statement `id`, prepared in `r` when it is
  // not yet.
  template <class Build, class Types>
  std::string Fixed(Round& r, const std::string& id, Build build, Types types) {
    auto it = fixed_.find(id);
    if (it != fixed_.end()) return it->second;
    const std::string name = NewName();
    fixed_[id] = name;
    Cmd c;
    c.kind = Cmd::kPrepare;
    c.name = name;
    c.text = build();
    c.types = types();
    r.prepared.emplace_back(r.Add(std::move(c)), id);
    return name;
  }

  bool InsertNow(const TableRef& table) {
    const TableDef& def = *table.def;
    Round r;
    const std::string name = Fixed(
        r, "ins1:" + def.name,
        [&] {
          std::string cols, marks;
          int n = 0;
          for (const ColumnDesc& c : def.columns) {
            if (c.kind == ColumnKind::kSerial) continue;
            if (n) {
              cols += ",";
              marks += ",";
            }
            cols += c.name;
            marks += "$" + std::to_string(++n);
          }
          return "INSERT INTO " + def.name + " (" + cols + ") VALUES (" + marks +
                 ") ON CONFLICT DO NOTHING";
        },
        [&] {
          std::vector<Oid> types;
          for (const ColumnDesc& c : def.columns) {
            if (c.kind != ColumnKind::kSerial) types.push_back(ParamType(c.kind));
          }
          return types;
        });
    Cmd e;
    e.kind = Cmd::kExecute;
    e.text = name;
    for (const ColumnDesc& c : def.columns) {
      if (c.kind != ColumnKind::kSerial) e.params.push_back(ColumnParam(table, c));
    }
    const std::size_t exec = r.Add(std::move(e));
    Run(r);
    AfterFlush(r);
    const Outcome& o = r.At(exec);
    if (!o.ok()) {
      SetErrorFrom(o);
      CheckLost();
      return false;
    }
    if (std::strtoll(PQcmdTuples(o.res.get()), nullptr, 10) == 0) {
      SetDuplicate(def);
      return false;
    }
    return true;
  }

  // ---- results ----------------------------------------------------------------

  static std::vector<int> ColumnMap(const TableDef* def, const PGresult* res) {
    const int n = PQnfields(res);
    std::vector<int> map(static_cast<std::size_t>(n), -1);
    for (int i = 0; i < n; ++i) {
      if (def->positional) {
        map[static_cast<std::size_t>(i)] = i < static_cast<int>(def->columns.size()) ? i : -1;
      } else {
        map[static_cast<std::size_t>(i)] = def->ColumnIndex(PQfname(res, i));
      }
    }
    return map;
  }

  static std::vector<Oid> ColumnTypes(const PGresult* res) {
    std::vector<Oid> types(static_cast<std::size_t>(PQnfields(res)));
    for (int i = 0; i < PQnfields(res); ++i) types[static_cast<std::size_t>(i)] = PQftype(res, i);
    return types;
  }

  std::string CursorName(const TableDef* def) { return "ppto_c_" + Lower(def->name); }

  bool OpenServerCursor(const TableRef& table, Statement& st, const std::vector<Param>& params) {
    const std::string name = CursorName(table.def);
    const bool txn = InTransaction();
    Round r;
    AddFlush(r);
    OpenSavepoint(r);
    std::vector<Oid> types;
    if (st.text_params) types.assign(params.size(), kOidText);
    // Outside a transaction the cursor must outlive the statement's own.
    const std::size_t declare = r.Add(Query(
        "DECLARE " + name + " NO SCROLL CURSOR " + (txn ? "" : "WITH HOLD ") + "FOR " + st.plain,
        params, types));
    const std::size_t fetch = r.Add(Query("FETCH " + std::to_string(kFetchRows) + " FROM " + name));
    CloseSavepoint(r);
    Run(r);
    if (!AfterFlush(r)) {
      RecoverSavepoint(r);
      return false;
    }
    for (std::size_t i : {declare, fetch}) {
      if (!r.At(i).ok()) {
        SetErrorFrom(r, i);
        RecoverSavepoint(r);
        if (r.At(declare).ok() && !txn) Simple(("CLOSE " + name).c_str());
        return false;
      }
    }
    Cursor& c = cursors_[table.def];
    c.rows = Share(std::move(r.out[fetch].res));
    c.map = ColumnMap(table.def, c.rows.get());
    c.types = ColumnTypes(c.rows.get());
    c.next = 0;
    c.server = name;
    c.more = PQntuples(c.rows.get()) == kFetchRows;
    c.open = true;
    return true;
  }

  bool FetchMore(Cursor& c) {
    Round r;
    AddFlush(r);
    OpenSavepoint(r);
    const std::size_t fetch =
        r.Add(Query("FETCH " + std::to_string(kFetchRows) + " FROM " + c.server));
    CloseSavepoint(r);
    Run(r);
    if (!AfterFlush(r)) {
      RecoverSavepoint(r);
      return false;
    }
    if (!r.At(fetch).ok()) {
      SetErrorFrom(r, fetch);
      RecoverSavepoint(r);
      return false;
    }
    c.rows = Share(std::move(r.out[fetch].res));
    c.next = 0;
    c.more = PQntuples(c.rows.get()) == kFetchRows;
    return true;
  }

  void CloseCursor(const TableDef* def) {
    auto it = cursors_.find(def);
    if (it == cursors_.end()) return;
    Cursor& c = it->second;
    if (!c.server.empty()) {
      const DbError kept = error_;
      const std::string state = state_;
      const std::string close = "CLOSE " + c.server;
      if (InTransaction()) {
        Round r;
        OpenSavepoint(r);
        r.Add(Query(close));
        CloseSavepoint(r);
        Run(r);
        if (!r.out.empty() && !r.out.back().ok()) RecoverSavepoint(r);
      } else {
        Simple(close.c_str());
      }
      error_ = kept;
      state_ = state;
    }
    c = Cursor{};
  }

  // Drops every pending result. A server cursor opened outside a transaction
  // outlives transactions and is closed here.
  void CloseAllCursors() {
    bool server = false;
    for (auto& [def, c] : cursors_) {
      server = server || !c.server.empty();
      c = Cursor{};
    }
    if (server && PQtransactionStatus(conn_) != PQTRANS_INERROR) {
      const DbError kept = error_;
      const std::string state = state_;
      Simple("CLOSE ALL");
      error_ = kept;
      state_ = state;
    }
  }

  PGconn* conn_;
  OpenOptions options_;
  DbError error_;
  std::string state_;  // SQLSTATE of the last failure
  DbError txn_error_;  // the failure that ended the current transaction
  DbError fatal_;      // the first fatal failure since Begin
  uint64_t names_ = 0;

  std::unordered_map<std::string, Statement> cache_;
  std::list<std::string> lru_;
  std::unordered_map<std::string, std::list<std::string>::iterator> lru_pos_;
  std::unordered_map<std::string, std::string> fixed_;
  std::unordered_map<const TableDef*, Cursor> cursors_;
  std::unordered_map<const TableDef*, std::vector<int>> select_maps_;

  std::unordered_map<const TableDef*, std::unordered_map<std::string, CachedRead>> read_cache_;
  std::size_t cached_reads_ = 0;
  std::unordered_map<const TableDef*, std::unordered_map<std::string, CachedResult>> select_cache_;
  std::size_t cached_results_ = 0;
  std::size_t cached_rows_ = 0;

  std::vector<Chunk> pending_;
  std::unordered_map<const TableDef*, std::unordered_set<std::string>> pending_keys_;
  std::size_t pending_rows_ = 0;
  std::size_t pending_bytes_ = 0;
  std::size_t refused_rows_ = 0;
  std::string refused_table_;
};

void IgnoreNotice(void*, const char*) {}

}  // namespace

std::unique_ptr<Database> OpenPostgresDatabase(const std::string& uri, const OpenOptions& options,
                                               std::string* error) {
  // The URI's own settings win over these defaults; the encoding is always
  // UTF-8, as the backend converts at its boundary.
  const char* keys[] = {"connect_timeout", "application_name", "dbname", "client_encoding",
                        nullptr};
  const char* values[] = {"10", "ppto", uri.c_str(), "UTF8", nullptr};
  PGconn* conn = PQconnectdbParams(keys, values, 1);
  if (conn == nullptr || PQstatus(conn) != CONNECTION_OK) {
    const std::string why = conn ? OneLine(PQerrorMessage(conn)) : "out of memory";
    if (error) *error = "cannot open database " + ShownName(uri) + ": " + why;
    PQfinish(conn);
    return nullptr;
  }
  PQsetNoticeProcessor(conn, IgnoreNotice, nullptr);
  // Exact float text (numbers come back as text); a lock held by another
  // writer is waited for as long as the SQLite backend waits.
  std::string setup = "SET extra_float_digits = 3; SET client_min_messages = warning;";
  if (options.busy_timeout_ms > 0) {
    setup += " SET lock_timeout = " + std::to_string(options.busy_timeout_ms) + ";";
  }
  if (options.read_only) setup += " SET default_transaction_read_only = on;";
  PGresult* res = PQexec(conn, setup.c_str());
  const bool ok = res != nullptr && PQresultStatus(res) == PGRES_COMMAND_OK;
  PQclear(res);
  if (!ok) {
    if (error) {
      *error = "cannot set up the connection to " + ShownName(uri) + ": " + PQerrorMessage(conn);
    }
    PQfinish(conn);
    return nullptr;
  }
  return std::make_unique<PgDatabase>(conn, options);
}

}  // namespace ppto
