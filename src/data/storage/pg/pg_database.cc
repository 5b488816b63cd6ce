// The PostgreSQL backend (libpq), for a company whose payroll database is a
// server shared by many users.
//
// It keeps the contract of the SQLite backend, so that every statement of the
// engine runs unchanged on both. The work is shared out to parts with one job
// each, which this class composes:
//
// - PgStatements (pg_statements.h): statements arrive as text with their
//   values as string literals. The literals are lifted out and bound as
//   parameters, and the statement is prepared once per text with the literals
//   replaced. The parameters are untyped, so that PostgreSQL takes each one's
//   type from where it stands, as SQLite's affinity does; a statement where
//   that leaves a type open ("INSERT INTO PTMC SELECT EMPLEADO, ? ...") is
//   prepared again with every parameter typed as text. Texts compare without
//   regard to letter case through the collation ppto_nocase (see SchemaSql),
//   and NULL (no date) sorts before every date as on SQLite.
// - PgConnection (pg_round.h): round trips and error mapping. PostgreSQL ends
//   the whole transaction at any error, but the engine reports a failed
//   statement and goes on with the run's transaction. Every statement that
//   arrives as text therefore runs under a savepoint inside a transaction,
//   sent in the same round trip as the statement (SAVEPOINT, statement,
//   RELEASE in one pipeline); after an error the backend rolls back to it. A
//   savepoint around a read costs no transaction id, so it does not grow the
//   server's subtransaction cache. The statements the backend builds itself
//   (keyed reads, counts, row inserts and deletes) cannot fail on bad input
//   and run without one: a savepoint per inserted row would hand out a
//   subtransaction id per row, and past 64 of them every other session's
//   snapshots get slower. Measured on a local server (57 us a round trip): a
//   read costs 110 us with its savepoint and 77 us without, and a whole run of
//   the demo budget (1,000 employees, 90,000 ledger rows) took the same time
//   with and without them, its time going to round trips.
// - PgWriteBatch (pg_write_batch.h): inside a transaction, inserted and
//   deleted rows are batched and sent only when a statement is about to read
//   a table that has pending rows, when enough is pending, and at commit;
//   inserted rows go with COPY, and the server stores a batch while the
//   session computes the next (its outcome is read before the connection's
//   next use). Outside a transaction every insert is sent at once.
// - PgReadCache (pg_read_cache.h): the same keyed read, or the same plain
//   read of one table, inside a run's REPEATABLE READ transaction is answered
//   from memory after the first, as ReadCachePolicy (read_cache_policy.h)
//   decides for both backends. On the demo budget that took a run from
//   11.6 s to 7.2 s (SQLite: 2.3 s).
// - PgCursors (pg_cursor.h): a result is read whole when it is small. The
//   first time a statement text is sent it asks for at most kProbeRows + 1
//   rows; when it gets more, the statement is read from then on through a
//   server cursor.
// - pg_values.h: buffer columns as parameters and fetched values as SQLite
//   would give them (numbers fetched into text columns read as SQLite writes
//   them, so that sums and counts give the same text on both).
#include <libpq-fe.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <unordered_map>

#include "data/storage/database.h"
#include "data/storage/pg/pg_cursor.h"
#include "data/storage/pg/pg_load.h"
#include "data/storage/pg/pg_read_cache.h"
#include "data/storage/pg/pg_round.h"
#include "data/storage/pg/pg_sql.h"
#include "data/storage/pg/pg_statements.h"
#include "data/storage/pg/pg_values.h"
#include "data/storage/pg/pg_write_batch.h"
#include "data/storage/read_cache_policy.h"
#include "data/storage/sql_text.h"
#include "data/schema/tables.h"

