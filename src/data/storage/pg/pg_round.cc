#include "data/storage/pg/pg_round.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <unordered_set>

#include "data/schema/tables.h"
#include "data/values/text.h"

namespace ppto {

PgCmd PgQuery(std::string sql, std::vector<PgParam> params, std::vector<Oid> types) {
  PgCmd c;
  c.kind = PgCmd::kQuery;
  c.text = std::move(sql);
  c.params = std::move(params);
  c.types = std::move(types);
  return c;
}

PgCmd PgExecute(std::string name, std::vector<PgParam> params) {
  PgCmd c;
  c.kind = PgCmd::kExecute;
  c.text = std::move(name);
  c.params = std::move(params);
  return c;
}

int StateCode(std::string_view state) {
  int code = 0;
  for (char c : state) {
    const int d = c >= '0' && c <= '9' ? c - '0' : c >= 'A' && c <= 'Z' ? c - 'A' + 10 : 0;
    code = code * 36 + d;
  }
  return code;
}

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

std::string EngineTableIn(std::string_view text) {
  static const std::unordered_set<std::string> tables = [] {
    std::unordered_set<std::string> all;
    for (const TableDef* t : AllTables()) all.insert(Upper(t->name));
    return all;
  }();
  std::size_t i = 0;
  while ((i = text.find('"', i)) != std::string_view::npos) {
    const std::size_t end = text.find('"', i + 1);
    if (end == std::string_view::npos) break;
    std::string name = Upper(text.substr(i + 1, end - i - 1));
    if (tables.count(name) != 0) return name;
    i = end + 1;
  }
  return "";
}

bool PgConnection::InTransaction() const {
  // Rows are only sent with COPY inside a transaction.
  if (copy_waiting_) return true;
  const PGTransactionStatusType s = PQtransactionStatus(conn_);
  return s == PQTRANS_INTRANS || s == PQTRANS_INERROR;
}

void PgConnection::ClearError() {
  error_ = DbError{};
  state_.clear();
}

void PgConnection::SetErrorText(const std::string& state, const std::string& message) {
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
  error_.conflict = state == "55P03"   ? DbConflict::kLockTimeout
                    : state == "40P01" ? DbConflict::kDeadlock
                    : cls == "40"      ? DbConflict::kSerialization
                                       : DbConflict::kNone;
  if (error_.locked) error_.fatal = true;
  error_.waited_on.clear();
  error_.statement = origin_;
  if (error_.fatal && !fatal_.fatal) fatal_ = error_;
}

void PgConnection::SetWaitedOn(std::string what) {
  error_.waited_on = std::move(what);
  if (fatal_.fatal && fatal_.code == error_.code && fatal_.message == error_.message)
    fatal_.waited_on = error_.waited_on;
}

void PgConnection::CheckLost() {
  if (PQtransactionStatus(conn_) != PQTRANS_INERROR) return;
  error_.fatal = true;
  if (!fatal_.fatal) fatal_ = error_;
  if (txn_error_.ok()) txn_error_ = error_;
}

std::string PgConnection::StateOf(const PgOutcome& o) {
  if (o.res) {
    if (const char* s = PQresultErrorField(o.res.get(), PG_DIAG_SQLSTATE)) return s;
  }
  return "";
}

void PgConnection::SetErrorFrom(const PgOutcome& o) {
  if (!o.res && settle_failure_) {
    Restore(*settle_failure_);
    return;
  }
  std::string state = StateOf(o);
  std::string message;
  if (o.res) {
    if (const char* m = PQresultErrorField(o.res.get(), PG_DIAG_MESSAGE_PRIMARY)) message = m;
  }
  if (o.status == PGRES_PIPELINE_ABORTED && message.empty()) {
    message = "the statement was not run: an earlier one of the transaction failed";
    if (state.empty()) state = "25P02";
  }
  if (state.empty() && PQstatus(conn_) == CONNECTION_BAD && fatal_.fatal &&
      (fatal_.text.rfind("08", 0) == 0 || fatal_.text.rfind("57", 0) == 0)) {
    // The connection ended before, and the server said why then (a COPY
    // whose outcome was read later may have been the first to hear it).
    error_ = fatal_;
    state_ = fatal_.text;
    return;
  }
  if (message.empty()) message = OneLine(PQerrorMessage(conn_));
  if (state.empty()) state = PQstatus(conn_) == CONNECTION_BAD ? "08006" : "XX000";
  SetErrorText(state, WithEngineNames(message));
  if (error_.locked && o.res) {
    // The server names the table of a row it waited on in the error's
    // context ("while locking tuple ... in relation ..."); a wait for a
    // whole table, or for another transaction's end, may name none (the
    // run's log then names the tables of the statement).
    std::string table;
    if (const char* t = PQresultErrorField(o.res.get(), PG_DIAG_TABLE_NAME)) table = Upper(t);
    if (table.empty()) {
      if (const char* c = PQresultErrorField(o.res.get(), PG_DIAG_CONTEXT))
        table = EngineTableIn(c);
    }
    if (!table.empty()) SetWaitedOn("table " + table);
  }
}

void PgConnection::SetErrorFrom(const PgRound& r, std::size_t i) {
  if (r.At(i).status == PGRES_PIPELINE_ABORTED) {
    for (const PgOutcome& o : r.out) {
      if (o.status == PGRES_FATAL_ERROR) {
        SetErrorFrom(o);
        return;
      }
    }
  }
  SetErrorFrom(r.At(i));
}

void PgConnection::SetConnectionError() {
  PgOutcome o;
  SetErrorFrom(o);
}

void PgConnection::SetDuplicate(const TableDef& def) {
  SetErrorText(kPgDuplicateState, "duplicate key value violates unique key of " + def.name);
}

void PgConnection::Run(PgRound& r) {
  r.out.clear();
  r.out.resize(r.cmds.size());
  if (r.cmds.empty()) return;
  settle_failure_.reset();
  if (!Settle()) {
    // Every command fails with the COPY's error.
    settle_failure_ = Keep();
    for (PgOutcome& o : r.out) o.status = PGRES_FATAL_ERROR;
    return;
  }
  if (PQpipelineStatus(conn_) == PQ_PIPELINE_OFF && PQenterPipelineMode(conn_) != 1) {
    for (PgOutcome& o : r.out) o.status = PGRES_FATAL_ERROR;
    return;
  }
  // A savepoint left open after a COPY goes first (see ReleaseCopyLater).
  const bool release = TakeRelease();
  if (release && PQsendQueryParams(conn_, kReleaseCopy, 0, nullptr, nullptr, nullptr, nullptr,
                                   0) != 1) {
    PQexitPipelineMode(conn_);
    for (PgOutcome& o : r.out) o.status = PGRES_FATAL_ERROR;
    return;
  }
  std::size_t sent = 0;
  for (; sent < r.cmds.size(); ++sent) {
    const PgCmd& c = r.cmds[sent];
    std::vector<const char*> values(c.params.size());
    for (std::size_t i = 0; i < c.params.size(); ++i) {
      values[i] = c.params[i].null ? nullptr : c.params[i].value.c_str();
    }
    const int n = static_cast<int>(c.params.size());
    int ok = 0;
    switch (c.kind) {
      case PgCmd::kQuery:
        ok = PQsendQueryParams(conn_, c.text.c_str(), n,
                               c.types.empty() ? nullptr : c.types.data(), values.data(), nullptr,
                               nullptr, 0);
        break;
      case PgCmd::kPrepare:
        ok =
            PQsendPrepare(conn_, c.name.c_str(), c.text.c_str(), static_cast<int>(c.types.size()),
                          c.types.empty() ? nullptr : c.types.data());
        break;
      case PgCmd::kExecute:
        ok = PQsendQueryPrepared(conn_, c.text.c_str(), n, values.data(), nullptr, nullptr, 0);
        break;
      case PgCmd::kDescribe:
        ok = PQsendDescribePrepared(conn_, c.text.c_str());
        break;
    }
    if (ok != 1) break;
  }
  if (PQpipelineSync(conn_) != 1) sent = 0;
  if (release && sent > 0) {
    if (PGresult* raw = PQgetResult(conn_)) {
      // The release is the first statement the server answers in this round:
      // when it failed (the server ended the connection, say), the commands
      // after it fail with its error.
      PgOutcome released;
      released.res.reset(raw);
      released.status = PQresultStatus(raw);
      if (!released.ok()) {
        SetErrorFrom(released);
        settle_failure_ = Keep();
      }
      while (PGresult* extra = PQgetResult(conn_)) PQclear(extra);
    }
  }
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

bool PgConnection::Simple(const char* sql) {
  if (!Settle()) return false;
  // Results one by one (not PQexec, which keeps the last): the first failure
  // is the one to report, and an error the server sent as it ended the
  // connection keeps its own state.
  const std::string text = TakeRelease() ? std::string(kReleaseCopy) + ";" + sql : std::string(sql);
  if (PQsendQuery(conn_, text.c_str()) != 1) {
    SetConnectionError();
    return false;
  }
  PgOutcome failed;
  bool ok = true;
  while (PGresult* raw = PQgetResult(conn_)) {
    PgResult res(raw);
    const ExecStatusType status = PQresultStatus(raw);
    if (status == PGRES_COMMAND_OK || status == PGRES_TUPLES_OK || !ok) continue;
    ok = false;
    failed.status = status;
    failed.res = std::move(res);
  }
  if (!ok) SetErrorFrom(failed);
  return ok;
}

void PgConnection::OpenSavepoint(PgRound& r) const {
  if (InTransaction()) r.savepoint = r.Add(PgQuery("SAVEPOINT ppto_sp"));
}

void PgConnection::CloseSavepoint(PgRound& r) const {
  if (r.savepoint != SIZE_MAX) r.Add(PgQuery("RELEASE SAVEPOINT ppto_sp"));
}
void PgConnection::RecoverSavepoint(const PgRound& r) {
  if (r.savepoint != SIZE_MAX && r.At(r.savepoint).ok()) {
    Kept kept = Keep();
    PgRound undo;
    undo.Add(PgQuery("ROLLBACK TO SAVEPOINT ppto_sp"));
    undo.Add(PgQuery("RELEASE SAVEPOINT ppto_sp"));
    Run(undo);
    Restore(std::move(kept));
  }
  CheckLost();
}

bool PgConnection::CopyIn(const std::string& sql, std::string_view data) {
  return StartCopy(sql, data) && FinishCopy();
}

bool PgConnection::Settle() {
  if (!copy_waiting_ || settling_) return true;
  settling_ = true;
  const bool ok = settle_ ? settle_() : FinishCopy();
  settling_ = false;
  return ok;
}

bool PgConnection::StartCopy(const std::string& sql, std::string_view data,
                             std::string_view shown) {
  if (!Settle()) return false;
  // Results one by one (not PQexec), so that an error the server sent as it
  // ended the connection keeps its own state.
  const std::string text = TakeRelease() ? std::string(kReleaseCopy) + ";" + sql : sql;
  // The COPY as its failure names it, without the savepoint before it and
  // with its list of columns cut short.
  const std::size_t copy_at = sql.find("COPY ");
  copy_statement_ = copy_at == std::string::npos ? sql : sql.substr(copy_at);
  const std::size_t open = copy_statement_.find('(');
  const std::size_t close = copy_statement_.find(')', open);
  if (open != std::string::npos && close != std::string::npos && close > open + 1)
    copy_statement_.replace(open + 1, close - open - 1, "...");
  const std::size_t table_end = copy_statement_.find(' ', 5);
  if (!shown.empty() && table_end != std::string::npos)
    copy_statement_.replace(5, table_end - 5, shown);
  if (PQsendQuery(conn_, text.c_str()) != 1) {
    SetConnectionError();
    CheckLost();
    return false;
  }
  // The statements before the COPY (savepoints) answer first.
  PgOutcome o;
  do {
    o.res.reset(PQgetResult(conn_));
    o.status = o.res ? PQresultStatus(o.res.get()) : PGRES_FATAL_ERROR;
  } while (o.status == PGRES_COMMAND_OK);
  if (o.status != PGRES_COPY_IN) {
    SetErrorFrom(o);
    while (PGresult* rest = PQgetResult(conn_)) PQclear(rest);
    CheckLost();
    return false;
  }
  o.res.reset();
  // Sent in parts: the client library takes at most INT_MAX bytes a call.
  constexpr std::size_t kPart = std::size_t{1} << 20;
  bool sent = true;
  for (std::size_t at = 0; at < data.size() && sent; at += kPart) {
    const std::size_t n = std::min(kPart, data.size() - at);
    sent = PQputCopyData(conn_, data.data() + at, static_cast<int>(n)) == 1;
  }
  if (PQputCopyEnd(conn_, sent ? nullptr : "the rows could not be sent") != 1) sent = false;
  copy_waiting_ = true;
  copy_sent_ = sent;
  return sent || FinishCopy();
}

bool PgConnection::FinishCopy() {
  if (!copy_waiting_) return true;
  copy_waiting_ = false;
  bool ok = copy_sent_;
  bool reported = false;
  // Read as another statement starts, the failure is the COPY's own.
  origin_ = copy_statement_;
  while (PGresult* raw = PQgetResult(conn_)) {
    PgOutcome part;
    part.res.reset(raw);
    part.status = PQresultStatus(raw);
    if (part.ok()) continue;
    if (!reported) SetErrorFrom(part);
    reported = true;
    ok = false;
  }
  if (!ok && !reported) SetConnectionError();
  origin_.clear();
  if (!ok) CheckLost();
  return ok;
}

bool PgConnection::TakeRelease() {
  const bool release = release_copy_ && PQtransactionStatus(conn_) == PQTRANS_INTRANS;
  release_copy_ = false;
  return release;
}

PgResult PgConnection::Params(const std::string& sql, const std::vector<std::string>& values) {
  if (!Settle()) return PgResult(nullptr);
  std::vector<const char*> raw;
  for (const std::string& v : values) raw.push_back(v.c_str());
  return PgResult(PQexecParams(conn_, sql.c_str(), static_cast<int>(raw.size()), nullptr,
                               raw.data(), nullptr, nullptr, 0));
}

}  // namespace ppto