namespace ppto {
namespace {

// The key a read is cached under: its statement and its values.
std::string CacheKey(std::string key, const std::vector<PgParam>& params) {
  for (const PgParam& p : params) {
    ReadCachePolicy::AddToKey(key, p.null ? std::string_view("\x01") : std::string_view(p.value));
  }
  return key;
}

// How many entries each read cache keeps: PPTO_PG_READ_CACHE when it is set
// to a positive number (tests set 1, to show that every cached read is also
// answered right from the server), else the default.
std::size_t ReadCacheEntries() {
  const char* v = std::getenv("PPTO_PG_READ_CACHE");
  if (v == nullptr) return PgReadCache::kDefaultEntries;
  const long long n = std::strtoll(v, nullptr, 10);
  return n > 0 ? static_cast<std::size_t>(n) : PgReadCache::kDefaultEntries;
}

const SqlDialect& PostgresDialect() {
  // Texts compare without regard to letter case through a non-deterministic
  // ICU collation at strength 2 (case-blind, accent-aware), set on every
  // text column. It keeps plain `=` and the indexes working on ordinary
  // TEXT columns, which the engine's portable statements rely on ("WHERE
  // PTOM.TP_ITEM = 'Conceptos'" against rows written upper-case), with
  // unique keys case-blind as on SQLite; citext would need an extension
  // installed in every database. Created in the schema the tables go to.
  static constexpr SqlDialect kDialect{
      "CREATE COLLATION IF NOT EXISTS ppto_nocase "
      "(provider = icu, locale = 'und-u-ks-level2', deterministic = false);\n",
      "TEXT COLLATE ppto_nocase",
      "DOUBLE PRECISION",
      "TEXT COLLATE \"C\"",
      "BIGSERIAL PRIMARY KEY",
      "\"C\"",
      "PARTITION BY LIST"};
  return kDialect;
}

class PgDatabase final : public Database {
 public:
  PgDatabase(PGconn* conn, const OpenOptions& options)
      : conn_(conn), options_(options), statements_(conn_), batch_(conn_, statements_),
        cursors_(conn_), reads_(ReadCacheEntries()) {}

  bool Send(const TableRef& table, std::string_view sql) override {
    cursors_.Close(table.def);
    conn_.ClearError();
    ParameterizedSql lifted = LiftLiterals(sql);
    std::vector<PgParam> params;
    params.reserve(lifted.values.size());
    for (const std::string& v : lifted.values) params.push_back(PgParam{PgText(v), false});
    PgStatement* st = statements_.Lookup(lifted.text);
    // Rows of a table the statement names are sent first, so that nothing
    // reads or writes around them; rows of other tables wait.
    // A plain read of one table whose conditions no pending row meets sees
    // the same rows either way.
    const bool pending = st->reads != nullptr && st->tables.size() == 1 &&
                                 st->tables[0] == st->reads && !st->required.empty()
                             ? batch_.MaySee(st->reads, st->required, lifted.values)
                             : batch_.PendingAny(st->tables);
    if (pending && !batch_.Flush()) return false;
    if (st->large) return cursors_.OpenServer(table, *st, params);
    // A plain read of a table the transaction has not written gives the same
    // rows as the last time.
    std::string cache_key;
    const bool cached = policy_.MayKeep(st->reads, InTransaction());
    if (cached) {
      cache_key = CacheKey(lifted.text, params);
      if (const PgCachedResult* hit = reads_.FindResult(st->reads, cache_key)) {
        cursors_.Show(table, hit->rows, ColumnMap(table.def, hit->rows.get()), hit->types);
        return true;
      }
    }

    for (int attempt = 0; attempt < 4; ++attempt) {
      conn_.ClearError();
      PgRound r;
      // A read known not to fail on its values needs no savepoint.
      if (!st->trusted) conn_.OpenSavepoint(r);
      std::size_t prep = SIZE_MAX;
      std::size_t describe = SIZE_MAX;
      if (st->name.empty()) {
        st->name = statements_.NewName();
        PgCmd c;
        c.kind = PgCmd::kPrepare;
        c.name = st->name;
        c.text = st->probe ? PgStatements::ProbeForm(st->plain) : st->plain;
        if (st->text_params) c.types.assign(params.size(), kPgOidText);
        prep = r.Add(std::move(c));
        if (st->value_proof) {
          PgCmd d;
          d.kind = PgCmd::kDescribe;
          d.text = st->name;
          describe = r.Add(std::move(d));
        }
      }
      const std::size_t exec = r.Add(PgExecute(st->name, params));
      conn_.CloseSavepoint(r);
      conn_.Run(r);
      if (prep != SIZE_MAX && !r.At(prep).ok()) {
        // The statement did not prepare: the size-limited form may not fit
        // it, or a parameter's type was left open.
        const std::string state = PgConnection::StateOf(r.At(prep));
        st->name.clear();
        conn_.SetErrorFrom(r, prep);
        conn_.RecoverSavepoint(r);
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
      const PgOutcome& o = r.At(exec);
      if (!o.ok()) {
        conn_.SetErrorFrom(r, exec);
        conn_.RecoverSavepoint(r);
        // A table changed its columns since the statement was prepared.
        if (prep == SIZE_MAX && conn_.state() == "0A000") {
          st->name.clear();
          continue;
        }
        return false;
      }
      if (describe != SIZE_MAX && r.At(describe).ok()) {
        const PGresult* d = r.At(describe).res.get();
        st->params_text = true;
        for (int i = 0; i < PQnparams(d); ++i) st->params_text &= PQparamtype(d, i) == kPgOidText;
      }
      st->trusted = st->value_proof && st->params_text;
      if (o.status != PGRES_TUPLES_OK) {
        reads_.ForgetAll();
        return true;
      }
      if (st->probe && PQntuples(o.res.get()) > PgStatements::kProbeRows) {
        st->large = true;
        return cursors_.OpenServer(table, *st, params);
      }
      if (st->map_def != table.def) {
        st->map = ColumnMap(table.def, o.res.get());
        st->map_def = table.def;
      }
      std::vector<Oid> types = ColumnTypes(o.res.get());
      PgSharedResult rows = Share(std::move(r.out[exec].res));
      if (cached) reads_.StoreResult(st->reads, cache_key, PgCachedResult{rows, types});
      cursors_.Show(table, std::move(rows), st->map, std::move(types));
      return true;
    }
    return false;
  }

  bool Fetch(const TableRef& table) override { return cursors_.Fetch(table); }
  const AlteredText& LastFetchAltered() const override { return cursors_.LastAltered(); }

  ReadStatus Get(const TableRef& table, const KeyDesc& key, int ncols) override {
    conn_.ClearError();
    const TableDef& def = *table.def;
    const int n = ncols < 0 || ncols > static_cast<int>(key.columns.size())
                      ? static_cast<int>(key.columns.size())
                      : ncols;
    std::vector<const ColumnDesc*> cols;
    for (int i = 0; i < n; ++i) {
      cols.push_back(
          &def.columns[static_cast<std::size_t>(key.columns[static_cast<std::size_t>(i)])]);
    }
    std::vector<PgParam> params;
    for (const ColumnDesc* c : cols) params.push_back(ColumnParam(table, *c));
    const std::string& table_name = statements_.NameOf(def);
    const std::string id = "get:" + table_name + ":" + key.name + ":" + std::to_string(n);
    // Inside a transaction the same keyed read gives the same row until this
    // session writes to the table.
    std::string cache_key;
    const bool cached = policy_.MayKeep(table.def, InTransaction());
    if (cached) {
      cache_key = CacheKey(id, params);
      if (const PgCachedRead* hit = reads_.FindKeyed(table.def, cache_key)) {
        if (!hit->found) return ReadStatus::kNotFound;
        std::memcpy(table.record, hit->image.data(), def.record_size);
        return ReadStatus::kFound;
      }
    }
    if (batch_.Pending(table.def) && !batch_.Flush()) return ReadStatus::kFailed;
    PgRound r;
    const std::string name = statements_.Fixed(
        r, id,
        [&] { return KeyedReadSql(def, table_name, key, cols); },
        [&] { return ParamTypes(cols); });
    const std::size_t exec = r.Add(PgExecute(name, std::move(params)));
    conn_.Run(r);
    statements_.Confirm(r);
    const PgOutcome& o = r.At(exec);
    if (!o.ok()) {
      conn_.SetErrorFrom(o);
      conn_.CheckLost();
      return ReadStatus::kFailed;
    }
    if (PQntuples(o.res.get()) == 0) {
      if (cached) reads_.StoreKeyed(table.def, cache_key, PgCachedRead{false, {}});
      return ReadStatus::kNotFound;
    }
    auto& map = select_maps_[table.def];
    if (map.empty()) map = ColumnMap(table.def, o.res.get());
    CopyRow(o.res.get(), 0, map, ColumnTypes(o.res.get()), table, nullptr);
    if (cached) {
      reads_.StoreKeyed(
          table.def, cache_key,
          PgCachedRead{true, std::string(static_cast<const char*>(table.record), def.record_size)});
    }
    return ReadStatus::kFound;
  }

  bool Insert(const TableRef& table) override {
    conn_.ClearError();
    if (policy_.Wrote(table.def)) reads_.Forget(table.def);
    if (!InTransaction()) return InsertNow(table);
    if (!batch_.Insert(table)) return false;
    return batch_.Full() ? batch_.Flush() : true;
  }

  bool DeleteCurrent(const TableRef& table) override {
    conn_.ClearError();
    const TableDef& def = *table.def;
    if (policy_.Wrote(&def)) reads_.Forget(&def);
    const KeyDesc* unique = FirstUniqueKey(def);
    if (unique != nullptr && InTransaction()) {
      batch_.Delete(table, *unique);
      return batch_.Full() ? batch_.Flush() : true;
    }
    std::vector<const ColumnDesc*> cols;
    if (unique != nullptr) {
      for (int col : unique->columns) cols.push_back(&def.columns[static_cast<std::size_t>(col)]);
    } else {
      for (const ColumnDesc& c : def.columns) cols.push_back(&c);
    }
    if (batch_.Pending(&def) && !batch_.Flush()) return false;
    PgRound r;
    const std::string name = statements_.Fixed(
        r, "del1:" + statements_.NameOf(def),
        [&] { return DeleteOneSql(statements_.NameOf(def), cols, unique != nullptr); },
        [&] { return ParamTypes(cols); });
    std::vector<PgParam> params;
    for (const ColumnDesc* c : cols) params.push_back(ColumnParam(table, *c));
    const std::size_t exec = r.Add(PgExecute(name, std::move(params)));
    conn_.Run(r);
    statements_.Confirm(r);
    if (!r.At(exec).ok()) {
      conn_.SetErrorFrom(r.At(exec));
      conn_.CheckLost();
      return false;
    }
    return true;
  }

  int64_t Count(const TableDef& table) override {
    conn_.ClearError();
    if (batch_.Pending(&table) && !batch_.Flush()) return 0;
    PgRound r;
    const std::string name = statements_.Fixed(
        r, "count:" + statements_.NameOf(table),
        [&] { return "SELECT COUNT(*) FROM " + statements_.NameOf(table); },
        [] { return std::vector<Oid>(); });
    const std::size_t exec = r.Add(PgExecute(name));
    conn_.Run(r);
    statements_.Confirm(r);
    const PgOutcome& o = r.At(exec);
    if (!o.ok() || PQntuples(o.res.get()) < 1) {
      conn_.SetErrorFrom(o);
      conn_.CheckLost();
      return 0;
    }
    return std::strtoll(PQgetvalue(o.res.get(), 0, 0), nullptr, 10);
  }

  int64_t Execute(std::string_view sql) override {
    conn_.ClearError();
    reads_.ForgetAll();
    statements_.DistrustAll();  // it may change a table
    if (!batch_.Settled()) return -1;
    const bool txn = InTransaction();
    if (txn && !conn_.Simple("SAVEPOINT ppto_sp")) return -1;
    int64_t changed = 0;
    bool ok = true;
    const std::string text = PgText(sql);
    if (PQsendQuery(conn_.raw(), text.c_str()) != 1) {
      conn_.SetConnectionError();
      ok = false;
    } else {
      while (PGresult* raw = PQgetResult(conn_.raw())) {
        PgResult res(raw);
        const ExecStatusType status = PQresultStatus(raw);
        if (status == PGRES_COMMAND_OK || status == PGRES_TUPLES_OK) {
          changed += std::strtoll(PQcmdTuples(raw), nullptr, 10);
        } else if (ok) {
          PgOutcome o;
          o.status = status;
          o.res = std::move(res);
          conn_.SetErrorFrom(o);
          ok = false;
        }
      }
    }
    if (txn) {
      const DbError kept = conn_.error();
      conn_.Simple(ok ? "RELEASE SAVEPOINT ppto_sp"
                      : "ROLLBACK TO SAVEPOINT ppto_sp; RELEASE SAVEPOINT ppto_sp");
      conn_.RestoreError(kept);
    }
    if (!ok) conn_.CheckLost();
    return ok ? changed : -1;
  }

  std::vector<std::string> ColumnNames(std::string_view table) override {
    conn_.ClearError();
    std::vector<std::string> names;
    if (table.empty() || !std::all_of(table.begin(), table.end(), [](char c) {
          return std::isalnum(static_cast<unsigned char>(c)) || c == '_';
        })) {
      return names;
    }
    if (!batch_.Flush()) return names;
    PgRound r;
    const std::string name = statements_.Fixed(
        r, "columns",
        [] {
          return std::string(
              "SELECT attname FROM pg_attribute WHERE attrelid = to_regclass($1) AND attnum > 0 "
              "AND NOT attisdropped ORDER BY attnum");
        },
        [] { return std::vector<Oid>{kPgOidText}; });
    const std::size_t exec = r.Add(PgExecute(name, {PgParam{Lower(table), false}}));
    conn_.Run(r);
    statements_.Confirm(r);
    const PgOutcome& o = r.At(exec);
    if (!o.ok()) {
      conn_.SetErrorFrom(o);
      return names;
    }
    for (int i = 0; i < PQntuples(o.res.get()); ++i)
      names.push_back(Upper(PQgetvalue(o.res.get(), i, 0)));
    return names;
  }

  const DbError& LastError() const override { return conn_.error(); }
  bool LastErrorIsDuplicate() const override { return conn_.state() == kPgDuplicateState; }
  const DbError* FatalError() const override { return conn_.fatal(); }

  // A run's transaction sees one snapshot of the database, as on SQLite,
  // where the run holds the database's write lock from its start: the
  // transaction is REPEATABLE READ, which is what lets PgReadCache answer
  // repeated reads from memory.
  bool Begin() override {
    conn_.ClearError();
    conn_.ClearFatal();
    cursors_.CloseAll();
    reads_.ForgetAll();
    policy_.EndTransaction();
    if (InTransaction()) {
      conn_.SetErrorText("25001", "a transaction is already open");
      return false;
    }
    batch_.ResetRefused();
    return conn_.Simple("BEGIN ISOLATION LEVEL REPEATABLE READ");
  }

  // A session-level advisory lock on the schema and the budget code: held
  // across the run's transaction and released after it, or by the server when
  // the connection ends (a killed run never keeps it). Budgets of the same
  // code in other schemas are other data and do not wait.
  bool TakeTurn(std::string_view name) override {
    conn_.ClearError();
    PgResult tried = TurnQuery("pg_try_advisory_lock", name);
    if (!tried || PQresultStatus(tried.get()) != PGRES_TUPLES_OK) {
      return TurnFailed(std::move(tried), name);
    }
    if (std::strcmp(PQgetvalue(tried.get(), 0, 0), "t") == 0) return true;
    if (options_.on_wait) options_.on_wait(options_.on_wait_ctx);
    PgResult waited = TurnQuery("pg_advisory_lock", name);
    if (!waited || PQresultStatus(waited.get()) != PGRES_TUPLES_OK) {
      return TurnFailed(std::move(waited), name);
    }
    return true;
  }

  void ReleaseTurn(std::string_view name) override { TurnQuery("pg_advisory_unlock", name); }

  bool Commit() override { return EndTransaction("COMMIT", "COMMIT"); }

  std::string ExportSnapshot() override {
    conn_.ClearError();
    if (!InTransaction()) {
      conn_.SetErrorText("25P01", "no transaction is open");
      return {};
    }
    PgResult res = conn_.Params("SELECT pg_export_snapshot()", {});
    if (!res || PQresultStatus(res.get()) != PGRES_TUPLES_OK || PQntuples(res.get()) != 1) {
      TurnFailed(std::move(res));
      return {};
    }
    return PQgetvalue(res.get(), 0, 0);
  }

  // SET TRANSACTION SNAPSHOT must be the transaction's first statement.
  bool BeginAt(std::string_view snapshot) override {
    if (!Begin()) return false;
    if (conn_.Simple(("SET TRANSACTION SNAPSHOT " + Literal(snapshot)).c_str())) return true;
    const PgConnection::Kept kept = conn_.Keep();
    Rollback();
    conn_.Restore(kept);
    return false;
  }

  bool EndPrepared(std::string_view gid, bool commit) override {
    conn_.ClearError();
    const std::string sql =
        std::string(commit ? "COMMIT PREPARED " : "ROLLBACK PREPARED ") + Literal(gid);
    return conn_.Simple(sql.c_str());
  }

  std::vector<std::string> PreparedTransactions(std::string_view prefix) override {
    conn_.ClearError();
    std::vector<std::string> gids;
    PgResult res = conn_.Params(
        "SELECT gid FROM pg_prepared_xacts WHERE database = current_database() AND "
        "left(gid, length($1)) = $1 ORDER BY gid",
        {std::string(prefix)});
    if (!res || PQresultStatus(res.get()) != PGRES_TUPLES_OK) {
      TurnFailed(std::move(res));
      return gids;
    }
    for (int i = 0; i < PQntuples(res.get()); ++i) gids.emplace_back(PQgetvalue(res.get(), i, 0));
    return gids;
  }

  bool LoadsBeside() const override { return true; }
  void ShareMemory(int parts) override { reads_.Share(parts); }

  bool RefreshStatistics() override {
    conn_.ClearError();
    if (InTransaction()) {
      conn_.SetErrorText("25001", "statistics are gathered outside a transaction");
      return false;
    }
    // The tables a run reads; the split ones are the run's output.
    std::vector<const TableDef*> read;
    for (const TableDef* t : AllTables()) {
      if (t->split_column < 0) read.push_back(t);
    }
    return ::ppto::RefreshStatistics(conn_, read);
  }

  bool SplitWholeTables() override {
    conn_.ClearError();
    if (!batch_.Flush()) return false;
    for (const TableDef* t : AllTables()) {
      if (t->split_column < 0) continue;
      bool split = false;
      if (!ReadSplit(conn_, *t, &split)) return false;
      // A table that is not there yet is made split by the schema.
      if (!split && !ColumnNames(t->name).empty() && !SplitWholeTable(conn_, *t, Dialect())) {
        return false;
      }
    }
    return true;
  }

  std::string MakeLoad(const TableDef& table, std::string_view value, int parts,
                       bool* had_rows) override {
    conn_.ClearError();
    if (InTransaction()) {
      conn_.SetErrorText("25001", "a load is made outside the run's transaction");
      return {};
    }
    if (!MakeLoadTable(conn_, table, Dialect(), value, parts, had_rows)) {
      NameWait(table);
      return {};
    }
    return LoadName(table, value);
  }

  // A load's statements wait only on the table they split.
  void NameWait(const TableDef& table) {
    if (conn_.error().conflict == DbConflict::kLockTimeout && conn_.error().waited_on.empty()) {
      conn_.SetWaitedOn("table " + table.name);
    }
  }

  void UseLoad(const TableDef& table, std::string_view load) override {
    reads_.ForgetAll();
    statements_.Rename(&table, std::string(load));
  }

  bool IndexLoadPart(const TableDef& table, std::string_view load, int part) override {
    conn_.ClearError();
    if (InTransaction()) {
      conn_.SetErrorText("25001", "a load's index is built outside a transaction");
      return false;
    }
    if (IndexLoadPartTable(conn_, table, Dialect(), std::string(load), part)) return true;
    NameWait(table);
    return false;
  }

  bool SwitchInLoad(const TableDef& table, std::string_view value, std::string_view load,
                    LoadTimes* times) override {
    conn_.ClearError();
    if (!batch_.Flush() || !conn_.Settle()) return false;
    cursors_.CloseAll();
    reads_.ForgetAll();
    if (SwitchInLoadTable(conn_, table, Dialect(), value, std::string(load), times)) return true;
    NameWait(table);
    conn_.CheckLost();
    return false;
  }

  bool DropLoad(std::string_view load) override {
    conn_.ClearError();
    return DropLoadTable(conn_, std::string(load));
  }

 private:
  // `text` as an SQL string literal.
  std::string Literal(std::string_view text) const {
    std::string out = "'";
    for (const char c : text) {
      if (c == '\'') out += '\'';
      out += c;
    }
    return out + "'";
  }

  // Commit, or any statement that ends the transaction as a commit does
  // (PREPARE TRANSACTION): the server answers with `tag` when it did.
  bool EndTransaction(const std::string& statement, const char* tag) {
    conn_.ClearError();
    cursors_.CloseAll();
    reads_.ForgetAll();
    policy_.EndTransaction();
    if (!InTransaction()) {
      conn_.SetErrorText("25P01", "no transaction is open");
      return false;
    }
    if (!batch_.Settled()) {
      PgConnection::Kept kept = conn_.Keep();
      Rollback();
      conn_.Restore(std::move(kept));
      return false;
    }
    if (batch_.refused_rows() > 0) {
      const std::string message =
          RefusedRowsMessage(batch_.refused_rows(), batch_.refused_table());
      Rollback();
      conn_.SetErrorText(kPgDuplicateState, message);
      return false;
    }
    if (PQtransactionStatus(conn_.raw()) == PQTRANS_INERROR) {
      const DbError kept = conn_.txn_error();
      Rollback();
      conn_.SetErrorText(kept.text.empty() ? "25P02" : kept.text,
                         "the transaction was ended by an earlier error" +
                             (kept.message.empty() ? std::string() : ": " + kept.message));
      return false;
    }
    PgRound r;
    r.Add(PgQuery("CLOSE ALL"));
    const std::size_t commit = r.Add(PgQuery(statement));
    conn_.Run(r);
    const PgOutcome& o = r.At(commit);
    if (!o.ok()) {
      conn_.SetErrorFrom(o);
      // A refused PREPARE TRANSACTION leaves the transaction open and failed.
      if (InTransaction()) {
        PgConnection::Kept kept = conn_.Keep();
        Rollback();
        conn_.Restore(std::move(kept));
      }
      return false;
    }
    if (std::strcmp(PQcmdStatus(o.res.get()), tag) != 0) {
      conn_.SetErrorText("40000", "the transaction was rolled back by the server");
      return false;
    }
    return true;
  }

 public:
  bool Rollback() override {
    cursors_.CloseAll();
    reads_.ForgetAll();
    policy_.EndTransaction();
    batch_.Abandon();
    batch_.Drop();
    batch_.ResetRefused();
    conn_.ClearTransactionError();
    if (!InTransaction()) return true;
    conn_.ClearError();
    PgRound r;
    const std::size_t rollback = r.Add(PgQuery("ROLLBACK"));
    r.Add(PgQuery("CLOSE ALL"));
    conn_.Run(r);
    if (!r.At(rollback).ok()) {
      conn_.SetErrorFrom(r.At(rollback));
      return false;
    }
    return true;
  }

  bool InTransaction() const override { return conn_.InTransaction(); }

  std::string_view Backend() const override { return "postgresql"; }
  const SqlDialect& Dialect() const override { return PostgresDialect(); }
  // A statement costs a round trip to the server.
  bool ReadsAheadInBlocks() const override { return true; }
  // Connections share a snapshot (pg_export_snapshot) and write one load.
  bool SplitsRunsOverConnections() const override { return true; }
  // A real result reads as SQLite's text for it, on this backend too.
  std::string RealAsText(double v) override { return SqliteRealText(v); }
  // The server process of this connection: no two open connections share it.
  uint32_t ConcurrentWriterTag() const override {
    const int pid = PQbackendPID(conn_.raw());
    return pid > 0 ? static_cast<uint32_t>(pid) : 1;
  }

 private:
  // `function` of the advisory lock of the turn `name` in this schema.
  PgResult TurnQuery(std::string_view function, std::string_view name) {
    return conn_.Params(
        "SELECT " + std::string(function) + "(20740, hashtext(current_schema() || ' ' || $1))",
        {PgText(name)});
  }

  // The failure of a statement outside the round trips; `turn`: the budget
  // whose turn the statement waited for, if it did.
  bool TurnFailed(PgResult res, std::string_view turn = {}) {
    PgOutcome o;
    o.status = res ? PQresultStatus(res.get()) : PGRES_FATAL_ERROR;
    o.res = std::move(res);
    conn_.SetErrorFrom(o);
    if (!turn.empty()) conn_.MarkTurnHeld(turn);
    return false;
  }

  bool InsertNow(const TableRef& table) {
    const TableDef& def = *table.def;
    PgRound r;
    const std::string name = statements_.Fixed(
        r, "ins1:" + statements_.NameOf(def),
        [&] { return InsertOneSql(def, statements_.NameOf(def)); },
        [&] {
          std::vector<Oid> types;
          for (const ColumnDesc& c : def.columns) {
            if (c.kind != ColumnKind::kSerial) types.push_back(ParamType(c.kind));
          }
          return types;
        });
    std::vector<PgParam> params;
    for (const ColumnDesc& c : def.columns) {
      if (c.kind != ColumnKind::kSerial) params.push_back(ColumnParam(table, c));
    }
    const std::size_t exec = r.Add(PgExecute(name, std::move(params)));
    conn_.Run(r);
    statements_.Confirm(r);
    const PgOutcome& o = r.At(exec);
    if (!o.ok()) {
      conn_.SetErrorFrom(o);
      conn_.CheckLost();
      return false;
    }
    if (std::strtoll(PQcmdTuples(o.res.get()), nullptr, 10) == 0) {
      conn_.SetDuplicate(def);
      return false;
    }
    return true;
  }

  PgConnection conn_;
  OpenOptions options_;
  PgStatements statements_;
  PgWriteBatch batch_;
  PgCursors cursors_;
  PgReadCache reads_;
  // A read costs a round trip: worth keeping again after each write.
  ReadCachePolicy policy_{ReadCachePolicy::AfterWrite::kKeepAnew};
  std::unordered_map<const TableDef*, std::vector<int>> select_maps_;
};

void IgnoreNotice(void*, const char*) {}

// The cancel handles of this process's open connections, so that Ctrl-C can
// end a statement that waits on the server (a lock, a long read) instead of
// waiting for it to finish.
std::mutex cancel_mutex;
std::unordered_map<const PGconn*, PGcancel*>& CancelHandles() {
  static auto* handles = new std::unordered_map<const PGconn*, PGcancel*>();
  return *handles;
}

}  // namespace

void CancelRunningStatements() {
  InterruptSqliteStatements();
  const std::lock_guard<std::mutex> lock(cancel_mutex);
  for (const auto& [conn, cancel] : CancelHandles()) {
    char why[256];
    PQcancel(cancel, why, sizeof why);  // a statement that already ended is left alone
  }
}

void ForgetCancelHandle(const PGconn* conn) {
  const std::lock_guard<std::mutex> lock(cancel_mutex);
  const auto it = CancelHandles().find(conn);
  if (it == CancelHandles().end()) return;
  PQfreeCancel(it->second);
  CancelHandles().erase(it);
}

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
  // A client killed while its statement waits would otherwise be noticed
  // only when the statement ends, and a lock wait may never end: its locks
  // and the turn it holds would outlive it. The server looks at the socket
  // every 2 s while a statement runs (PostgreSQL 14 and later).
  if (PQserverVersion(conn) >= 140000) setup += " SET client_connection_check_interval = 2000;";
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
  if (PGcancel* cancel = PQgetCancel(conn)) {
    const std::lock_guard<std::mutex> lock(cancel_mutex);
    CancelHandles()[conn] = cancel;
  }
  return std::make_unique<PgDatabase>(conn, options);
}

}  // namespace ppto
